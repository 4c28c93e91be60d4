// Decode-and-draw throughput of one render: H.264 frames decoded and drawn into a headless
// 32-bit window of the picture's size (and, for comparison, decoded with drawing disabled).
// Counters: frames per second, and the share of one core that 16 streams of that size at 15 fps
// would take (16 * 15 / fps).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/window/window.h"
#include "video/render/render_dec.h"
#include "video/render/tests/test_stream.h"

namespace {

constexpr int kFrames = 60;  // two seconds of stream: two key frames at the codec's interval

void BM_DecodeAndDraw(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const bool draw = state.range(2) != 0;
  std::vector<std::vector<uint8_t>> frames;
  {
    qv::render::testing::CodedStream s(VIDEO_CODEC_TYPE_H264, w, h);
    for (int i = 0; i < kFrames * 2 && int(frames.size()) < kFrames; ++i) {
      std::vector<uint8_t> f = s.EncodePattern(i);
      if (!f.empty()) frames.push_back(std::move(f));
    }
  }
  qv::win::HWND window = qv::win::CreateHeadlessWindow(nullptr, w, h, 32);
  CVideoRenderDec render(1);
  render.StartRender(window);
  qv::win::RECT rc = {0, 0, w, h};
  render.SetDrawRect(&rc);
  render.EnableDraw(draw);
  size_t i = 0, bad = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::vector<uint8_t>& f = frames[i++ % frames.size()];
    if (!render.RealDraw(f.data(), int(f.size()))) ++bad;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  render.Stop();
  qv::win::DestroyWindow(window);
  if (bad) state.SkipWithError("frames were dropped");
  double fps = seconds > 0 ? double(state.iterations()) / seconds : 0;
  state.counters["fps"] = fps;
  // Share of one core that 16 streams of this size at 15 fps take.
  state.counters["core_16x15fps"] = fps > 0 ? 16 * 15 / fps : 0;
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + (draw ? " decode+draw" : " decode only"));
}

BENCHMARK(BM_DecodeAndDraw)
    ->Args({640, 480, 1})
    ->Args({1280, 720, 1})
    ->Args({640, 480, 0})
    ->Args({1280, 720, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
