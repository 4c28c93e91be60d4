// Echo cancellation on the virtual room: far-end speech played with a 60 ms echo comes back
// in the capture; the canceller must take its energy down by at least 20 dB. In a room with
// several reflections, near-end speech talking over the echo must come through (a canceller
// that mutes the microphone fails), and after the echo path changes mid-call the canceller
// must find the new one.
#include <gtest/gtest.h>

#include <algorithm>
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

// A room with five reflections, and the same room after something moved: four others.
const std::vector<EchoTap> kRoom = {{12, 0.5f}, {31, -0.3f}, {58, 0.2f}, {95, 0.12f}, {140, -0.07f}};
const std::vector<EchoTap> kMovedRoom = {{20, 0.45f}, {44, 0.35f}, {77, -0.2f}, {120, 0.1f}};

// A voice kit with echo cancellation (noise suppression as given) on a manually pumped
// virtual room whose capture signal is `nearEnd` (48 kHz) and whose far end plays speech.
struct Room {
  FarEnd farEnd;
  VirtualSoundDevice* dev = nullptr;
  std::unique_ptr<VoiceKit> kit;

  Room(std::vector<int16_t> nearEnd, const std::vector<EchoTap>& path, int noiseSwitch) {
    VirtualSoundConfig config;
    config.pacing = VirtualSoundConfig::Pacing::kManual;
    config.captureSignal = std::move(nearEnd);
    config.loopCapture = false;
    config.echoPath = path;
    config.keepPlayed = 48000 * 60;
    auto device = std::make_unique<VirtualSoundDevice>(config);
    dev = device.get();
    kit = std::make_unique<VoiceKit>(std::move(device));
    kit->Initialise(4, 0, &FarEnd::OnCapture, &FarEnd::OnPlayback, &farEnd);
    kit->ConfigureSwitches(noiseSwitch, 0, 1, 1);
    kit->SelectDevices(0, 0, 16000);
    EXPECT_EQ(kit->Start(), 1);
  }
  ~Room() { kit->Stop(); }
};

std::vector<int16_t> Decimate3(const std::vector<int16_t>& in, size_t from, size_t count) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t k = 3 * (from + i);
    out[i] = k + 2 < in.size() ? int16_t((in[k] + in[k + 1] + in[k + 2]) / 3) : 0;
  }
  return out;
}

struct Comparison {
  double levelDb = 0;  // processed against clean near end
  double correlation = 0;
  double lagMs = 0;
};

// The processed capture against the clean near end over [from, from + count) samples at
// 16 kHz, at the best lag from 0 to 30 ms (the preprocessor delays by 10 ms).
Comparison CompareNearEnd(const std::vector<int16_t>& out, const std::vector<int16_t>& clean, size_t from, size_t count) {
  Comparison best;
  best.correlation = -2;
  for (int lag = 0; lag <= 16 * 30; ++lag) {
    double dot = 0, eo = 0, ec = 0;
    for (size_t i = from; i < from + count; ++i) {
      const double o = out[i + size_t(lag)], c = clean[i];
      dot += o * c, eo += o * o, ec += c * c;
    }
    const double corr = dot / std::sqrt(std::max(eo * ec, 1.0));
    if (corr > best.correlation) best = Comparison{10 * std::log10(std::max(eo, 1.0) / std::max(ec, 1.0)), corr, lag / 16.0};
  }
  return best;
}

// Double talk: the canceller converges on 8 s of far-end speech, then near-end speech at the
// echo's level talks over it for 6 s. The near end must survive: level within 2 dB of the clean
// near end and correlation above 0.85 (a canceller that mutes or clips the near end fails).
TEST(VoiceKitEcho, NearEndSpeechSurvivesDoubleTalk) {
  for (int noise : {0, 1}) {
    SCOPED_TRACE(noise);
    const int converge = 8, talk = 6;
    std::vector<int16_t> nearEnd(size_t(converge) * kDeviceRate, 0);
    // Another talker: a higher voice.
    const std::vector<int16_t> voice = testsig::SpeechLike(kDeviceRate, talk, 5200.0, 99, 230.0);
    nearEnd.insert(nearEnd.end(), voice.begin(), voice.end());
    Room room(nearEnd, kRoom, noise);
    room.dev->Pump((converge + talk) * 100);
    const std::vector<int16_t> mic = room.dev->CapturedSamples();
    const std::vector<int16_t>& out = room.farEnd.out;
    const std::vector<int16_t> clean = Decimate3(nearEnd, 0, out.size());
    // The echo alone, just before the near end starts, against the near end alone.
    const double echoLevel = testsig::MeanSquare(mic.data() + (converge - 2) * kDeviceRate, 2 * kDeviceRate);
    const double nearLevel = testsig::MeanSquare(voice.data(), voice.size());
    const size_t from = size_t(converge + 1) * 16000, count = size_t(talk - 2) * 16000;
    const Comparison c = CompareNearEnd(out, clean, from, count);
    std::printf("[ double talk ] noise suppression %d: echo/near-end %.1f dB, near end after the canceller %+.2f dB, "
                "correlation %.3f at %.1f ms\n",
                noise, 10 * std::log10(echoLevel / nearLevel), c.levelDb, c.correlation, c.lagMs);
    EXPECT_NEAR(10 * std::log10(echoLevel / nearLevel), 0.0, 3.0) << "echo and near end at about equal levels";
    EXPECT_NEAR(c.levelDb, 0.0, 2.0);
    EXPECT_GT(c.correlation, 0.85);
  }
}

// The echo path changes mid-call: after converging on one room the canceller must take the
// echo of the new room down by more than 10 dB again within 6 s.
TEST(VoiceKitEcho, NewEchoPathIsFoundWithinSixSeconds) {
  Room room(std::vector<int16_t>{}, kRoom, 1);
  const int converge = 10, after = 10;
  room.dev->Pump(converge * 100);
  room.dev->SetEchoPath(kMovedRoom);
  room.dev->Pump(after * 100);
  const std::vector<int16_t> mic = room.dev->CapturedSamples();
  const std::vector<int16_t>& out = room.farEnd.out;
  // Echo reduction in half-second windows after the change.
  std::vector<double> erle;
  for (int w = 0; w < 2 * after; ++w) {
    const size_t micFrom = size_t(2 * converge + w) * kDeviceRate / 2, outFrom = size_t(2 * converge + w) * 8000;
    const double m = testsig::MeanSquare(mic.data() + micFrom, kDeviceRate / 2);
    const double o = testsig::MeanSquare(out.data() + outFrom, 8000);
    erle.push_back(10 * std::log10(std::max(m, 1.0) / std::max(o, 1.0)));
  }
  const double before = [&] {
    const double m = testsig::MeanSquare(mic.data() + size_t(converge - 1) * kDeviceRate, kDeviceRate);
    const double o = testsig::MeanSquare(out.data() + size_t(converge - 1) * 16000, 16000);
    return 10 * std::log10(std::max(m, 1.0) / std::max(o, 1.0));
  }();
  // The first window from which the reduction stays above 10 dB.
  int back = int(erle.size());
  for (int w = int(erle.size()) - 1; w >= 0 && erle[size_t(w)] > 10.0; --w) back = w;
  std::printf("[ echo path change ] reduction %.1f dB before; after the change:", before);
  for (double e : erle) std::printf(" %.1f", e);
  std::printf(" dB (half seconds); above 10 dB again after %.1f s\n", back / 2.0);
  EXPECT_GT(before, 10.0);
  EXPECT_LT(erle[0], before) << "the change is felt";
  EXPECT_LE(back, 12) << "back above 10 dB within 6 s";
}

}  // namespace
}  // namespace qv::sounddev
