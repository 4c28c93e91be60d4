/*
 * Tests a media audio feeder that turns PCM blocks of any supported rate and channel count into
 * 640-byte output frames, and the registry that tracks which feeder is current. Blocks go in
 * either directly through ProcessBlock, which fills the output queue at once, or through PushData,
 * which queues them for a worker thread that runs between Start and Stop. Frames come out through
 * TakeFrame or, for the registry, TakeCurrentMediaFrame. The feeder holds back one whole frame as
 * leftover, so counts often trail the samples pushed by one frame.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/receive/media_audio_feeder.h"
#include "audio/receive/media_feeder_registry.h"
#include "foundation/log.h"

namespace {

// One output frame: 320 16-bit samples.
constexpr int kFrame = 640;

// Interleaved samples with the same value on every channel; frames = rate * ms / 1000, so 44100 Hz
// stereo for 100 ms gives 4410 frames, 8820 samples, 17640 bytes.
std::vector<short> Tone(int rate, int channels, int ms, double hz = 440, short amp = 8000) {
  const int frames = rate * ms / 1000;
  std::vector<short> v(size_t(frames) * size_t(channels));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      v[size_t(i) * size_t(channels) + size_t(c)] = short(amp * std::sin(2 * M_PI * hz * i / rate));
  return v;
}

// The byte length is twice the sample count. The result is the output queue's total busy count,
// which grows across calls on the same feeder.
int Push(CMediaAudioFeeder& f, const std::vector<short>& pcm) {
  f.ProcessBlock(reinterpret_cast<const uint8_t*>(pcm.data()), uint32_t(pcm.size() * 2));
  return int(f.OutputQueue().GetBufferBusyCount());
}

// Stops at the first failed TakeFrame; each frame adds 320 samples.
std::vector<short> TakeAll(CMediaAudioFeeder& f) {
  std::vector<short> out;
  short frame[320];
  while (f.TakeFrame(reinterpret_cast<uint8_t*>(frame), kFrame)) out.insert(out.end(), frame, frame + 320);
  return out;
}

// Waits (briefly, in real time) until the feeder's thread has made `frames` frames.
bool WaitFrames(CMediaAudioFeeder& f, uint32_t frames) {
  // Up to 2000 polls a millisecond apart bound the wait to about two seconds.
  for (int i = 0; i < 2000; ++i) {
    if (f.OutputQueue().GetBufferBusyCount() >= frames) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class FeederTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDefaultLog(nullptr); }
  void Format(int rate, int channels) {
    WAVEFORMATEX w = MakePcmFormat(uint32_t(rate), uint16_t(channels));
    feeder_.SetFormat(&w);
  }
  CMediaAudioFeeder feeder_;
};

TEST_F(FeederTest, FramesPerPushedBlockForEachFormat) {
  struct Case {
    int rate, channels, ms;
    // 20 ms of one channel, for example 44100 * 0.02 = 882 samples, 1764 bytes.
    int mediaFrame;   // bytes of one channel in 20 ms
    int frames;       // frames after the block
  };
  const Case cases[] = {
      {44100, 2, 100, 1764, 5},
      {48000, 2, 100, 1920, 5},
      {48000, 1, 60, 1920, 3},
      {32000, 1, 100, 1280, 5},
      {22050, 1, 100, 882, 5},
      {8000, 1, 100, 320, 5},   // below 16 kHz: resampled up, not played fast
      {11025, 2, 200, 441, 10}, // 20 ms is 220.5 samples: cut in 40-ms steps
      {16000, 1, 100, 640, 4},  // a last whole frame waits for the next block
      {48000, 6, 100, 1920, 5}, // more channels are mixed down
  };
  for (const Case& c : cases) {
    // A fresh feeder per case, so queue counts do not add up across cases.
    CMediaAudioFeeder f;
    WAVEFORMATEX w = MakePcmFormat(uint32_t(c.rate), uint16_t(c.channels));
    f.SetFormat(&w);
    EXPECT_EQ(f.MediaFrameSize(), c.mediaFrame) << c.rate;
    EXPECT_EQ(f.OutputFrameSize(), kFrame);
    EXPECT_EQ(Push(f, Tone(c.rate, c.channels, c.ms)), c.frames) << c.rate << "x" << c.channels;
  }
}

TEST_F(FeederTest, StereoAt44100GivesFiveFramesAndNoLeftover) {
  Format(44100, 2);
  const std::vector<short> block = Tone(44100, 2, 100);
  ASSERT_EQ(block.size() * 2, 17640u);
  EXPECT_EQ(Push(feeder_, block), 5);
  EXPECT_EQ(feeder_.LeftoverLength(), 0u);
  // Ten seconds in 100-ms blocks: 500 frames, taken as the engine takes them.
  feeder_.SetFormat(nullptr);
  Format(44100, 2);
  // Empties what the first push left, so the loop counts only its own frames.
  TakeAll(feeder_);
  int total = 0;
  // 100 blocks of five frames; taking after each push keeps the output queue below its 30 frames.
  for (int i = 0; i < 100; ++i) {
    Push(feeder_, Tone(44100, 2, 100));
    total += int(TakeAll(feeder_).size() / 320);
  }
  EXPECT_EQ(total, 500);
}

TEST_F(FeederTest, UpsampledToneKeepsItsPitch) {
  Format(8000, 1);
  // 4000 input samples become 25 frames at 16 kHz.
  Push(feeder_, Tone(8000, 1, 500, 500, 10000));
  const std::vector<short> out = TakeAll(feeder_);
  // Upward zero crossings over the last quarter second: 500 Hz gives about 125.
  ASSERT_EQ(out.size(), 25u * 320u);
  int crossings = 0;
  // The last 4000 output samples are 0.25 s; 500 Hz over 0.25 s is 125 cycles.
  for (size_t i = out.size() - 4000; i < out.size(); ++i)
    if (out[i - 1] < 0 && out[i] >= 0) ++crossings;
  EXPECT_NEAR(crossings, 125, 2);
}

TEST_F(FeederTest, MonoAt16000KeepsOneWholeFrameBack) {
  Format(16000, 1);
  std::vector<short> a(320, 1), b(320, 2);
  // One frame's worth is held back as leftover, so nothing is queued yet; the second push releases
  // the first, and out[0] == 1 shows the order.
  EXPECT_EQ(Push(feeder_, a), 0);
  EXPECT_EQ(feeder_.LeftoverLength(), 640u);
  EXPECT_EQ(Push(feeder_, b), 1);
  EXPECT_EQ(feeder_.LeftoverLength(), 640u);
  const std::vector<short> out = TakeAll(feeder_);
  ASSERT_EQ(out.size(), 320u);
  EXPECT_EQ(out[0], 1);
}

TEST_F(FeederTest, StereoAveragesRoundTowardMinusInfinity) {
  Format(16000, 2);
  std::vector<short> block(2 * 640);
  for (size_t i = 0; i < block.size(); i += 2) {
    block[i] = 100;
    block[i + 1] = -101;
  }
  // 640 samples a channel are two frames, one held back. (100 + -101) / 2 is -0.5, which must come
  // out -1, not 0.
  EXPECT_EQ(Push(feeder_, block), 1);
  EXPECT_EQ(TakeAll(feeder_)[5], -1);
}

TEST_F(FeederTest, UnusableFormatsAreRefused) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
  };
  // Each is refused: the frame size stays 0 and a push of 40000 bytes queues nothing.
  const Case cases[] = {{44100, 0}, {0, 2}, {1000000, 1}, {16001, 1}};
  for (const Case& c : cases) {
    CMediaAudioFeeder f;
    WAVEFORMATEX w = MakePcmFormat(c.rate, c.channels);
    f.SetFormat(&w);
    EXPECT_EQ(f.MediaFrameSize(), 0) << c.rate << " " << c.channels;
    std::vector<short> pcm(20000, 1000);
    EXPECT_EQ(Push(f, pcm), 0);
  }
}

TEST_F(FeederTest, BlockLargerThanTheWorkAreaIsConvertedWhole) {
  Format(16000, 1);
  // 30 s at 16 kHz is 480000 samples.
  const std::vector<short> block = Tone(16000, 1, 30000);  // 960,000 bytes
  feeder_.ProcessBlock(reinterpret_cast<const uint8_t*>(block.data()), uint32_t(block.size() * 2));
  // The output queue holds 30 frames; the rest are dropped, but nothing is read past a buffer
  // and the leftover is the last whole frame.
  EXPECT_EQ(feeder_.OutputQueue().GetBufferBusyCount(), 30u);
  EXPECT_EQ(feeder_.LeftoverLength(), 640u);
}

TEST_F(FeederTest, PushWithAFullQueueDropsTheOldestQuarter) {
  Format(16000, 1);
  std::vector<short> pcm(320, 3);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(feeder_.PushData(pcm.data(), 640), 1);
  EXPECT_EQ(feeder_.GetBufferBusyCount(), 30u);
  // With 30 blocks queued, one more push leaves 24 busy, the new block included.
  EXPECT_EQ(feeder_.PushData(pcm.data(), 640), 1);
  EXPECT_EQ(feeder_.GetBufferBusyCount(), 24u);
}

TEST_F(FeederTest, ThreadConvertsPushedBlocksAndStopDropsTheRest) {
  Format(44100, 2);
  const std::vector<short> block = Tone(44100, 2, 100);
  // Blocks pushed before the first Start wait in the queue.
  ASSERT_EQ(feeder_.PushData(block.data(), int(block.size() * 2)), 1);
  ASSERT_TRUE(feeder_.Start());
  ASSERT_EQ(feeder_.PushData(block.data(), int(block.size() * 2)), 1);
  ASSERT_TRUE(WaitFrames(feeder_, 10));
  feeder_.Stop();
  EXPECT_FALSE(feeder_.HasThread());
  // After Stop, PushData refuses, while frames already made remain.
  EXPECT_EQ(feeder_.PushData(block.data(), int(block.size() * 2)), 0);  // stopped
  EXPECT_EQ(feeder_.OutputQueue().GetBufferBusyCount(), 10u);           // ready frames stay
  ASSERT_TRUE(feeder_.Start());
  ASSERT_EQ(feeder_.PushData(block.data(), int(block.size() * 2)), 1);
  // The 10 kept frames plus 5 from the new block.
  ASSERT_TRUE(WaitFrames(feeder_, 15));
  feeder_.Stop();
}

TEST_F(FeederTest, StopDropsBlocksNotYetProcessed) {
  Format(44100, 2);
  const std::vector<short> block = Tone(44100, 2, 100);
  // Without Start nothing converts; Stop empties the input queue and returns all 30 buffers to the
  // free list, leaving the output queue empty.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(feeder_.PushData(block.data(), int(block.size() * 2)), 1);
  EXPECT_EQ(feeder_.GetBufferBusyCount(), 3u);
  feeder_.Stop();
  EXPECT_EQ(feeder_.GetBufferBusyCount(), 0u);
  EXPECT_EQ(feeder_.GetFreeCount(), 30u);
  EXPECT_EQ(feeder_.OutputQueue().GetBufferBusyCount(), 0u);
}

TEST(FeederRegistry, CurrentFeederFollowsCreateAndDestroy) {
  SetDefaultLog(nullptr);
  uint8_t frame[kFrame];
  // No feeder yet; once one exists but has no frames the result becomes kMediaNoFrame.
  EXPECT_EQ(TakeCurrentMediaFrame(frame, kFrame), kMediaNoFeeder);
  IMediaAudioFeeder* older = CreateMediaFeeder();
  ASSERT_NE(older, nullptr);
  EXPECT_EQ(TakeCurrentMediaFrame(frame, kFrame), kMediaNoFrame);
  IMediaAudioFeeder* newer = CreateMediaFeeder();
  WAVEFORMATEX w = MakePcmFormat(16000, 1);
  newer->SetFormat(&w);
  ASSERT_TRUE(newer->Start());
  std::vector<short> pcm(640, 77);
  ASSERT_TRUE(newer->PushData(pcm.data(), 1280));
  // Destroying the older one leaves the newer one current; a pointer that is no live feeder
  // is ignored.
  DestroyMediaFeeder(older);
  // A second destroy of the same pointer and a null pointer change nothing.
  DestroyMediaFeeder(older);
  DestroyMediaFeeder(nullptr);
  MediaFrameResult r = kMediaNoFrame;
  // The worker thread converts asynchronously, so this polls for about two seconds at most.
  for (int i = 0; i < 2000 && r != kMediaFrame; ++i) {
    r = TakeCurrentMediaFrame(frame, kFrame);
    if (r != kMediaFrame) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(r, kMediaFrame);
  // The first byte of the sample 77 on a little-endian platform.
  EXPECT_EQ(frame[0], 77);
  // Destroyed with its thread running: stopped first.
  DestroyMediaFeeder(newer);
  // With both destroyed no feeder is current.
  EXPECT_EQ(TakeCurrentMediaFrame(frame, kFrame), kMediaNoFeeder);
}

}  // namespace
