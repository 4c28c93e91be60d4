// Echo cancellation on the virtual room: far-end speech played with a 60 ms echo comes back
// in the capture; the canceller must take its energy down by at least 20 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "outside/sounddev/tests/test_signals.h"
#include "outside/sounddev/virtual_sound_device.h"
#include "outside/sounddev/voice_kit.h"

namespace qv::sounddev {
namespace {

struct FarEnd {
  std::vector<int16_t> speech = testsig::SpeechLike(16000, 10.0, 9000.0);
  size_t pos = 0;
  std::vector<int16_t> out;  // processed capture, 16 kHz

  static void OnCapture(void* user, const short* pcm, int* bytes) {
    auto* self = static_cast<FarEnd*>(user);
    self->out.insert(self->out.end(), pcm, pcm + *bytes / 2);
  }
  static void OnPlayback(void* user, short* buffer, int* length) {
    auto* self = static_cast<FarEnd*>(user);
    for (int i = 0; i < 160; ++i) buffer[i] = self->speech[(self->pos++) % self->speech.size()];
    *length = 320;
  }
};

// Echo return loss enhancement over the last 3 seconds: echo at the microphone against what
// is left of it after processing.
double MeasureErle(int echoSwitch, int noiseSwitch) {
  VirtualSoundConfig config;
  config.pacing = VirtualSoundConfig::Pacing::kManual;
  config.echoDelayMs = 60;
  config.echoGain = 0.6f;
  auto device = std::make_unique<VirtualSoundDevice>(config);
  VirtualSoundDevice* dev = device.get();
  VoiceKit kit(std::move(device));
  FarEnd farEnd;
  kit.Initialise(4, 0, &FarEnd::OnCapture, &FarEnd::OnPlayback, &farEnd);
  kit.ConfigureSwitches(noiseSwitch, 0, echoSwitch, 1);
  kit.SelectDevices(0, 0, 16000);
  EXPECT_EQ(kit.Start(), 1);
  const int periods = 1000;  // 10 s
  dev->Pump(periods);
  kit.Stop();
  std::vector<int16_t> mic = dev->CapturedSamples();
  const size_t lastMic = 3 * kDeviceRate, lastOut = 3 * 16000;
  const double micEnergy = testsig::MeanSquare(mic.data() + mic.size() - lastMic, lastMic);
  const double outEnergy = testsig::MeanSquare(farEnd.out.data() + farEnd.out.size() - lastOut, lastOut);
  EXPECT_GT(micEnergy, 1000.0 * 1000.0) << "the echo reaches the microphone";
  return 10.0 * std::log10(micEnergy / std::max(outEnergy, 1.0));
}

TEST(VoiceKitEcho, CancellationRemovesAtLeastTwentyDecibelsOfEcho) {
  const double on = MeasureErle(1, 1);
  EXPECT_GE(on, 20.0);
  const double onWithoutNoiseSuppression = MeasureErle(1, 0);
  EXPECT_GE(onWithoutNoiseSuppression, 20.0);
  std::printf("ERLE with cancellation: %.1f dB (%.1f dB without noise suppression)\n", on, onWithoutNoiseSuppression);
}

TEST(VoiceKitEcho, WithoutCancellationTheEchoStays) {
  const double noiseOnly = MeasureErle(0, 1);
  const double nothing = MeasureErle(0, 0);
  EXPECT_LT(noiseOnly, 20.0);
  EXPECT_LT(nothing, 3.0);
  std::printf("ERLE without cancellation: %.1f dB (noise suppression on), %.1f dB (off)\n", noiseOnly, nothing);
}

}  // namespace
}  // namespace qv::sounddev
