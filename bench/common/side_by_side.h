// Ours beside a baseline in one run: each benchmark iteration runs `batch` calls of ours, then
// `batch` of the baseline, timed apart, so both see the same machine load. The counters give
// the time per call of each (ours_ns, base_ns) and ratio = ours / baseline.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>

namespace qv::bench {

template <typename Ours, typename Base>
void SideBySide(benchmark::State& state, Ours&& ours, Base&& base, int batch = 1) {
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, baseTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) ours();
    const auto t1 = Clock::now();
    for (int i = 0; i < batch; ++i) base();
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    baseTime += t2 - t1;
  }
  const double calls = double(state.iterations()) * batch;
  const double oursNs = std::chrono::duration<double, std::nano>(oursTime).count() / calls;
  const double baseNs = std::chrono::duration<double, std::nano>(baseTime).count() / calls;
  state.counters["ours_ns"] = oursNs;
  state.counters["base_ns"] = baseNs;
  state.counters["ratio"] = baseNs > 0 ? oursNs / baseNs : 0;
}

}  // namespace qv::bench
