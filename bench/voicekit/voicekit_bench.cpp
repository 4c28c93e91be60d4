// The voice kit's processing cost per 10-ms block (capture: 48 kHz to 16 kHz, echo
// cancellation with a 200 ms tail, noise suppression, gain; playback: back to 48 kHz), shown
// as a share of the 10-ms real-time budget ("budget_pct": percent of one core).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "outside/sounddev/sound_device.h"
#include "outside/sounddev/voice_processor.h"

namespace {

using qv::sounddev::kDevicePeriod;
using qv::sounddev::VoiceProcessor;
using qv::sounddev::VoiceSwitches;

std::vector<int16_t> Voice(int samples, int rate) {
  std::vector<int16_t> v(size_t(samples), 0);
  for (int i = 0; i < samples; ++i) {
    const double t = double(i) / rate;
    v[size_t(i)] = int16_t(6000 * std::sin(2 * M_PI * 150 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)) +
                           2000 * std::sin(2 * M_PI * 1170 * t));
  }
  return v;
}

void RunBlocks(benchmark::State& state, int rate, VoiceSwitches switches) {
  VoiceProcessor processor(rate);
  processor.SetSwitches(switches);
  const int block = rate / 100;
  const std::vector<int16_t> far = Voice(rate, rate);             // one second at the client rate
  const std::vector<int16_t> mic = Voice(48000, 48000);           // one second at the device rate
  std::vector<int16_t> period(kDevicePeriod);
  std::vector<int16_t> out(static_cast<size_t>(block));
  size_t n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const size_t k = n++ % 100;
    processor.ProcessPlayback(far.data() + k * size_t(block), period.data());
    processor.ProcessCapture(mic.data() + k * kDevicePeriod, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["budget_pct"] = 100.0 * seconds / (double(state.iterations()) * 0.010);
}

void BM_EchoNoiseResample16k(benchmark::State& state) { RunBlocks(state, 16000, VoiceSwitches{1, 0, 1, 1}); }
BENCHMARK(BM_EchoNoiseResample16k);

void BM_EchoNoiseResample8k(benchmark::State& state) { RunBlocks(state, 8000, VoiceSwitches{1, 0, 1, 1}); }
BENCHMARK(BM_EchoNoiseResample8k);

void BM_AllStagesWithPlaybackProcessing16k(benchmark::State& state) { RunBlocks(state, 16000, VoiceSwitches{1, 1, 1, 3}); }
BENCHMARK(BM_AllStagesWithPlaybackProcessing16k);

// Baseline: resampling only (processing level 0).
void BM_ResampleOnly16k(benchmark::State& state) { RunBlocks(state, 16000, VoiceSwitches{0, 0, 0, 0}); }
BENCHMARK(BM_ResampleOnly16k);

}  // namespace

BENCHMARK_MAIN();
