// Block comparison of a 1920x1080x32 frame by the screen buffer, in GB/s of frame compared and
// as a ratio to memcmp of the same 8,294,400 bytes (memcmp plus memcpy when every block changed,
// as changed blocks are copied into the reference), measured in the same run:
//   unchanged frame; a changed 800x600 text window; every block changed.
// Only the comparison is timed; the set-up of each turn (new window text, a reference of ones)
// is not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "outside/display/fake_display.h"
#include "screencapture/capture/desktop_capture.h"
#include "screencapture/capture/screen_buffer.h"

namespace {

using namespace qv::screencap;
using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kBytes = size_t(kWidth) * kHeight * 4;

enum Scene { kUnchanged, kTextWindow, kAllChanged };

// A white window with text-like cells: each 8x16 cell holds a few black strokes chosen by seed.
void DrawText(uint8_t* frame, const RECT& r, unsigned seed) {
  std::mt19937 rng(seed);
  for (int y = r.top; y < r.bottom; ++y) std::memset(frame + (size_t(y) * kWidth + r.left) * 4, 0xFF, size_t(r.right - r.left) * 4);
  for (int cy = r.top; cy + 16 <= r.bottom; cy += 16)
    for (int cx = r.left; cx + 8 <= r.right; cx += 8) {
      const unsigned glyph = rng();
      for (int s = 0; s < 6; ++s) {
        const int x = cx + int((glyph >> (s * 5)) % 7), y0 = cy + 2 + s * 2;
        for (int y = y0; y < y0 + 3; ++y) std::memset(frame + (size_t(y) * kWidth + x) * 4, 0, 4);
      }
    }
}

void Compare(benchmark::State& state, Scene scene) {
  qv::display::FakeScreen screen(kWidth, kHeight, 32);
  std::mt19937 rng(7);
  for (int y = 0; y < kHeight; y += 4)
    for (int x = 0; x < kWidth; x += 4) screen.SetPixel(x, y, rng());
  auto previous = qv::display::SetDisplayFactory(screen.Factory());
  CDesktopCapture desktop;
  CScreenBuffer buffer;
  if (!desktop.InitDisplay() || !buffer.Attach(&desktop)) {
    state.SkipWithError("no capture");
    return;
  }
  const RECT all{0, 0, kWidth, kHeight}, window{400, 200, 1200, 800};
  buffer.GrabRect(all);
  CRegion changed;
  buffer.CompareRect(all, changed);  // the reference now equals the copy
  std::vector<uint8_t> a(kBytes), b(kBytes, 0), c(kBytes);
  std::memcpy(a.data(), buffer.ScreenCopy(), kBytes);
  std::memcpy(b.data(), a.data(), kBytes);
  Clock::duration ours{}, base{};
  unsigned turn = 0;
  for (auto _ : state) {
    if (scene == kTextWindow) DrawText(buffer.ScreenCopy(), window, ++turn);
    if (scene == kAllChanged) buffer.FillReferenceWithOnes();
    changed.Clear();
    buffer.SetRowParts(4);
    const auto t0 = Clock::now();
    buffer.CompareRect(all, changed);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), kBytes));
    if (scene == kAllChanged) std::memcpy(c.data(), a.data(), kBytes);
    benchmark::DoNotOptimize(c.data());
    const auto t2 = Clock::now();
    ours += t1 - t0;
    base += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = double(state.iterations());
  const double oursS = std::chrono::duration<double>(ours).count() / n, baseS = std::chrono::duration<double>(base).count() / n;
  state.counters["ours_GBps"] = double(kBytes) / oursS / 1e9;
  state.counters["base_GBps"] = double(kBytes) / baseS / 1e9;
  state.counters["ratio"] = oursS / baseS;  // time of ours over time of the baseline
  state.counters["changed"] = changed.IsEmpty() ? 0 : 1;
  desktop.ShutdownDisplay();
  qv::display::SetDisplayFactory(previous);
}

void BM_CompareUnchanged(benchmark::State& s) { Compare(s, kUnchanged); }
void BM_CompareTextWindow(benchmark::State& s) { Compare(s, kTextWindow); }
void BM_CompareAllChanged(benchmark::State& s) { Compare(s, kAllChanged); }
BENCHMARK(BM_CompareUnchanged)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompareTextWindow)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompareAllChanged)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
