/*
 * Runs the screen hook against a FakeScreen installed as the display factory, with the test thread
 * as the one receiving the posted messages. Next polls that thread's queue until a deadline.
 * TearDown unhooks the thread and restores both the missing flag and the previous factory, so a
 * failing test leaves no worker thread behind.
 */
#include "outside/display/screen_hook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "outside/display/fake_display.h"
#include "platform/os/sync.h"
#include "platform/window/window.h"

namespace qv::display {
namespace {

using namespace qv::win;
// Distinct ids, so each posted message can be told apart; kCopy is passed to SetHooks but never
// posted.
constexpr UINT kDraw = 0xC101, kCopy = 0xC102, kMouse = 0xC103;

// The next message for this thread within 20 s (false when none came).
bool Next(MSG* msg, int timeoutMs = 20000) {
  // Polls every 2 ms rather than blocking, so a message that never comes ends in false at the
  // deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (PeekMessage(msg, 0, 0, 0, PM_REMOVE)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

class ScreenHook : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetDisplayFactory(screen_.Factory());
    MSG msg;
    PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE);  // makes this thread's queue
    tid_ = qv::os::CurrentThreadId();
  }
  void TearDown() override {
    // Does nothing when the test left no hook set.
    UnSetHooks(tid_);
    SetScreenHookMissing(false);
    SetDisplayFactory(previous_);
  }
  FakeScreen screen_{100, 100, 32};
  uint32_t tid_ = 0;
  DisplayFactory previous_;
};

TEST_F(ScreenHook, DrawingAndCursorChangesArePostedToTheThread) {
  const auto hook = FindScreenHook();
  ASSERT_TRUE(hook.SetHooks && hook.UnSetHooks);
  ASSERT_NE(hook.SetHooks(tid_, kDraw, kCopy, kMouse), 0);
  screen_.SetOrigin(-40, 0);
  screen_.Draw({10, 20, 30, 40}, 0xFF);  // screen coordinates: x - 40, a negative left
  MSG msg{};
  ASSERT_TRUE(Next(&msg));
  EXPECT_EQ(msg.message, kDraw);
  // The left edge 10 - 40 comes back as -30 once the low half is read as signed.
  EXPECT_EQ(int16_t(msg.wParam & 0xFFFF), -30);
  EXPECT_EQ(int16_t(msg.wParam >> 16), 20);
  // The right edge 30 - 40 is -10, which also needs the signed reading.
  EXPECT_EQ(int16_t(msg.lParam & 0xFFFF), -10);
  EXPECT_EQ(int16_t(msg.lParam >> 16), 40);
  CursorImage image;
  image.id = 42;
  screen_.SetCursor(image);
  ASSERT_TRUE(Next(&msg));
  EXPECT_EQ(msg.message, kMouse);
  EXPECT_EQ(msg.wParam, 42u);
  hook.UnSetHooks(tid_);
  EXPECT_EQ(screen_.Connections(), 0);  // the notice thread and its connection are gone
  screen_.Draw({0, 0, 1, 1}, 0);
  // A short wait is enough to show that no message comes after unhooking.
  EXPECT_FALSE(Next(&msg, 300));
}

TEST_F(ScreenHook, AMissingLibraryHasNoEntries) {
  SetScreenHookMissing(true);
  const auto hook = FindScreenHook();
  EXPECT_EQ(hook.SetHooks, nullptr);
  EXPECT_EQ(hook.UnSetHooks, nullptr);
}

}  // namespace
}  // namespace qv::display
