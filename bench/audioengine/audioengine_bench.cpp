// One audio engine per 20-ms frame: capturing and sending one stream (Opus voice, FEC mode as
// the argument) while receiving 16 streams of the same kind, decoding and mixing them for
// playback. Reported as a share of the 20-ms real-time budget and of one core's CPU time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include "audio/engine/audio_instance.h"
#include "outside/sounddev/fake_mixer.h"
#include "outside/sounddev/virtual_sound_device.h"
#include "outside/sounddev/voice_kit.h"

namespace {

constexpr int kStreams = 16;
constexpr int kFrames = 500;  // 10 s of sound per stream, replayed

std::vector<short> Voice(int frames, double pitch) {
  std::vector<short> v(size_t(frames) * 320);
  for (size_t i = 0; i < v.size(); ++i) {
    double t = double(i) / 16000.0, s = 0;
    for (int h = 1; h <= 10; ++h) s += std::sin(2 * M_PI * pitch * h * t) / h;
    v[i] = short(4000 * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) * s);
  }
  return v;
}

// The packets one sender makes of kFrames frames, by frame (empty where the frame waits for
// its partner in a block).
std::vector<std::vector<uint8_t>> SenderPackets(int fec, double pitch) {
  CAudioProcesser stage;
  stage.SetCodec(AUDIO_CODEC_OPUS_VOICE);
  stage.EnableFEC(fec);
  const std::vector<short> pcm = Voice(kFrames, pitch);
  std::vector<std::vector<uint8_t>> packets(kFrames);
  std::vector<uint8_t> room(1960);
  for (int f = 0; f < kFrames; ++f) {
    AUDIO_FRAME_INFO in{1, 0, 1, 0, f, 0, 640, reinterpret_cast<uint8_t*>(const_cast<short*>(&pcm[size_t(f) * 320]))};
    AUDIO_FRAME_INFO out{1, 0, 0, 0, 0, 0, 1896, &room[64]};
    stage.Process(&in, &out);
    packets[size_t(f)].assign(out.pData, out.pData + out.nDataLen);
  }
  return packets;
}

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

int Discard(void*, AUDIO_FRAME_INFO* p) {
  benchmark::DoNotOptimize(p->nDataLen);
  return 0;
}

void BM_Engine_Send1_Mix16(benchmark::State& state) {
  static bool deviceSet = [] {
    qv::sounddev::VirtualSoundConfig config;
    config.pacing = qv::sounddev::VirtualSoundConfig::Pacing::kManual;
    qv::sounddev::SetProcessSoundDevice(std::make_unique<qv::sounddev::VirtualSoundDevice>(config));
    return true;
  }();
  benchmark::DoNotOptimize(deviceSet);
  const int fec = int(state.range(0));
  qv::sounddev::FakeMixerSystem mixers({qv::sounddev::FakeMixerLayout::Standard()});
  CAudioInstance engine(&mixers);
  int v = AUDIO_CODEC_OPUS_VOICE;
  engine.SetParam(AUDIO_PARAM_CODEC_TYPE, &v);
  engine.SetParam(AUDIO_PARAM_FEC_TYPE, &fec);
  v = 1;
  engine.SetParam(AUDIO_PARAM_SEND, &v);
  engine.OpenCapture(0, nullptr, &Discard);  // stores the packet callback
  engine.CloseCapture();                     // the benchmark drives the engine itself

  std::vector<std::vector<std::vector<uint8_t>>> incoming;
  for (int s = 1; s <= kStreams; ++s) {
    engine.AddStream(s);
    incoming.push_back(SenderPackets(fec, 120.0 + 7 * s));
  }
  const std::vector<short> mic = Voice(kFrames, 200);
  std::vector<short> frame(320), play(320);
  int f = 0;
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = CpuSeconds();
  for (auto _ : state) {
    const int i = f % kFrames;
    std::copy(mic.begin() + i * 320, mic.begin() + (i + 1) * 320, frame.begin());
    engine.HandleCapAudioData(frame.data(), 640);
    for (int s = 0; s < kStreams; ++s) {
      std::vector<uint8_t>& p = incoming[size_t(s)][size_t(i)];
      if (p.empty()) continue;
      AUDIO_FRAME_INFO r{0, s + 1, AUDIO_CODEC_OPUS_VOICE, fec, f, 0, int(p.size()), p.data()};
      engine.InputPacket(&r);
    }
    engine.FillPlayback(play.data(), 640);
    benchmark::DoNotOptimize(play[0]);
    ++f;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double budget = double(state.iterations()) * 0.020;
  state.counters["pct_of_20ms"] = 100.0 * wall / budget;
  state.counters["pct_of_core"] = 100.0 * (CpuSeconds() - cpu0) / budget;
}
BENCHMARK(BM_Engine_Send1_Mix16)->Arg(0)->Arg(1)->ArgName("fec_mode")->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
