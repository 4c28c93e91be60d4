// Full-screen grabs per second at 1920x1080x32 from a private X server, through MIT-SHM and
// through XGetImage, each beside memcpy of the same 8,294,400 bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/common/side_by_side.h"
#include "outside/display/display.h"
#include "testing/private_xvfb.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A function-local static starts the private X server once, on first use, and both grab benchmarks
// share it for the rest of the process.
qv::testing::PrivateXvfb& Server() {
  static qv::testing::PrivateXvfb server(kWidth, kHeight, 24);
  return server;
}

// The shm flag is passed straight into the open options, so the same body measures the MIT-SHM
// grab when true and the XGetImage grab when false.
void FullScreenGrab(benchmark::State& state, bool shm) {
  if (!Server().Running()) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  auto display = qv::display::OpenX11Display({Server().Name().c_str(), shm});
  if (!display) {
    state.SkipWithError("no display");
    return;
  }
  const size_t bytes = size_t(kWidth) * kHeight * 4;
  std::vector<uint8_t> frame(bytes), source(bytes, 0x5A), copy(bytes);
  // Failures are folded in with &= rather than stopping the timed loop, so one failed grab in any
  // call marks the whole run, reported after timing.
  bool ok = true;
  qv::bench::SideBySide(
      state, [&] { ok &= display->Grab({0, 0, kWidth, kHeight}, frame.data(), kWidth * 4, kWidth, kHeight); },
      [&] {
        std::memcpy(copy.data(), source.data(), bytes);
        benchmark::DoNotOptimize(copy.data());
      });
  if (!ok) state.SkipWithError("grab failed");
  // These counters were written by SideBySide; with ours_ns at 20,000,000 per grab, grabs_per_s is
  // 1e9 / 2e7 = 50, and a zero time gives 0 instead of dividing by zero.
  const double oursNs = state.counters["ours_ns"], baseNs = state.counters["base_ns"];
  state.counters["grabs_per_s"] = oursNs > 0 ? 1e9 / oursNs : 0;
  state.counters["memcpy_per_s"] = baseNs > 0 ? 1e9 / baseNs : 0;
}

void BM_GrabShm(benchmark::State& state) { FullScreenGrab(state, true); }
void BM_GrabGetImage(benchmark::State& state) { FullScreenGrab(state, false); }
BENCHMARK(BM_GrabShm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrabGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
