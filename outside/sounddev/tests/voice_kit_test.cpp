/*
 * Tests VoiceKit over a manually pumped virtual sound device. The fixture hands the kit a
 * VirtualSoundDevice, keeps a raw pointer to it, and registers KitClient's static callbacks with
 * the client as user data. Each test selects devices, starts the kit, pumps periods and stops it.
 * The assertions then read the client's recorded blocks, the device's played samples or the fake
 * mixers' control values. Tests that need another capture signal call Build again, which replaces
 * the kit and its device.
 */
#include "outside/sounddev/voice_kit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "outside/sounddev/tests/test_signals.h"
#include "outside/sounddev/virtual_sound_device.h"

namespace qv::sounddev {
namespace {

// The kit's client: records capture blocks and plays a signal block by block.
struct KitClient {
  // One copy per capture callback, holding bytes / 2 samples.
  std::vector<std::vector<short>> blocks;
  std::vector<int> byteCounts;
  std::vector<int16_t> toPlay;  // at the client's rate
  size_t playPos = 0;
  int playCalls = 0;
  // The length the kit offered on entry, before this client overwrites it.
  int lastEntryLength = 0;
  bool touchPlayback = true;

  // Static so it fits the kit's plain callback type; user is the KitClient given to Initialise.
  static void OnCapture(void* user, const short* pcm, int* bytes) {
    auto* self = static_cast<KitClient*>(user);
    self->byteCounts.push_back(*bytes);
    self->blocks.emplace_back(pcm, pcm + *bytes / 2);
  }
  static void OnPlayback(void* user, short* buffer, int* length) {
    auto* self = static_cast<KitClient*>(user);
    ++self->playCalls;
    self->lastEntryLength = *length;
    // With touchPlayback false, both the buffer and its length stay as the kit left them.
    if (!self->touchPlayback) return;
    // 160 samples is one 10 ms block at 16 kHz; past the end of toPlay, zeros are written, and 320
    // bytes is reported back.
    for (int i = 0; i < 160; ++i) buffer[i] = self->playPos < self->toPlay.size() ? self->toPlay[self->playPos++] : 0;
    *length = 320;
  }
};

class VoiceKitTest : public ::testing::Test {
 protected:
  void Build(VirtualSoundConfig config) {
    config.pacing = VirtualSoundConfig::Pacing::kManual;
    auto device = std::make_unique<VirtualSoundDevice>(std::move(config));
    // Raw pointer for Pump and inspection; it stays valid while kit_ owns the device.
    device_ = device.get();
    kit_ = std::make_unique<VoiceKit>(std::move(device));
    // A history of 4 is within the accepted 0 to 12; Initialise does not use the second argument.
    ASSERT_EQ(kit_->Initialise(4, 0, &KitClient::OnCapture, &KitClient::OnPlayback, &client_), 1);
  }
  void SetUp() override { Build(VirtualSoundConfig{}); }

  KitClient client_;
  VirtualSoundDevice* device_ = nullptr;
  std::unique_ptr<VoiceKit> kit_;
};

TEST_F(VoiceKitTest, BlockSizeFollowsTheRate) {
  struct Case {
    int rate;
    int bytes;
  };
  for (Case c : {Case{16000, 320}, Case{8000, 160}}) {
    // Reset between cases; the kit still points at client_, whose address does not change.
    client_ = KitClient{};
    EXPECT_EQ(kit_->SetSampleRate(c.rate), 1);
    // This call and SetSampleRate store the same rate; the kit reads it when Start builds the
    // processor.
    kit_->SelectDevices(0, 0, c.rate);
    ASSERT_EQ(kit_->Start(), 1);
    device_->Pump(5);
    EXPECT_EQ(kit_->Stop(), 1);
    ASSERT_EQ(client_.byteCounts.size(), 5u) << c.rate;
    // One 10 ms block: 160 samples (320 bytes) at 16 kHz, 80 samples (160 bytes) at 8 kHz.
    for (int b : client_.byteCounts) EXPECT_EQ(b, c.bytes);
    EXPECT_EQ(client_.playCalls, 5);
    // The kit offers its full buffer size on every call, whatever length the client returned
    // before.
    EXPECT_EQ(client_.lastEntryLength, VoiceKit::kBufferBytes);
  }
  // Only 8000 and 16000 are accepted; a kit that is already stopped returns 0 from Stop.
  EXPECT_EQ(kit_->SetSampleRate(44100), 0);
  EXPECT_EQ(kit_->Stop(), 0);
}

TEST_F(VoiceKitTest, CaptureSignalSurvivesTheRoundTripWithProcessingOff) {
  VirtualSoundConfig config;
  config.captureSignal = testsig::Tone(kDeviceRate, 1.0, 440.0, 8000.0);
  Build(config);
  // All four switches at zero turn processing off, so the 48 kHz tone reaches the client only
  // converted to 16 kHz.
  kit_->ConfigureSwitches(0, 0, 0, 0);
  kit_->SelectDevices(0, 0, 16000);
  ASSERT_EQ(kit_->Start(), 1);
  device_->Pump(20);
  kit_->Stop();
  const std::vector<short>& last = client_.blocks.back();
  // The last of 20 blocks is measured; a sine of amplitude 8000 has mean square 3.2e7, checked
  // within 6.4e6.
  EXPECT_NEAR(testsig::MeanSquare(last.data(), last.size()), 8000.0 * 8000.0 / 2, 8000.0 * 8000.0 / 10);
}

TEST_F(VoiceKitTest, OnlyMuteValueOneSilences) {
  VirtualSoundConfig config;
  config.captureSignal = testsig::Tone(kDeviceRate, 1.0, 440.0, 8000.0);
  Build(config);
  kit_->ConfigureSwitches(0, 0, 0, 0);
  client_.toPlay = testsig::Tone(16000, 1.0, 440.0, 8000.0);
  struct Case {
    int mute;
    bool silent;
  };
  // Only 1 mutes; 2 is treated as not muted, like 0.
  for (Case c : {Case{1, true}, Case{2, false}, Case{0, false}}) {
    client_.blocks.clear();
    kit_->SetCaptureMute(c.mute);
    kit_->SetPlaybackMute(c.mute);
    ASSERT_EQ(kit_->Start(), 1);
    device_->Pump(10);
    kit_->Stop();
    const std::vector<short>& last = client_.blocks.back();
    std::vector<int16_t> played = device_->PlayedSamples();
    const double capEnergy = testsig::MeanSquare(last.data(), last.size());
    // The last 480 played samples, at the device's 48 kHz.
    const double playEnergy = testsig::MeanSquare(played.data() + played.size() - 480, 480);
    EXPECT_EQ(capEnergy == 0.0, c.silent) << c.mute;
    EXPECT_EQ(playEnergy == 0.0, c.silent) << c.mute;
  }
}

TEST_F(VoiceKitTest, UntouchedPlaybackBufferPlaysSilence) {
  // The kit clears its buffer before the callback, so even with the default switches the device
  // plays exact zeros.
  client_.touchPlayback = false;
  ASSERT_EQ(kit_->Start(), 1);
  device_->Pump(5);
  kit_->Stop();
  std::vector<int16_t> played = device_->PlayedSamples();
  EXPECT_EQ(testsig::MeanSquare(played.data(), played.size()), 0.0);
}

TEST_F(VoiceKitTest, VolumesGoThroughTheSelectedMixers) {
  int v = 0;
  EXPECT_FALSE(kit_->GetPlaybackVolume(&v)) << "no mixer before SelectDevices";
  EXPECT_EQ(kit_->SelectDevices(0, 0, 16000), 1);
  ASSERT_TRUE(kit_->GetPlaybackVolume(&v));
  // The starting playback value of the fake standard mixer layout.
  EXPECT_EQ(v, 32767);
  EXPECT_TRUE(kit_->SetPlaybackVolume(1000));
  {
    auto lock = device_->FakeMixers().Lock();
    // SetVolume writes the value to each channel of the control, two here.
    EXPECT_EQ(device_->FakeMixers().Control(0, 101)->values, (std::vector<int32_t>{1000, 1000}));
  }
  ASSERT_TRUE(kit_->GetCaptureVolume(&v));
  EXPECT_EQ(v, 40000) << "the microphone line";
  EXPECT_TRUE(kit_->SetCaptureVolume(123));
  ASSERT_TRUE(kit_->GetCaptureVolume(&v));
  EXPECT_EQ(v, 123);
  {
    auto lock = device_->FakeMixers().Lock();
    // Writes to the microphone control now fail, and SetCaptureVolume reports that failure.
    device_->FakeMixers().Control(0, 301)->failWrites = true;
  }
  EXPECT_FALSE(kit_->SetCaptureVolume(5));
  // Selecting reopens both mixers: input 3 has no layout, so the capture volume fails while output
  // 0 still works.
  EXPECT_EQ(kit_->SelectDevices(3, 0, 16000), 0) << "no mixer for device 3";
  EXPECT_FALSE(kit_->GetCaptureVolume(&v));
  EXPECT_TRUE(kit_->GetPlaybackVolume(&v));
}

TEST_F(VoiceKitTest, LevelTwoSteersAQuietMicrophoneUp) {
  struct Case {
    int level;
    bool raised;
  };
  for (Case c : {Case{2, true}, Case{3, true}, Case{1, false}}) {
    VirtualSoundConfig config;
    // Speech at amplitude 600 is quiet, so each steering decision is expected to raise the volume
    // above its starting 40000.
    config.captureSignal = testsig::SpeechLike(kDeviceRate, 1.0, 600.0);
    Build(config);
    // The fourth switch is the level; steering runs only at level 2 or above.
    kit_->ConfigureSwitches(0, 0, 0, c.level);
    kit_->SelectDevices(0, 0, 16000);
    ASSERT_EQ(kit_->Start(), 1);
    // Three full steering windows, so three decisions.
    device_->Pump(VoiceKit::kSteerPeriodBlocks * 3);
    kit_->Stop();
    int v = 0;
    ASSERT_TRUE(kit_->GetCaptureVolume(&v));
    EXPECT_EQ(v > 40000, c.raised) << c.level << " volume " << v;
  }
}

TEST_F(VoiceKitTest, ShutdownStopsARunningKit) {
  ASSERT_EQ(kit_->Start(), 1);
  // A second Start is refused while the kit is running.
  EXPECT_EQ(kit_->Start(), 0);
  // Shutdown waits briefly for the kit to stop on its own, then stops both the kit and the device.
  kit_->Shutdown();
  EXPECT_FALSE(kit_->Running());
  EXPECT_FALSE(device_->Running());
}

TEST(AlsaSoundDevice, WithoutSoundCardsReportsNoDevicesAndDoesNotStart) {
  auto device = CreateAlsaSoundDevice();
  // The checks hold only on a machine without sound cards; anywhere else the test is skipped.
  if (device->CaptureDeviceCount() > 0 || device->PlaybackDeviceCount() > 0) GTEST_SKIP() << "machine has a sound card";
  std::string name;
  EXPECT_FALSE(device->CaptureDeviceName(0, &name));
  struct Nobody : ISoundDeviceClient {
    void OnDeviceCapture(const int16_t*, int) override {}
    void OnDevicePlayback(int16_t*, int) override {}
  } client;
  EXPECT_FALSE(device->Start(0, 0, &client));
  std::unique_ptr<IMixer> mixer;
  // No mixer can be opened, and none is counted.
  EXPECT_NE(device->Mixers().Open(0, true, &mixer), kMixerOk);
  EXPECT_EQ(device->Mixers().DeviceCount(), 0);
  // Stop is called without any successful Start.
  device->Stop();
}

}  // namespace
}  // namespace qv::sounddev
