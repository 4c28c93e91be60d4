// Cost of resampling one 10-ms block from 48 kHz to 16 kHz: our polyphase resampler beside
// speexdsp's at quality 3 (its VoIP setting, about as long a filter) and 4.
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <vector>

#include "audio/dsp/resampler.h"
#include "bench/common/side_by_side.h"

namespace {

constexpr int kIn = 480, kOut = 160;  // 10 ms at 48 and 16 kHz

std::vector<short> Signal() {
  std::vector<short> v(kIn * 100);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = short(8000 * std::sin(2 * M_PI * 440 * double(i) / 48000) + 3000 * std::sin(0.37 * double(i)));
  return v;
}

// How many times faster than real time: 10 ms of sound per block over the time per block.
void SetBudget(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * 10e-3, benchmark::Counter::kIsRate);
}

void BM_Polyphase_48k_to_16k(benchmark::State& state) {
  CResampler r(48000, 16000);
  auto in = Signal();
  std::vector<short> out(kOut);
  size_t block = 0;
  for (auto _ : state) {
    r.Process(&in[(block++ % 100) * kIn], kIn, out.data(), kOut);
    benchmark::DoNotOptimize(out.data());
  }
  SetBudget(state);
}
BENCHMARK(BM_Polyphase_48k_to_16k);

void BM_Speexdsp_48k_to_16k(benchmark::State& state) {
  int err = 0;
  SpeexResamplerState* r = speex_resampler_init(1, 48000, 16000, int(state.range(0)), &err);
  speex_resampler_skip_zeros(r);
  auto in = Signal();
  std::vector<short> out(kOut);
  size_t block = 0;
  for (auto _ : state) {
    spx_uint32_t inLen = kIn, outLen = kOut;
    speex_resampler_process_int(r, 0, &in[(block++ % 100) * kIn], &inLen, out.data(), &outLen);
    benchmark::DoNotOptimize(out.data());
  }
  SetBudget(state);
  speex_resampler_destroy(r);
}
BENCHMARK(BM_Speexdsp_48k_to_16k)->Arg(3)->Arg(4)->ArgName("quality");

// Ours / speexdsp quality 3, the same blocks in one run.
void BM_Polyphase_vs_Speexdsp_q3(benchmark::State& state) {
  CResampler ours(48000, 16000);
  int err = 0;
  SpeexResamplerState* speex = speex_resampler_init(1, 48000, 16000, 3, &err);
  auto in = Signal();
  std::vector<short> out(kOut);
  size_t a = 0, b = 0;
  qv::bench::SideBySide(
      state,
      [&] {
        ours.Process(&in[(a++ % 100) * kIn], kIn, out.data(), kOut);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        spx_uint32_t inLen = kIn, outLen = kOut;
        speex_resampler_process_int(speex, 0, &in[(b++ % 100) * kIn], &inLen, out.data(), &outLen);
        benchmark::DoNotOptimize(out.data());
      },
      8);
  speex_resampler_destroy(speex);
}
BENCHMARK(BM_Polyphase_vs_Speexdsp_q3);

}  // namespace

BENCHMARK_MAIN();
