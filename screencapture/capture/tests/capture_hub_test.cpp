/*
 * Tests CCaptureHub through Client, which counts each call it receives: registration results and
 * the format sent on joining, the priority election, full-frame requests after a sharing change,
 * and clients registered and deleted while other threads broadcast.
 */
#include "screencapture/capture/capture_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace qv::screencap {
namespace {

// A client that counts what it was told.
class Client : public ICaptureClient {
 public:
  explicit Client(unsigned priority = 50) : priority_(priority) {}
  void OnUpdate(const CUpdateAccumulator* update) override {
    ++updates;
    // The bounds are taken during the call, since the update is valid only then.
    lastUpdate = update->GetChanged().Bounds();
  }
  void OnFormat(const void* p, const CaptureFormat* f) override {
    ++formats;
    pixels = p;
    width = f->width;
  }
  unsigned GetPriority() override { return priority_; }
  int IsDesktopMode() override { return 1; }
  std::vector<uint32_t> GetProcessList() override { return {}; }
  int RemoveProcess(uint32_t) override { return 0; }
  int IsProcessListed(uint32_t) override { return 0; }
  void RequestFullFrame() override { ++fullFrames; }
  void SetDisplayChanging(int changing) override { changes += std::to_string(changing); }

  // These are atomic because the concurrent test's broadcast thread increments them while the test
  // thread reads them.
  std::atomic<int> updates{0}, formats{0}, fullFrames{0};
  RECT lastUpdate{};
  const void* pixels = nullptr;
  int width = 0;
  std::string changes;

 private:
  unsigned priority_;
};

// Only the width varies, which lets a test tell which format a client last got.
CaptureFormat Format(uint16_t width) {
  CaptureFormat f;
  f.width = width;
  f.height = 10;
  f.bitsPerPixel = f.depth = 32;
  return f;
}

TEST(CaptureHub, RegistrationResultsAndFormatOnJoining) {
  CCaptureHub hub;
  Client a, b;
  EXPECT_EQ(hub.AddClient(&a), kClientWasNotRegistered);  // 515: added
  EXPECT_EQ(a.formats, 0);                                 // no screen copy yet
  const uint8_t pixels[4] = {};
  hub.BroadcastFormat(pixels, Format(640));
  EXPECT_EQ(a.formats, 1);
  EXPECT_EQ(hub.AddClient(&a), kClientWasRegistered);  // 514: already there, no second OnFormat
  EXPECT_EQ(a.formats, 1);
  EXPECT_EQ(hub.AddClient(&b), kClientWasNotRegistered);
  EXPECT_EQ(b.formats, 1);  // the current screen copy and format on joining
  EXPECT_EQ(b.pixels, pixels);
  EXPECT_EQ(b.width, 640);
  Client stranger;
  EXPECT_EQ(hub.RemoveClient(&stranger), kClientWasNotRegistered);
  EXPECT_EQ(hub.RemoveClient(&a), kClientWasRegistered);
  EXPECT_EQ(hub.RemoveClient(&a), kClientWasNotRegistered);
  // a was removed, so only b gets the two changes, recorded as "1" then "0".
  hub.BroadcastDisplayChanging(1);
  hub.BroadcastDisplayChanging(0);
  EXPECT_EQ(a.changes, "");
  EXPECT_EQ(b.changes, "10");
  CUpdateAccumulator update;
  update.AddChanged(CRegion(RECT{1, 2, 3, 4}));
  hub.DispatchUpdate(update);
  EXPECT_EQ(b.updates, 1);
  EXPECT_EQ(b.lastUpdate.right, 3);
  EXPECT_EQ(a.updates, 0);
}

TEST(CaptureHub, ElectionKeepsTheEarlierOfEqualPrioritiesAndTakesAHigherOne) {
  CCaptureHub hub;
  Client first(50), second(50), third(51);
  EXPECT_EQ(hub.GetChosenClient(), nullptr);
  hub.AddClient(&first);
  hub.AddClient(&second);
  // Equal priorities keep the earlier registered client.
  EXPECT_EQ(hub.GetChosenClient(), &first);
  hub.AddClient(&third);
  EXPECT_EQ(hub.GetChosenClient(), &third);
  hub.RemoveClient(&third);
  // Removing the chosen client elects the next highest.
  EXPECT_EQ(hub.GetChosenClient(), &first);
  Client huge(0xFFFFFFFFu);  // compared unsigned
  hub.AddClient(&huge);
  EXPECT_EQ(hub.GetChosenClient(), &huge);
}

TEST(CaptureHub, SharingChangedAsksOthersForAFullFrameOnlyFromTheChosenClient) {
  CCaptureHub hub;
  Client only(50);
  hub.AddClient(&only);
  // The only client is the chosen one and has no others to ask.
  hub.SharingChanged(&only);
  EXPECT_EQ(only.fullFrames, 0);  // one client: nobody is called
  Client chosen(60), other(40);
  hub.AddClient(&chosen);
  hub.AddClient(&other);
  hub.SharingChanged(&other);  // not the chosen one
  EXPECT_EQ(only.fullFrames + chosen.fullFrames + other.fullFrames, 0);
  // The chosen client (60) asks only and other; it is not asked itself.
  hub.SharingChanged(&chosen);
  EXPECT_EQ(only.fullFrames, 1);
  EXPECT_EQ(other.fullFrames, 1);
  EXPECT_EQ(chosen.fullFrames, 0);
}

// Clients register and unregister (and are deleted at once) while the capture thread
// broadcasts: no broadcast may call a client after RemoveClient returned.
TEST(CaptureHub, RegistrationDuringBroadcastsIsSafe) {
  CCaptureHub hub;
  Client resident;
  hub.AddClient(&resident);
  std::atomic<bool> stop{false};
  // Every iteration dispatches an update; every 16th also sends a format whose width is 100 + i %
  // 50, and every 32nd sends a display change that is 1 at multiples of 64 and 0 otherwise.
  std::thread capture([&] {
    const uint8_t pixels[4] = {};
    CUpdateAccumulator update;
    update.AddChanged(CRegion(RECT{0, 0, 8, 8}));
    for (int i = 0; !stop; ++i) {
      hub.DispatchUpdate(update);
      if (i % 16 == 0) hub.BroadcastFormat(pixels, Format(uint16_t(100 + i % 50)));
      if (i % 32 == 0) hub.BroadcastDisplayChanging(i % 64 == 0);
    }
  });
  // A second thread keeps re-electing through SharingChanged, racing with AddClient and
  // RemoveClient.
  std::thread sharer([&] {
    while (!stop) hub.SharingChanged(&resident);
  });
  for (int round = 0; round < 2000; ++round) {
    // Priorities run from 0 to 69, so some temporary clients outrank the resident's 50 and become
    // the chosen client.
    auto client = std::make_unique<Client>(unsigned(round % 70));
    ASSERT_EQ(hub.AddClient(client.get()), kClientWasNotRegistered);
    if (round % 3 == 0) std::this_thread::yield();
    // RemoveClient must wait out any broadcast still calling the client, since the client is
    // deleted on the next line.
    ASSERT_EQ(hub.RemoveClient(client.get()), kClientWasRegistered);
    client.reset();  // the sanitizer build catches any later call
  }
  while (resident.updates == 0) std::this_thread::yield();  // the broadcasts did run
  stop = true;
  capture.join();
  sharer.join();
  EXPECT_GT(resident.updates, 0);
  // All temporary clients are gone, so the resident is the only client and the chosen one.
  EXPECT_EQ(hub.GetChosenClient(), &resident);
}

}  // namespace
}  // namespace qv::screencap
