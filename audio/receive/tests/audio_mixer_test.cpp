/*
 * Tests for the receive-side mixer and its level meter, written with GoogleTest. Each packet
 * carries raw PCM as codec type 1 and is built around a vector of samples. The mixer tests cover
 * adding and removing streams, format changes, mixing with saturation, the local source, and
 * concurrent input, mixing and stream changes. The meter tests run on a manual clock, so their
 * 100-ms windows close exactly where each test says.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio/receive/audio_mixer.h"
#include "foundation/log.h"
#include "platform/os/clock.h"

namespace {

// One 20-ms mono frame at 16000 Hz: 320 samples of 2 bytes each.
constexpr int kFrame = 640;

// One raw PCM packet of `frames` frames, every sample `value`, for stream id.
struct Packet {
  // nDataLen counts bytes, so one frame gives 320 × 2 = 640. pData points into pcm, so info is
  // only valid while this Packet lives.
  Packet(int id, short value, int frames = 1) : pcm(size_t(frames) * 320, value) {
    info.nStreamID = id;
    info.nCodecType = 1;
    info.nDataLen = int(pcm.size() * 2);
    info.pData = reinterpret_cast<uint8_t*>(pcm.data());
  }
  std::vector<short> pcm;
  AUDIO_FRAME_INFO info{};
};

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDefaultLog(nullptr); }
  // Three frames, so the stream's start threshold is met.
  void Feed(int id, short value) {
    for (int i = 0; i < 3; ++i) {
      Packet p(id, value);
      ASSERT_EQ(mixer_.InputPacket(&p.info), 1);
    }
  }
  CAudioMixer mixer_;
  short out_[320];
};

TEST_F(MixerTest, StreamsNeedAFormatAndUniqueIds) {
  EXPECT_EQ(mixer_.AddStream(5), 0);
  EXPECT_EQ(mixer_.SetFormat(16000), 1);
  // A format brings the mixer's own stream 65535. That is why adding stream 5 makes the count 2,
  // while the earlier AddStream without a format fails.
  EXPECT_EQ(mixer_.HasStream(65535), 1);
  EXPECT_EQ(mixer_.AddStream(5), 1);
  EXPECT_EQ(mixer_.AddStream(5), 0);
  EXPECT_EQ(mixer_.StreamCount(), 2);
  EXPECT_EQ(mixer_.SetStreamValue(5, 9), 1);
  EXPECT_EQ(mixer_.SetStreamValue(6, 9), 0);
  // Only the first byte is 7. The test expects a known stream to report success and leave that
  // byte unchanged.
  BYTE block[32] = {7};
  EXPECT_EQ(mixer_.GetFeedback(5, block), 1);
  EXPECT_EQ(block[0], 7);
  EXPECT_EQ(mixer_.GetFeedback(6, block), 0);
  EXPECT_EQ(mixer_.RemoveStream(5), 1);
  EXPECT_EQ(mixer_.RemoveStream(5), 0);
  EXPECT_EQ(mixer_.HasStream(5), 0);
}

TEST_F(MixerTest, UnknownRateKeepsTheFormatAndStillAddsTheOwnStream) {
  // 44100 is not taken: SetFormat still returns 1, but the 8000-Hz format stays (16000 average
  // bytes per second = 8000 × 2). The removed own stream comes back.
  mixer_.SetFormat(8000);
  mixer_.RemoveStream(65535);
  EXPECT_EQ(mixer_.SetFormat(44100), 1);
  const WAVEFORMATEX f = mixer_.Format();  // a copy: the packed fields cannot bind references
  EXPECT_EQ(uint32_t(f.nSamplesPerSec), 8000u);
  EXPECT_EQ(uint32_t(f.nAvgBytesPerSec), 16000u);
  EXPECT_EQ(mixer_.HasStream(65535), 1);
}

TEST_F(MixerTest, MixWithNothingReadyGivesAFullFrameOfSilence) {
  mixer_.SetFormat(16000);
  mixer_.AddStream(1);
  for (short& s : out_) s = 123;
  EXPECT_EQ(mixer_.Mix(out_, kFrame), kFrame);
  for (short s : out_) ASSERT_EQ(s, 0);
}

TEST_F(MixerTest, MixAddsStreamsWithSaturation) {
  struct Case {
    short a, b, want;
  };
  // Sums are clamped to ±32767. For example, 30000 + 10000 = 40000 gives 32767, and -32767 - 1
  // gives -32767 rather than -32768.
  const Case cases[] = {{30000, 10000, 32767}, {-30000, -10000, -32767}, {100, -50, 50}, {-32767, -1, -32767}};
  for (const Case& c : cases) {
    CAudioMixer mixer;
    mixer.SetFormat(16000);
    mixer.AddStream(1);
    mixer.AddStream(2);
    for (int i = 0; i < 3; ++i) {
      Packet p1(1, c.a), p2(2, c.b);
      mixer.InputPacket(&p1.info);
      mixer.InputPacket(&p2.info);
    }
    ASSERT_EQ(mixer.Mix(out_, kFrame), kFrame);
    EXPECT_EQ(out_[0], c.want) << c.a << " + " << c.b;
    EXPECT_EQ(out_[319], c.want);
  }
}

TEST_F(MixerTest, PacketForAMissingStreamChangesNothing) {
  mixer_.SetFormat(16000);
  Packet p(9, 500);
  // An unknown stream id and a null packet are both refused with 0. The own stream still mixes by
  // itself afterwards.
  EXPECT_EQ(mixer_.InputPacket(&p.info), 0);
  EXPECT_EQ(mixer_.InputPacket(nullptr), 0);
  Feed(65535, 400);
  ASSERT_EQ(mixer_.Mix(out_, kFrame), kFrame);
  EXPECT_EQ(out_[0], 400);
}

TEST_F(MixerTest, LocalSourceCarriesFramesOutsideTheStreamList) {
  mixer_.SetFormat(16000);
  for (int i = 0; i < 3; ++i) {
    Packet p(0, short(10 + i));
    // LocalInput returns the byte count taken, unlike InputPacket's 1.
    EXPECT_EQ(mixer_.LocalInput(&p.info), kFrame);
  }
  EXPECT_EQ(mixer_.LocalRead(out_, kFrame), 1);
  EXPECT_EQ(out_[0], 10);
  ASSERT_EQ(mixer_.Mix(out_, kFrame), kFrame);
  EXPECT_EQ(out_[0], 0);  // the local sound is not part of the mix
}

// Packets are decoded outside the mixer's lock: streams removed and added while another
// thread feeds them and a third mixes must neither crash nor lose the mixer's consistency.
TEST_F(MixerTest, StreamsComeAndGoWhilePacketsAndMixesRun) {
  mixer_.SetFormat(16000);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (int i = 0; !stop; ++i) {
      Packet p(1 + i % 4, 100);
      mixer_.InputPacket(&p.info);
    }
  });
  std::thread player([&] {
    short out[320];
    while (!stop) mixer_.Mix(out, kFrame);
  });
  // Streams 1 to 4 flip between added and removed 500 times each. At most those four and 65535 can
  // remain, hence the bound of 5.
  for (int round = 0; round < 2000; ++round) {
    const int id = 1 + round % 4;
    if (mixer_.HasStream(id)) {
      EXPECT_EQ(mixer_.RemoveStream(id), 1);
    } else {
      EXPECT_EQ(mixer_.AddStream(id), 1);
    }
  }
  stop = true;
  feeder.join();
  player.join();
  EXPECT_LE(mixer_.StreamCount(), 5);
}

TEST_F(MixerTest, LevelMeterIsMadeOnFirstDemand) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  mixer_.SetFormat(16000);
  EXPECT_EQ(mixer_.GetLevel(), 0);
  for (int round = 0; round < 3; ++round) {
    Feed(65535, 12288);  // half of 24575: level 50
    for (int i = 0; i < 3; ++i) {
      mixer_.Mix(out_, kFrame);
      // Three mixes 40 ms apart span 120 ms, so each round closes at least one 100-ms window.
      clock.Advance(40);
    }
  }
  EXPECT_EQ(mixer_.GetLevel(), 50);
  mixer_.SwitchMeter(false);
  EXPECT_EQ(mixer_.GetLevel(), 0);  // switched on again: a fresh meter
}

TEST(LevelMeter, MeanMagnitudeMapsToLevel) {
  struct Case {
    short magnitude;
    int level;
  };
  // The cases fit mean magnitude × 100 / 24575, truncated and capped at 100. For example, 2457
  // gives 9, 245 gives 0, and 246 gives 1.
  const Case cases[] = {{32767, 100}, {24575, 100}, {2457, 9}, {0, 0}, {245, 0}, {246, 1}};
  for (const Case& c : cases) {
    qv::os::ManualClock clock;
    qv::os::ScopedClock scoped(clock);
    CAudioLevelMeter meter;
    ASSERT_EQ(meter.Start(), 1);
    // A square wave of the magnitude: the sign does not matter.
    std::vector<short> pcm(320);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = short((i / 8) % 2 ? c.magnitude : -c.magnitude);
    // Five 20-ms blocks reach exactly 100 ms on the clock, but a window only closes on the next
    // Feed.
    for (int i = 0; i < 5; ++i) {
      meter.Feed(pcm.data(), 640);
      clock.Advance(20);
    }
    EXPECT_EQ(meter.GetLevel(), 0) << "window still open";
    meter.Feed(pcm.data(), 640);  // 100 ms passed: the window closes first
    EXPECT_EQ(meter.GetLevel(), c.level) << c.magnitude;
  }
}

TEST(LevelMeter, BlockFedAfterTheWindowClosesBelongsToTheNewWindow) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  CAudioLevelMeter meter;
  meter.Start();
  std::vector<short> loud(320, 24575), quiet(320, 0);
  meter.Feed(loud.data(), 640);
  clock.Advance(100);
  // The quiet block is counted in the new window, not in the loud one it closes.
  meter.Feed(quiet.data(), 640);  // closes the loud window, starts the quiet one
  EXPECT_EQ(meter.GetLevel(), 100);
  clock.Advance(100);
  meter.Feed(loud.data(), 640);
  EXPECT_EQ(meter.GetLevel(), 0);
}

}  // namespace
