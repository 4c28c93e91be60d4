/*
 * Tests CAudioDevManager over a VoiceKit built on a VirtualSoundDevice. The fixture uses manual
 * pacing, where Pump(n) makes the device deliver n blocks. It has three named devices in each
 * direction and a constant capture signal of 3000. Tests that need other pacing or no mixers
 * rebuild the objects through Build. RecordingSink and CountingSource record what the callbacks
 * pass. The cases cover switch and rate checks, block sizes, the shared open and close rules,
 * capture mute, mixer volumes and their fallbacks, waiting for a running sink call, real-time
 * timing, and the length rules of the name exports.
 */
#include "audio/device/audio_dev_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/log.h"
#include "outside/sounddev/virtual_sound_device.h"
#include "platform/os/debug_output.h"

namespace {

using qv::sounddev::VirtualSoundConfig;
using qv::sounddev::VirtualSoundDevice;
using qv::sounddev::VoiceKit;

struct RecordingSink : IAudioCaptureSink {
  std::atomic<int> calls{0};
  std::vector<int> sizes;
  std::vector<short> last;
  void OnCaptureData(const short* pcm, int bytes) override {
    sizes.push_back(bytes);
    // last keeps the most recent block, which is bytes / 2 samples.
    last.assign(pcm, pcm + bytes / 2);
    ++calls;
  }
};

struct CountingSource : IAudioPlaybackSource {
  std::atomic<int> calls{0};
  WORD entryBytes = 0;
  void GetPlaybackData(short* buf, WORD* bytes) override {
    // entryBytes keeps the length that arrived, and the block written is always 160 samples, or
    // 320 bytes.
    entryBytes = *bytes;
    for (int i = 0; i < 160; ++i) buf[i] = short(i * 100);
    *bytes = 320;
    ++calls;
  }
};

class AudioDevManagerTest : public ::testing::Test {
 protected:
  void Build(VirtualSoundConfig config) {
    // The manager goes first because its destructor shuts down the kit it refers to.
    manager_.reset();
    kit_.reset();
    auto device = std::make_unique<VirtualSoundDevice>(std::move(config));
    device_ = device.get();
    kit_ = std::make_unique<VoiceKit>(std::move(device));
    manager_ = std::make_unique<CAudioDevManager>(*kit_);
  }
  void SetUp() override {
    VirtualSoundConfig config;
    config.pacing = VirtualSoundConfig::Pacing::kManual;
    config.captureNames = {"In 0", "In 1", "In 2"};
    config.playbackNames = {"Out 0", "Out 1", "Out 2"};
    // A signal of 4800 samples of 3000 makes any block that is not muted nonzero.
    config.captureSignal = std::vector<int16_t>(4800, 3000);
    Build(config);
  }
  void TearDown() override {
    manager_.reset();
    kit_.reset();
  }

  VirtualSoundDevice* device_ = nullptr;
  std::unique_ptr<VoiceKit> kit_;
  std::unique_ptr<CAudioDevManager> manager_;
};

TEST_F(AudioDevManagerTest, SwitchesStartAtTheirDefaultsAndRefuseOtherKinds) {
  struct Case {
    int kind;
    BOOL result;
    int value;
  };
  // Kinds 1 to 3 default to 1 and kind 4 to 2. Other kinds return 0 and leave the -7 in place.
  for (Case c : {Case{1, 1, 1}, Case{2, 1, 1}, Case{3, 1, 1}, Case{4, 1, 2}, Case{5, 0, -7}, Case{0, 0, -7},
                 Case{-1, 0, -7}}) {
    int value = -7;
    EXPECT_EQ(manager_->GetSwitch(c.kind, &value), c.result) << c.kind;
    EXPECT_EQ(value, c.value) << c.kind;
  }
}

TEST_F(AudioDevManagerTest, SetSwitchStoresTheLowByteAndReachesTheKit) {
  // The value 0x103 keeps its low byte 3. Kind 7 is refused and changes nothing.
  manager_->SetSwitch(4, 0x103);
  manager_->SetSwitch(1, 0);
  manager_->SetSwitch(7, 1);
  int value = 0;
  manager_->GetSwitch(4, &value);
  EXPECT_EQ(value, 3);
  const qv::sounddev::VoiceSwitches s = kit_->Switches();
  // level follows kind 4 and noiseSuppression follows kind 1, while kinds 2 and 3 stay at their
  // default of 1.
  EXPECT_EQ(s.level, 3);
  EXPECT_EQ(s.noiseSuppression, 0);
  EXPECT_EQ(s.automaticGain, 1);
  EXPECT_EQ(s.echoCancellation, 1);
}

TEST_F(AudioDevManagerTest, SampleRateAcceptsOnlyEightAndSixteenKilohertz) {
  struct Case {
    int rate;
    BOOL result;
    int after;
  };
  // A refused rate keeps the previous one, so 0 after 8000 leaves 8000.
  for (Case c : {Case{44100, 0, 16000}, Case{8000, 1, 8000}, Case{0, 0, 8000}, Case{16000, 1, 16000}}) {
    EXPECT_EQ(manager_->SetSampleRate(c.rate), c.result) << c.rate;
    EXPECT_EQ(manager_->GetSampleRate(), c.after) << c.rate;
  }
}

TEST_F(AudioDevManagerTest, SinkReceivesBlocksOfTheChosenRate) {
  RecordingSink sink;
  manager_->SetCaptureSink(&sink);
  struct Case {
    int rate;
    int bytes;
  };
  // 10 ms at 16 kHz is 160 samples, or 320 bytes. At 8 kHz it is 80 samples, or 160 bytes.
  for (Case c : {Case{16000, 320}, Case{8000, 160}}) {
    sink.sizes.clear();
    manager_->SetSampleRate(c.rate);
    ASSERT_EQ(manager_->OpenCapture(0), 1);
    device_->Pump(4);
    // With only capture open, CloseCapture returns the kit's Stop result, which is 1 for a running
    // kit.
    EXPECT_EQ(manager_->CloseCapture(), 1);
    ASSERT_EQ(sink.sizes.size(), 4u);
    for (int b : sink.sizes) EXPECT_EQ(b, c.bytes);
  }
  manager_->SetCaptureSink(nullptr);
}

TEST_F(AudioDevManagerTest, CloseKeepsTheOtherDirectionRunning) {
  RecordingSink sink;
  CountingSource source;
  manager_->SetCaptureSink(&sink);
  manager_->SetPlaybackSource(&source);
  // With nothing open, Stop on an idle kit gives 0.
  EXPECT_EQ(manager_->CloseCapture(), 0) << "nothing open";
  ASSERT_EQ(manager_->OpenPlayback(0), 1);
  ASSERT_EQ(manager_->OpenCapture(0), 1);
  device_->Pump(2);
  EXPECT_EQ(source.calls, 2);
  // The source receives the kit's buffer length on entry.
  EXPECT_EQ(source.entryBytes, VoiceKit::kBufferBytes);
  EXPECT_EQ(manager_->CloseCapture(), 1) << "playback still open";
  EXPECT_TRUE(device_->Running());
  const int captured = sink.calls;
  device_->Pump(3);
  // Two calls from before plus three pumped blocks give 5.
  EXPECT_EQ(source.calls, 5) << "the playback source keeps being called";
  EXPECT_EQ(sink.calls, captured) << "no capture after close";
  EXPECT_EQ(manager_->ClosePlayback(), 1) << "the kit was running";
  EXPECT_FALSE(device_->Running());
  // A second close finds the kit already stopped.
  EXPECT_EQ(manager_->ClosePlayback(), 0);
  manager_->SetCaptureSink(nullptr);
  manager_->SetPlaybackSource(nullptr);
}

TEST_F(AudioDevManagerTest, OpeningOneDirectionRestartsTheDevicesWithBothIndexes) {
  ASSERT_EQ(manager_->OpenPlayback(2), 1);
  EXPECT_EQ(device_->LastPlaybackIndex(), 2);
  // The capture index stays at its default of 0 before any OpenCapture.
  EXPECT_EQ(device_->LastCaptureIndex(), 0);
  ASSERT_EQ(manager_->OpenCapture(1), 1);
  // Opening capture while playback runs stops the kit once and starts it a second time.
  EXPECT_EQ(device_->StopCount(), 1);
  EXPECT_EQ(device_->StartCount(), 2);
  EXPECT_EQ(device_->LastCaptureIndex(), 1);
  EXPECT_EQ(device_->LastPlaybackIndex(), 2);
}

TEST_F(AudioDevManagerTest, FailedStartLeavesIndexesAndFlagsAndStopsTheDevices) {
  CountingSource source;
  manager_->SetPlaybackSource(&source);
  ASSERT_EQ(manager_->OpenPlayback(2), 1);
  device_->FailNextStart();
  EXPECT_EQ(manager_->OpenCapture(1), 0);
  EXPECT_FALSE(device_->Running()) << "the other direction gets no callbacks";
  // CloseCapture returns playbackOpen_, which is still 1 after the failed open.
  EXPECT_EQ(manager_->CloseCapture(), 1) << "playback keeps its open flag";
  ASSERT_EQ(manager_->OpenCapture(0), 1);
  EXPECT_EQ(device_->LastCaptureIndex(), 0);
  EXPECT_EQ(device_->LastPlaybackIndex(), 2) << "the stored output index was kept";
  manager_->SetPlaybackSource(nullptr);
}

TEST_F(AudioDevManagerTest, CaptureMuteOnlyForValueOne) {
  RecordingSink sink;
  manager_->SetCaptureSink(&sink);
  manager_->SetSwitch(4, 0);
  ASSERT_EQ(manager_->OpenCapture(0), 1);
  struct Case {
    int mute;
    bool silent;
  };
  // Only exactly 1 mutes, and 2 behaves like 0. Three pumps per case leave a block captured after
  // the change in last.
  for (Case c : {Case{1, true}, Case{2, false}, Case{0, false}}) {
    EXPECT_EQ(manager_->SetCapMute(c.mute), 1);
    device_->Pump(3);
    bool silent = std::all_of(sink.last.begin(), sink.last.end(), [](short v) { return v == 0; });
    EXPECT_EQ(silent, c.silent) << c.mute;
  }
  manager_->SetCaptureSink(nullptr);
}

TEST_F(AudioDevManagerTest, BlocksWithoutSinkOrSourceAreDropped) {
  ASSERT_EQ(manager_->OpenCapture(0), 1);
  ASSERT_EQ(manager_->OpenPlayback(0), 1);
  device_->Pump(5);
  std::vector<int16_t> played = device_->PlayedSamples();
  // Without a playback source the played samples stay zero.
  EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](int16_t v) { return v == 0; }));
}

TEST_F(AudioDevManagerTest, VolumesUseTheMixerOrTheirFallbacks) {
  ASSERT_EQ(manager_->OpenPlayback(0), 1);
  // The virtual mixer's output volume reads 32767 right after opening.
  EXPECT_EQ(manager_->GetPlayVolume(), 32767);
  EXPECT_EQ(manager_->SetPlayVolume(65535), 1);
  EXPECT_EQ(manager_->GetPlayVolume(), 65535);
  manager_->SetCapVolume(777);
  EXPECT_EQ(manager_->GetCapVolume(), 777);

  VirtualSoundConfig bare;
  bare.pacing = VirtualSoundConfig::Pacing::kManual;
  // Without mixers, volume reads fall back to 30 and 3000 and SetPlayVolume returns 0, while
  // SetPlayMute still returns 1.
  bare.mixers = {};
  Build(bare);
  ASSERT_EQ(manager_->OpenCapture(0), 1);
  EXPECT_EQ(manager_->GetPlayVolume(), CAudioDevManager::kPlayVolumeFallback);
  EXPECT_EQ(manager_->GetCapVolume(), CAudioDevManager::kCapVolumeFallback);
  EXPECT_EQ(manager_->SetPlayVolume(100), 0);
  EXPECT_EQ(manager_->SetPlayMute(1), 1);

  std::string text;
  // The hook collects debugger output so the log line of the failed SetCapVolume can be found. The
  // previous hook and a null default log are restored before the check.
  auto previous = qv::os::SetDebugOutputHook([&](const std::string& s) { text += s; });
  CLog log(LOG_TO_DEBUGGER, nullptr, false);
  SetDefaultLog(&log);
  manager_->SetCapVolume(1234);
  SetDefaultLog(nullptr);
  qv::os::SetDebugOutputHook(previous);
  EXPECT_NE(text.find("SetCapVolume failed,volume:1234"), std::string::npos) << text;
}

TEST_F(AudioDevManagerTest, UnregisteringWaitsForARunningCaptureCall) {
  VirtualSoundConfig config;
  // Fast pacing delivers blocks without waiting, so a capture call arrives quickly.
  config.pacing = VirtualSoundConfig::Pacing::kFast;
  Build(config);
  struct BlockingSink : IAudioCaptureSink {
    qv::os::Event entered{true, false};
    qv::os::Event release{true, false};
    std::atomic<int> calls{0};
    void OnCaptureData(const short*, int) override {
      ++calls;
      entered.Set();
      // The capture thread is held inside the call until release is set.
      release.Wait();
    }
  } sink;
  manager_->SetCaptureSink(&sink);
  ASSERT_EQ(manager_->OpenCapture(0), 1);
  ASSERT_TRUE(sink.entered.Wait(5000));
  std::atomic<bool> returned{false};
  std::thread t([&] {
    manager_->SetCaptureSink(nullptr);
    returned = true;
  });
  // 50 ms gives SetCaptureSink time to return if it did not wait for the running call.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned) << "returned while the sink was running";
  sink.release.Set();
  t.join();
  const int calls = sink.calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Once unregistered, blocks are dropped, so the count does not grow.
  EXPECT_EQ(sink.calls, calls) << "called after unregistering";
  manager_->CloseCapture();
}

TEST_F(AudioDevManagerTest, RealTimeDevicesDeliverABlockEveryTenMilliseconds) {
  VirtualSoundConfig config;  // real-time pacing
  Build(config);
  RecordingSink sink;
  CountingSource source;
  manager_->SetCaptureSink(&sink);
  manager_->SetPlaybackSource(&source);
  ASSERT_EQ(manager_->OpenCapture(0), 1);
  ASSERT_EQ(manager_->OpenPlayback(0), 1);
  const int startSink = sink.calls, startSource = source.calls;
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int gotSink = sink.calls - startSink, gotSource = source.calls - startSource;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  manager_->CloseCapture();
  manager_->ClosePlayback();
  // At one block per 10 ms, about 300 ms gives about 30 blocks, within 5.
  EXPECT_NEAR(gotSink, ms / 10.0, 5.0);
  EXPECT_NEAR(gotSource, ms / 10.0, 5.0);
  const int afterSink = sink.calls, afterSource = source.calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(sink.calls, afterSink) << "closing stops capture";
  EXPECT_EQ(source.calls, afterSource) << "closing stops playback";
  for (int b : sink.sizes) EXPECT_EQ(b, 320);
  manager_->SetCaptureSink(nullptr);
  manager_->SetPlaybackSource(nullptr);
}

// The device count and name exports over the process kit, here a virtual device.
TEST(QvAudDevExports, DeviceNamesFollowTheLengthRules) {
  VirtualSoundConfig config;
  config.pacing = VirtualSoundConfig::Pacing::kManual;
  config.captureNames = {"Microphone"};  // 10 characters
  config.playbackNames = {"Speakers A", "Speakers B"};
  qv::sounddev::SetProcessSoundDevice(std::make_unique<VirtualSoundDevice>(config));
  EXPECT_EQ(GetCapDevCount(), 1);
  EXPECT_EQ(GetPlayDevCount(), 2);
  struct Case {
    bool capture;
    BYTE index;
    WORD bufLen;
    int result;
  };
  // Ten characters plus the terminating zero need bufLen 11, so 11 and 32 succeed while 10 and 5
  // fail. Capture index 1 and playback index 2 are at or past their counts.
  for (Case c : {Case{true, 0, 5, 0}, Case{true, 0, 32, 10}, Case{true, 0, 11, 10}, Case{true, 0, 10, 0},
                 Case{true, 1, 32, 0}, Case{false, 1, 32, 10}, Case{false, 2, 32, 0}}) {
    char buf[40];
    std::memset(buf, 'x', sizeof(buf));
    const int r = c.capture ? GetCapDevName(c.index, buf, c.bufLen) : GetPlayDevName(c.index, buf, c.bufLen);
    EXPECT_EQ(r, c.result) << c.capture << " " << int(c.index) << " " << c.bufLen;
    if (r) {
      // A successful copy ends with a zero at the returned length.
      EXPECT_EQ(std::strlen(buf), size_t(r));
    } else {
      // Every failure leaves the 'x' fill in place.
      EXPECT_EQ(buf[0], 'x') << "buffer untouched";
    }
  }
  // A null buffer gives 0.
  EXPECT_EQ(GetCapDevName(0, nullptr, 32), 0);
}

}  // namespace
