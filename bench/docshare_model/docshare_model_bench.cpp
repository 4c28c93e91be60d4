// An eraser rectangle tested against 1,000 pencil strokes of 451 points (IntersectsRect), beside
// one pass over the same points computing each stroke's bounding box, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "docshare/whiteboard/shapes.h"

namespace {

using namespace qv::docshare;

constexpr int kStrokes = 1000;
constexpr int kPoints = 451;

// Wavy strokes spread over a 1050 x 1280 page, as a pencil records them (more than 5 px apart).
std::vector<std::unique_ptr<CPencilObj>> Strokes() {
  std::vector<std::unique_ptr<CPencilObj>> v;
  for (int s = 0; s < kStrokes; ++s) {
    auto o = std::make_unique<CPencilObj>(s);
    const int x0 = (s * 37) % 900, y0 = (s * 53) % 1100;
    o->OnLButtonDown(POINT{x0, y0});
    for (int i = 1; i < kPoints; ++i) {
      const double a = i * 0.05 + s;
      o->OnMouseMove(POINT{x0 + int(i * 0.35) + int(60 * std::sin(a)), y0 + int(80 * std::cos(a * 0.7)) + (i % 2) * 7});
    }
    o->OnLButtonUp(o->GetPoints()[o->GetPointCount() - 1]);
    v.push_back(std::move(o));
  }
  return v;
}

void BM_EraserIntersectsStrokes(benchmark::State& state) {
  const auto strokes = Strokes();
  const RECT eraser{500, 600, 530, 630};
  for (auto _ : state) {
    int hits = 0;
    for (const auto& s : strokes) hits += s->IntersectsRect(&eraser) ? 1 : 0;
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kStrokes * kPoints);
}
BENCHMARK(BM_EraserIntersectsStrokes)->Unit(benchmark::kMicrosecond);

void BM_BoundingBoxPass(benchmark::State& state) {
  const auto strokes = Strokes();
  for (auto _ : state) {
    int64_t sum = 0;
    for (const auto& s : strokes) {
      const POINT* p = s->GetPoints();
      RECT r{p[0].x, p[0].y, p[0].x, p[0].y};
      for (uint32_t i = 1; i < s->GetPointCount(); ++i) {
        r.left = std::min(r.left, p[i].x);
        r.top = std::min(r.top, p[i].y);
        r.right = std::max(r.right, p[i].x);
        r.bottom = std::max(r.bottom, p[i].y);
      }
      sum += r.left + r.right + r.top + r.bottom;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kStrokes * kPoints);
}
BENCHMARK(BM_BoundingBoxPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
