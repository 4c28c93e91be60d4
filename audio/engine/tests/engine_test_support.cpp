/*
 * Shared helpers for the engine tests, built on a process-wide virtual sound device and fake
 * mixers that are created on the first call to Device() or Mixers(). VoiceFrame produces
 * deterministic 16-kHz voice frames. Send drives one engine with these frames and keeps every
 * packet it emits as a Datagram. Receive feeds such datagrams to another engine as remote stream
 * 1, dropping those it is told to and pulling playback after each one. Correlate compares the
 * played samples with the reference to measure the delay between them.
 */
#include "engine_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "outside/sounddev/voice_kit.h"
#include "testing/temp_dir.h"

namespace enginetest {

namespace {

// Generates 48-kHz voice-like audio: 12 harmonics at 1/h amplitude, with the pitch swinging
// between 100 and 180 Hz. A 2.5-Hz half-wave envelope silences half of each 0.4-s cycle. The peak
// stays under 6000 × 3.1 ≈ 18600, inside int16.
std::vector<int16_t> SyntheticVoice48k(int seconds) {
  std::vector<int16_t> v(size_t(seconds) * 48000);
  for (size_t i = 0; i < v.size(); ++i) {
    const double t = double(i) / 48000.0;
    const double pitch = 140 + 40 * std::sin(2 * M_PI * 0.7 * t);
    double s = 0;
    for (int h = 1; h <= 12; ++h) s += std::sin(2 * M_PI * pitch * h * t) / h;
    const double syllable = std::max(0.0, std::sin(2 * M_PI * 2.5 * t));
    v[i] = int16_t(6000 * syllable * s);
  }
  return v;
}

// The device is paced by hand. It captures speech rendered by espeak-ng when that command
// succeeds, and otherwise 6 s of SyntheticVoice48k. The device is handed to SetProcessSoundDevice,
// and the raw pointer returned here is a non-owning view of it.
qv::sounddev::VirtualSoundDevice* MakeDevice() {
  qv::sounddev::VirtualSoundConfig config;
  config.pacing = qv::sounddev::VirtualSoundConfig::Pacing::kManual;
  // The directory is static so the wav file stays on disk for the life of the process.
  static qv::testing::TempDir dir;
  const std::string wav = dir.File("speech.wav");
  const std::string cmd = "espeak-ng -s 150 -w '" + wav +
                          "' 'The quick brown fox jumps over the lazy dog. Seven sailors sang softly "
                          "while the harbour lights were burning.' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) == 0)
    config.captureWav = wav;
  else
    config.captureSignal = SyntheticVoice48k(6);
  // Keeps up to 120 s of played audio at 48 kHz.
  config.keepPlayed = 48000 * 120;
  auto device = std::make_unique<qv::sounddev::VirtualSoundDevice>(config);
  qv::sounddev::VirtualSoundDevice* raw = device.get();
  qv::sounddev::SetProcessSoundDevice(std::move(device));
  return raw;
}

}  // namespace

qv::sounddev::VirtualSoundDevice& Device() {
  static qv::sounddev::VirtualSoundDevice* device = MakeDevice();
  return *device;
}

qv::sounddev::FakeMixerSystem& Mixers() {
  static qv::sounddev::FakeMixerSystem mixers({qv::sounddev::FakeMixerLayout::Standard()});
  return mixers;
}

// Averages each group of three samples, turning 48 kHz into 16 kHz. A trailing one or two samples
// are dropped; the sum of three int16 values fits in an int.
std::vector<short> Decimate3(const std::vector<int16_t>& in) {
  std::vector<short> out(in.size() / 3);
  for (size_t i = 0; i < out.size(); ++i) out[i] = short((in[3 * i] + in[3 * i + 1] + in[3 * i + 2]) / 3);
  return out;
}

Match Correlate(const std::vector<short>& ref, const std::vector<short>& out, int maxLagMs) {
  // A window is 5120 samples, 320 ms at 16 samples per ms.
  const int win = 16000 * 320 / 1000;  // 320-ms windows
  const int step = 16 * 5;             // lags in 5-ms steps, then refined
  const int maxLag = 16 * maxLagMs;
  Match m;
  std::vector<double> lags;
  double sum = 0;
  // Windows start at maxLag, so start + i - lag never falls below 0 for any tried lag.
  for (int start = maxLag; start + win <= int(out.size()); start += win) {
    double eo = 0;
    for (int i = 0; i < win; ++i) eo += double(out[size_t(start + i)]) * out[size_t(start + i)];
    double er = 0;
    for (int i = 0; i < win && start + i < int(ref.size()); ++i)
      er += double(ref[size_t(start + i)]) * ref[size_t(start + i)];
    // Windows whose mean reference power is below 200² count as silence and are skipped, so pauses
    // do not add noisy lags.
    if (er / win < 200.0 * 200.0) continue;  // a pause in the speech
    auto corr = [&](int lag) {
      double dot = 0, e = 0;
      for (int i = 0; i < win; ++i) {
        const int r = start + i - lag;
        if (r < 0 || r >= int(ref.size())) continue;
        dot += double(out[size_t(start + i)]) * ref[size_t(r)];
        e += double(ref[size_t(r)]) * ref[size_t(r)];
      }
      // This is normalized cross-correlation in the range -1 to 1. A window with zero energy on
      // either side scores 0.
      return (e > 0 && eo > 0) ? dot / std::sqrt(e * eo) : 0.0;
    };
    double best = -1;
    int bestLag = 0;
    // With maxLagMs 1000, the coarse pass tries 201 lags from 0 to 16000 in steps of 80 samples.
    for (int lag = 0; lag <= maxLag; lag += step) {
      const double c = corr(lag);
      if (c > best) best = c, bestLag = lag;
    }
    for (int fine : {8, 1}) {  // refine around the best lag: 8 samples, then 1
      const int centre = bestLag;
      // The best lag is refined in two passes: 8-sample steps within ±80 samples, then 1-sample
      // steps within ±10.
      for (int lag = std::max(0, centre - 10 * fine); lag <= centre + 10 * fine; lag += fine) {
        const double c = corr(lag);
        if (c > best) best = c, bestLag = lag;
      }
    }
    sum += best;
    lags.push_back(bestLag / 16.0);
    ++m.windows;
  }
  if (m.windows) {
    m.correlation = sum / m.windows;
    std::sort(lags.begin(), lags.end());
    // The median of the per-window delays, in ms. With an even count this is the upper of the two
    // middle values.
    m.delayMs = lags[lags.size() / 2];
  }
  return m;
}

std::vector<short> VoiceFrame(int index) {
  std::vector<short> v(320);
  for (int i = 0; i < 320; ++i) {
    const double t = (double(index) * 320 + i) / 16000.0;
    // Pitch 150 Hz +- 30 Hz at 0.7 Hz: the phase is its integral, so long signals stay voice.
    const double phase = 2 * M_PI * (150 * t - 30 / (2 * M_PI * 0.7) * std::cos(2 * M_PI * 0.7 * t));
    double s = 0;
    for (int h = 1; h <= 10; ++h) s += std::sin(phase * h) / h;
    v[size_t(i)] = short(5000 * (0.55 + 0.45 * std::sin(2 * M_PI * 2.5 * t)) * s);
  }
  return v;
}

namespace {

// Copies both the info and the payload, so the datagram keeps its bytes after the callback
// returns.
int Collect(void* user, AUDIO_FRAME_INFO* p) {
  auto* out = static_cast<std::vector<Datagram>*>(user);
  Datagram d;
  d.info = *p;
  d.bytes.assign(p->pData, p->pData + p->nDataLen);
  out->push_back(std::move(d));
  return 0;
}

}  // namespace

std::vector<Datagram> Send(CAudioInstance& a, int frames, int firstFrame) {
  Device();  // the virtual device, paced by the test: it delivers nothing by itself
  std::vector<Datagram> out;
  // The virtual device is paced by hand, so only the frames fed below reach the engine.
  a.OpenCapture(0, &out, &Collect);  // stores the callback; the test feeds the frames itself
  int on = 1;
  a.SetParam(AUDIO_PARAM_SEND, &on);
  for (int f = 0; f < frames; ++f) {
    std::vector<short> pcm = VoiceFrame(firstFrame + f);
    a.HandleCapAudioData(pcm.data(), 640);
  }
  a.CloseCapture();
  // Opening again with a null callback and closing leaves the engine with no packet callback
  // stored.
  a.OpenCapture(0, nullptr, nullptr);
  a.CloseCapture();
  return out;
}

void Receive(CAudioInstance& b, const std::vector<Datagram>& datagrams, const std::function<bool(int)>& drop,
             int pullPerDatagram, std::vector<short>* played) {
  std::vector<short> frame(320);
  for (size_t i = 0; i < datagrams.size(); ++i) {
    if (!drop(int(i))) {
      // The sent info is reused with bLocal cleared and stream 1, and pData points at the stored
      // copy.
      AUDIO_FRAME_INFO r = datagrams[i].info;
      r.bLocal = 0;
      r.nStreamID = 1;
      r.pData = const_cast<uint8_t*>(datagrams[i].bytes.data());
      b.InputPacket(&r);
    }
    // Playback is pulled even for dropped datagrams, so played audio advances at a fixed rate.
    // With pullPerDatagram 2, each datagram accounts for two 640-byte frames.
    for (int k = 0; k < pullPerDatagram; ++k) {
      b.FillPlayback(frame.data(), 640);
      if (played) played->insert(played->end(), frame.begin(), frame.end());
    }
  }
}

}  // namespace enginetest
