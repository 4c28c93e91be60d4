/*
 * Exercises CAudioDevAdapter in two ways. Some tests call OnCaptureData and GetPlaybackData
 * directly with numbered sample blocks. Others go through the process's sound device manager,
 * whose manually paced virtual device each test pumps. RecordingEngine keeps every frame and fill
 * size, so counts and sample values can be traced block by block. Fake mixer systems supply volume
 * layouts per case. The virtual device and manager are shared by all tests, so each test closes
 * the devices it opened.
 */
#include "audio/adapter/audio_dev_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "outside/sounddev/fake_mixer.h"
#include "outside/sounddev/virtual_sound_device.h"
#include "outside/sounddev/voice_kit.h"

namespace {

using qv::sounddev::FakeMixerLayout;
using qv::sounddev::FakeMixerSystem;
using qv::sounddev::VirtualSoundConfig;
using qv::sounddev::VirtualSoundDevice;

// The process's sound device manager runs a virtual device that the tests pump.
VirtualSoundDevice* const g_device = [] {
  // Manual pacing lets Pump decide exactly how many device blocks run. The capture signal is 4800
  // samples, all equal to 1000.
  VirtualSoundConfig config;
  config.pacing = VirtualSoundConfig::Pacing::kManual;
  config.captureSignal = std::vector<int16_t>(4800, 1000);
  auto device = std::make_unique<VirtualSoundDevice>(config);
  // The raw pointer is kept before ownership moves, so tests can pump the device the process now
  // owns.
  VirtualSoundDevice* raw = device.get();
  qv::sounddev::SetProcessSoundDevice(std::move(device));
  return raw;
}();

// Stand-in for the audio engine: records frames and plays a counting signal.
struct RecordingEngine : IAudioDevEngine {
  std::vector<std::vector<short>> frames;
  std::vector<int> fillSizes;
  short next = 0;
  void HandleCapAudioData(short* pcm, int bytes) override { frames.emplace_back(pcm, pcm + bytes / 2); }
  void FillPlayback(short* buf, int bytes) override {
    fillSizes.push_back(bytes);
    // The counter carries across calls, so each fill continues where the last one stopped. That
    // lets the playback test check which half of which frame came out.
    for (int i = 0; i < bytes / 2; ++i) buf[i] = next++;
  }
};

// Samples count up from `first`. The default 160 samples are a 320-byte block.
std::vector<short> Block(short first, int samples = 160) {
  std::vector<short> b(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) b[size_t(i)] = short(first + i);
  return b;
}

class AdapterTest : public ::testing::Test {
 protected:
  // mixers_ and engine_ are declared before adapter_. So they are built before it and destroyed
  // after it, and the adapter never refers to a destroyed mixer system or engine.
  AdapterTest() : mixers_({FakeMixerLayout::Standard()}), adapter_(mixers_) { adapter_.SetEngine(&engine_); }
  // Closing here leaves the shared manager's devices closed for the next test.
  ~AdapterTest() override {
    adapter_.CloseCapture();
    adapter_.ClosePlayback();
  }
  FakeMixerSystem mixers_;
  RecordingEngine engine_;
  CAudioDevAdapter adapter_;
};

TEST_F(AdapterTest, JoinsTwoBlocksIntoOneFrame) {
  for (int i = 0; i < 6; ++i) {
    std::vector<short> b = Block(short(i * 1000));
    adapter_.OnCaptureData(b.data(), 320);
    // (i + 1) / 2 frames are expected after block i + 1: 0 after one block, 1 after two, and 3
    // after six.
    ASSERT_EQ(engine_.frames.size(), size_t((i + 1) / 2)) << "after block " << i + 1;
  }
  for (size_t f = 0; f < engine_.frames.size(); ++f) {
    ASSERT_EQ(engine_.frames[f].size(), 320u);
    // Frame f is built from blocks 2f and 2f + 1, which start at 2000f and 2000f + 1000.
    EXPECT_EQ(engine_.frames[f][0], short(f * 2000));
    EXPECT_EQ(engine_.frames[f][160], short(f * 2000 + 1000)) << "second block right after the first";
  }
}

TEST_F(AdapterTest, PauseKeepsJoiningButHandsNothingOn) {
  struct Step {
    int pause;  // -1: leave
    int framesAfter;
  };
  // Trace: blocks 0 and 1 make frame 1. Pause is set at block 2. Blocks 2 and 3 form a frame that
  // is withheld, and block 4 starts the next. Pause is cleared at block 5, which completes frame 2
  // from blocks 4 and 5. Blocks 6 and 7 give frame 3, and block 8 starts another.
  const Step steps[] = {{-1, 0}, {-1, 1}, {1, 1}, {-1, 1}, {-1, 1}, {0, 2}, {-1, 2}, {-1, 3}, {-1, 3}};
  int block = 0;
  for (const Step& s : steps) {
    if (s.pause >= 0) {
      ASSERT_EQ(adapter_.SetParam(8, &s.pause), 1);
    }
    std::vector<short> b = Block(short(block * 10));
    adapter_.OnCaptureData(b.data(), 320);
    EXPECT_EQ(int(engine_.frames.size()), s.framesAfter) << "block " << block;
    ++block;
  }
  int pause = -1;
  ASSERT_EQ(adapter_.GetParam(8, &pause), 1);
  EXPECT_EQ(pause, 0);
  // Resumed at the next completed frame: block 4 was joined while paused, block 5 completed it.
  EXPECT_EQ(engine_.frames[1][0], 40);
  EXPECT_EQ(engine_.frames[1][160], 50);
}

TEST_F(AdapterTest, PlaybackSplitsEachEngineFrameIntoTwoBlocks) {
  short buf[480];
  // Calls 0 and 1 come from the first 640-byte fill (values 0 to 319), and calls 2 and 3 from the
  // second. So each call starts at call × 160.
  for (int call = 0; call < 4; ++call) {
    // Starting at 960 shows the adapter overwrites the caller's size with the 320-byte block
    // length.
    WORD bytes = 960;
    adapter_.GetPlaybackData(buf, &bytes);
    EXPECT_EQ(bytes, 320);
    EXPECT_EQ(engine_.fillSizes.size(), size_t(call / 2 + 1)) << "asked every second block";
    EXPECT_EQ(buf[0], short(call * 160)) << "halves in order";
    EXPECT_EQ(buf[159], short(call * 160 + 159));
  }
  for (int size : engine_.fillSizes) EXPECT_EQ(size, 640);
}

TEST_F(AdapterTest, BlockLengthFollowsTheCaptureSide) {
  // Two 80-sample (160-byte) blocks make one 320-byte frame of 160 samples. Playback then serves
  // 160-byte blocks and asks for 320 bytes at a time.
  std::vector<short> b = Block(0, 80);
  adapter_.OnCaptureData(b.data(), 160);
  adapter_.OnCaptureData(b.data(), 160);
  ASSERT_EQ(engine_.frames.size(), 1u);
  EXPECT_EQ(engine_.frames[0].size(), 160u);
  short buf[480];
  WORD bytes = 960;
  adapter_.GetPlaybackData(buf, &bytes);
  EXPECT_EQ(bytes, 160);
  EXPECT_EQ(engine_.fillSizes.back(), 320);
  // Only the low 16 bits of the length count.
  std::vector<short> wide = Block(0);
  // 0x10000 + 320 truncates to 320, which matches the 160-sample vector, so the length goes back
  // to 320.
  adapter_.OnCaptureData(wide.data(), 0x10000 + 320);
  EXPECT_EQ(adapter_.BlockLength(), 320);
}

TEST_F(AdapterTest, RefusesBlocksLargerThanTheDeviceBuffer) {
  std::vector<short> big(20000, 7);
  // 962 is the first even size above 960. Every size is refused before the length or phase change,
  // so no frame forms.
  for (int bytes : {962, 16384, 32768, 65534}) {
    adapter_.OnCaptureData(big.data(), bytes);
    adapter_.OnCaptureData(big.data(), bytes);
    EXPECT_EQ(adapter_.BlockLength(), 320) << bytes;
  }
  EXPECT_TRUE(engine_.frames.empty());
  // 960-byte blocks are accepted, giving a 1920-byte frame of 960 samples.
  adapter_.OnCaptureData(big.data(), 960);
  adapter_.OnCaptureData(big.data(), 960);
  ASSERT_EQ(engine_.frames.size(), 1u);
  EXPECT_EQ(engine_.frames[0].size(), 960u);
}

TEST_F(AdapterTest, SwitchParametersMapToTheManagerKinds) {
  struct Case {
    int id;
    int value;
    int kind;
    int stored;
  };
  // Each case is id, written value, manager kind, stored value. Nonzero values (7, 5, -1) store 1,
  // except id 3, whose kind stores 2.
  const Case cases[] = {{1, 7, 3, 1}, {1, 0, 3, 0}, {2, 1, 1, 1}, {2, 0, 1, 0}, {3, 5, 4, 2},
                        {3, 0, 4, 0}, {4, -1, 2, 1}, {4, 0, 2, 0}, {3, 1, 4, 2}, {1, 1, 3, 1}, {2, 1, 1, 1}, {4, 1, 2, 1}};
  for (const Case& c : cases) {
    ASSERT_EQ(adapter_.SetParam(c.id, &c.value), 1) << c.id;
    int kindValue = -1;
    ASSERT_EQ(GetAudioDevManager()->GetSwitch(c.kind, &kindValue), 1);
    EXPECT_EQ(kindValue, c.stored) << "id " << c.id << " value " << c.value;
    int got = -1;
    ASSERT_EQ(adapter_.GetParam(c.id, &got), 1);
    EXPECT_EQ(got, c.stored);
  }
}

TEST_F(AdapterTest, RefusesUnknownIds) {
  int value = 5;
  // value stays 5 because unknown ids return before writing it.
  for (int id : {0, 9, 101, -1}) {
    EXPECT_EQ(adapter_.SetParam(id, &value), 0) << id;
    EXPECT_EQ(adapter_.GetParam(id, &value), 0) << id;
  }
  EXPECT_EQ(value, 5);
  EXPECT_EQ(adapter_.GetParam(1, nullptr), 0);
}

TEST_F(AdapterTest, OutputMuteGoesToTheLoudspeakerLine) {
  // The output device is selected first because mute acts on the Out control, which the fixture
  // leaves unselected.
  ASSERT_EQ(adapter_.Volumes().SelectOutputDevice(0), 1);
  const int on = 1, off = 0;
  int got = -1;
  EXPECT_EQ(adapter_.SetParam(7, &on), 1);
  EXPECT_EQ(adapter_.GetParam(7, &got), 1);
  EXPECT_EQ(got, 1);
  {
    // Control 102 is the one the mute parameter writes.
    auto lock = mixers_.Lock();
    EXPECT_EQ(mixers_.Control(0, 102)->values[0], 1);
  }
  EXPECT_EQ(adapter_.SetParam(7, &off), 1);
  EXPECT_EQ(adapter_.GetParam(7, &got), 1);
  EXPECT_EQ(got, 0);
}

// Volume percent on a loudspeaker line laid out per case.
TEST(AdapterVolumePercent, ArithmeticOnTheControlRange) {
  struct Case {
    uint32_t minimum, maximum;
    int32_t current;
    bool unreadable;
    int percent;     // read
    int setPercent;  // then written
    int32_t written;
  };
  // Fields are minimum, maximum, current, unreadable, expected read, percent written, expected
  // stored value. For example, 32767 / 65535 × 100 = 49.99 reads 49, and 50 % writes 32767.5,
  // truncated to 32767. In the 101 % case, the 66190 written lies beyond the maximum, so the
  // control keeps 0.
  const Case cases[] = {
      {0, 65535, 32767, false, 49, 50, 32767},
      {0, 100, 100, false, 100, 33, 33},
      {0, 65535, 65535, false, 100, 100, 65535},
      {100, 200, 150, false, 150, 50, 150},  // the range's size, not its start, divides
      {0, 65535, 0, false, 0, 101, 0},       // beyond the range: ignored by the control
      {5, 5, 5, false, 0, 50, 5},            // empty range reads 0 percent
      {0, 65535, 1000, true, 0, 10, 6553},   // unreadable control reads 0 percent
  };
  for (const Case& c : cases) {
    FakeMixerLayout layout = FakeMixerLayout::Standard();
    // Edits the first control of destination 0, whose stored value is read back as control 101.
    auto& volume = layout.destinations[0].controls[0];
    volume.minimum = c.minimum;
    volume.maximum = c.maximum;
    volume.values = {c.current, c.current};
    volume.failReads = c.unreadable;
    FakeMixerSystem mixers({layout});
    CAudioDevAdapter adapter(mixers);
    ASSERT_EQ(adapter.Volumes().SelectOutputDevice(0), 1);
    int percent = -1;
    ASSERT_EQ(adapter.GetParam(5, &percent), 1);
    EXPECT_EQ(percent, c.percent) << c.minimum << ".." << c.maximum << " at " << c.current;
    ASSERT_EQ(adapter.SetParam(5, &c.setPercent), 1);
    auto lock = mixers.Lock();
    EXPECT_EQ(mixers.Control(0, 101)->values[0], c.written) << c.setPercent << "%";
  }
}

TEST(AdapterVolumePercent, MicrophoneAndMissingMixers) {
  FakeMixerSystem mixers({FakeMixerLayout::Standard()});
  CAudioDevAdapter adapter(mixers);
  int percent = -1;
  // With no input device selected the control reads -1, which GetPercent turns into 0.
  ASSERT_EQ(adapter.GetParam(6, &percent), 1);
  EXPECT_EQ(percent, 0) << "no input device selected yet";
  ASSERT_EQ(adapter.Volumes().SelectInputDevice(0), 1);
  ASSERT_EQ(adapter.GetParam(6, &percent), 1);
  // 40000 / 65535 × 100 = 61.03, truncated to 61.
  EXPECT_EQ(percent, 61);  // 40000 of 65535
  const int ten = 10;
  ASSERT_EQ(adapter.SetParam(6, &ten), 1);
  {
    auto lock = mixers.Lock();
    // 10 % of 65535 is 6553.5, truncated to 6553.
    EXPECT_EQ(mixers.Control(0, 301)->values[0], 6553);
  }
  // A mixer system with no devices: selection fails, but SetParam still returns 1, and volume and
  // mute read 0.
  FakeMixerSystem none;
  CAudioDevAdapter bare(none);
  EXPECT_EQ(bare.Volumes().SelectOutputDevice(0), 0);
  ASSERT_EQ(bare.SetParam(5, &ten), 1);
  ASSERT_EQ(bare.GetParam(5, &percent), 1);
  EXPECT_EQ(percent, 0);
  ASSERT_EQ(bare.GetParam(7, &percent), 1);
  EXPECT_EQ(percent, 0);
}

TEST_F(AdapterTest, RunsOnTheManagersDeviceThreads) {
  ASSERT_NE(adapter_.OpenCapture(0, nullptr, nullptr), 0);
  ASSERT_EQ(adapter_.OpenPlayback(0), 1);
  EXPECT_EQ(adapter_.Volumes().InputDevice(), 0);
  EXPECT_EQ(adapter_.Volumes().OutputDevice(), 0);
  // Six device blocks give three capture frames, and six playback blocks ask the engine three
  // times for 640 bytes.
  g_device->Pump(6);
  EXPECT_EQ(engine_.frames.size(), 3u);
  for (const auto& f : engine_.frames) EXPECT_EQ(f.size(), 320u);
  EXPECT_EQ(engine_.fillSizes, (std::vector<int>{640, 640, 640}));
  EXPECT_NE(adapter_.CloseCapture(), 0);
  EXPECT_EQ(adapter_.ClosePlayback(), 1);
  // After both closes, further pumping adds no frames.
  g_device->Pump(2);
  EXPECT_EQ(engine_.frames.size(), 3u);
}

TEST_F(AdapterTest, FailedPlaybackOpenReturnsZero) {
  // The next device start fails, so OpenPlayback returns before selecting a mixer and OutputDevice
  // keeps its initial -1.
  g_device->FailNextStart();
  EXPECT_EQ(adapter_.OpenPlayback(1), 0);
  EXPECT_EQ(adapter_.Volumes().OutputDevice(), -1) << "the mixer is selected only after a successful open";
}

// The newer of two adapters is destroyed; the older opens the devices. Nothing may reach the
// destroyed one (the sanitizer build catches any call into freed memory).
TEST(AdapterRegistration, DestroyedAdapterIsNeverCalled) {
  FakeMixerSystem mixers({FakeMixerLayout::Standard()});
  RecordingEngine olderEngine, newerEngine;
  CAudioDevAdapter older(mixers);
  older.SetEngine(&olderEngine);
  {
    auto newer = std::make_unique<CAudioDevAdapter>(mixers);
    newer->SetEngine(&newerEngine);
    ASSERT_NE(newer->OpenCapture(0, nullptr, nullptr), 0);
    // Two capture blocks make one frame for the newer adapter's engine.
    g_device->Pump(2);
    EXPECT_EQ(newerEngine.frames.size(), 1u) << "the newest adapter receives the callbacks";
    EXPECT_TRUE(olderEngine.frames.empty());
    newer->CloseCapture();
  }
  // The newer adapter was the registered one, so its destructor cleared the manager's sink and
  // source. The pump below must not reach its engine, whose count stays at 1.
  ASSERT_NE(older.OpenCapture(0, nullptr, nullptr), 0);
  ASSERT_EQ(older.OpenPlayback(0), 1);
  g_device->Pump(4);
  EXPECT_EQ(newerEngine.frames.size(), 1u);
  older.CloseCapture();
  older.ClosePlayback();
}

// Destroying the registered adapter while device callbacks run on another thread: destruction
// waits for a running callback and no callback follows it.
TEST(AdapterRegistration, DestroyWhileTheDevicesRun) {
  FakeMixerSystem mixers({FakeMixerLayout::Standard()});
  RecordingEngine engine;
  auto adapter = std::make_unique<CAudioDevAdapter>(mixers);
  adapter->SetEngine(&engine);
  ASSERT_NE(adapter->OpenCapture(0, nullptr, nullptr), 0);
  ASSERT_EQ(adapter->OpenPlayback(0), 1);
  std::atomic<bool> stop{false};
  // Pumps one block at a time until stopped, so callbacks run on this thread while the main thread
  // destroys the adapter.
  std::thread pump([&] {
    while (!stop) g_device->Pump(1);
  });
  while (engine.frames.size() < 5) std::this_thread::yield();
  // The destructor waits for a running callback before returning.
  adapter.reset();
  // The count is taken after destruction. The yields give the pump time to run further blocks, and
  // an unchanged count shows no callback followed.
  const size_t frames = engine.frames.size();
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
  stop = true;
  pump.join();
  EXPECT_EQ(engine.frames.size(), frames);
  // The adapter is gone, so the devices are closed through the manager directly.
  IAudioDevManager* manager = GetAudioDevManager();
  manager->CloseCapture();
  manager->ClosePlayback();
}

}  // namespace

namespace {

// The engine's volume controls (an adapter over the process's mixers) and the sound device
// manager's volume act on the one mixer of the process's device: a volume set through one is
// read through the other.
TEST(ProcessMixers, EngineAndDeviceManagerShareTheDevicesMixer) {
  EXPECT_EQ(&qv::sounddev::ProcessMixerSystem(), &g_device->Mixers());
  CAudioDevAdapter adapter;
  RecordingEngine engine;
  adapter.SetEngine(&engine);
  ASSERT_EQ(adapter.Volumes().SelectOutputDevice(0), 1);
  ASSERT_EQ(adapter.OpenPlayback(0), 1);  // the manager opens the kit's mixers for its devices
  IAudioDevManager* manager = GetAudioDevManager();
  for (int percent : {20, 75}) {
    ASSERT_EQ(adapter.SetParam(5, &percent), 1);
    // 20 % of 65535 is 13107 and 75 % is 49151.25, truncated to 49151, which matches the integer
    // division here.
    EXPECT_EQ(manager->GetPlayVolume(), 65535 * percent / 100) << percent;
  }
  ASSERT_EQ(manager->SetPlayVolume(32767), 1);
  int got = 0;
  ASSERT_EQ(adapter.GetParam(5, &got), 1);
  // 32767 / 65535 × 100 = 49.99 truncates to 49, hence the tolerance.
  EXPECT_NEAR(got, 50, 1);  // 32767 of 65535, in whole percent
  adapter.ClosePlayback();
}

}  // namespace
