// Conversions per second at 1280x720 and 1920x1080 through our frame converter, with libyuv and
// libswscale doing the same conversion as the baseline:
//   I420 -> RGB32 bottom-up (our route through xvidcore), YUY2 -> I420 (our own kernel).
// Stated bounds: YUY2 -> I420 within 1.5x of the faster baseline; I420 -> RGB32 within 4x
// (xvidcore's own conversion takes nearly all of that time; the repack is a plain copy).
#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <random>
#include <vector>

#include "video/pixels/frame_converter.h"

namespace {

using qv::pixels::BITMAPINFOHEADER;
using qv::pixels::BYTE;
using qv::pixels::MakeFourCC;

// Seeded with a fixed 1, so every run and every benchmark gets the same bytes; each byte is the
// low 8 bits of one mt19937 output.
std::vector<BYTE> Noise(size_t n) {
  std::vector<BYTE> v(n);
  std::mt19937 rng(1);
  for (auto& b : v) b = BYTE(rng());
  return v;
}

// Takes compression first, but passes it last to MakeBitmapHeader.
BITMAPINFOHEADER Header(uint32_t compression, int w, int h, int bits) {
  return qv::picture::MakeBitmapHeader(w, h, bits, compression);
}

// Counts one item per iteration, so items per second reads as conversions per second.
void Finish(benchmark::State& state) { state.SetItemsProcessed(state.iterations()); }

// Our frame converter from one format to another over a noise frame of range(0) x range(1).
void ConvertWithOurs(benchmark::State& state, uint32_t from, int fromBits, uint32_t to, int toBits) {
  const int w = int(state.range(0)), h = int(state.range(1));
  // Buffer size comes from bits per pixel: 1280x720 at 12 bits gives 1,382,400 bytes, and at 16
  // bits gives 1,843,200.
  const auto src = Noise(size_t(w) * h * fromBits / 8);
  std::vector<BYTE> dst(size_t(w) * h * toBits / 8);
  const BITMAPINFOHEADER s = Header(from, w, h, fromBits), d = Header(to, w, h, toBits);
  qv::pixels::CFrameConverter conv;
  // Set up once, before the loop, so the timed loop measures only Convert.
  conv.SetFormat(&s, &d, 0);
  for (auto _ : state) {
    conv.Convert(src.data(), int(src.size()), dst.data());
    // Keeps the compiler from discarding the conversion, since dst is never read.
    benchmark::DoNotOptimize(dst.data());
  }
  Finish(state);
}

// ---- I420 -> RGB32 bottom-up ----

void I420ToRgb32_Ours(benchmark::State& state) {
  ConvertWithOurs(state, MakeFourCC("I420"), 12, qv::pixels::BI_RGB, 32);
}

void I420ToRgb32_Libyuv(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto src = Noise(size_t(w) * h * 3 / 2);
  std::vector<BYTE> dst(size_t(w) * h * 4);
  const BYTE* y = src.data();
  // I420 layout: the Y plane is w*h bytes, followed by U and V of (w/2)*(h/2) each; at 1280x720, U
  // starts at 921,600 and V at 1,152,000.
  const BYTE* u = y + size_t(w) * h;
  const BYTE* v = u + size_t(w / 2) * (h / 2);
  for (auto _ : state) {
    libyuv::I420ToARGB(y, w, u, w / 2, v, w / 2, dst.data(), w * 4, w, -h);  // negative height: bottom-up
    benchmark::DoNotOptimize(dst.data());
  }
  Finish(state);
}

void I420ToRgb32_Swscale(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto src = Noise(size_t(w) * h * 3 / 2);
  std::vector<BYTE> dst(size_t(w) * h * 4);
  // Source and destination sizes are equal, so swscale only converts; BGRA in memory has the same
  // byte order as libyuv's ARGB.
  SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
  const BYTE* planes[4] = {src.data(), src.data() + size_t(w) * h, src.data() + size_t(w) * h + size_t(w / 2) * (h / 2),
                           nullptr};
  const int strides[4] = {w, w / 2, w / 2, 0};
  // Bottom-up output: start at the last row and step back by a negative stride; at 1280x720 the
  // start offset is 1280*4*719 = 3,681,280.
  BYTE* out[4] = {dst.data() + size_t(w) * 4 * (h - 1), nullptr, nullptr, nullptr};
  const int outStrides[4] = {-w * 4, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(ctx, planes, strides, 0, h, out, outStrides);
    benchmark::DoNotOptimize(dst.data());
  }
  // The context is made and freed outside the timed loop, so its set-up cost is not measured.
  sws_freeContext(ctx);
  Finish(state);
}

// ---- YUY2 -> I420 ----

void Yuy2ToI420_Ours(benchmark::State& state) {
  ConvertWithOurs(state, MakeFourCC("YUY2"), 16, MakeFourCC("I420"), 12);
}

void Yuy2ToI420_Libyuv(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto src = Noise(size_t(w) * h * 2);
  std::vector<BYTE> dst(size_t(w) * h * 3 / 2);
  BYTE* y = dst.data();
  BYTE* u = y + size_t(w) * h;
  BYTE* v = u + size_t(w / 2) * (h / 2);
  for (auto _ : state) {
    // YUY2 packs two pixels into four bytes, so the source stride is w*2.
    libyuv::YUY2ToI420(src.data(), w * 2, y, w, u, w / 2, v, w / 2, w, h);
    benchmark::DoNotOptimize(dst.data());
  }
  Finish(state);
}

void Yuy2ToI420_Swscale(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto src = Noise(size_t(w) * h * 2);
  std::vector<BYTE> dst(size_t(w) * h * 3 / 2);
  SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_YUYV422, w, h, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  const BYTE* planes[4] = {src.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {w * 2, 0, 0, 0};
  // Writes the same three-plane I420 layout that the libyuv version writes.
  BYTE* out[4] = {dst.data(), dst.data() + size_t(w) * h, dst.data() + size_t(w) * h + size_t(w / 2) * (h / 2), nullptr};
  const int outStrides[4] = {w, w / 2, w / 2, 0};
  for (auto _ : state) {
    sws_scale(ctx, planes, strides, 0, h, out, outStrides);
    benchmark::DoNotOptimize(dst.data());
  }
  sws_freeContext(ctx);
  Finish(state);
}

void Sizes(benchmark::internal::Benchmark* b) {
  // Runs each benchmark at both sizes, read back as range(0) = width and range(1) = height, and
  // reports times in microseconds.
  b->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(I420ToRgb32_Ours)->Apply(Sizes);
BENCHMARK(I420ToRgb32_Libyuv)->Apply(Sizes);
BENCHMARK(I420ToRgb32_Swscale)->Apply(Sizes);
BENCHMARK(Yuy2ToI420_Ours)->Apply(Sizes);
BENCHMARK(Yuy2ToI420_Libyuv)->Apply(Sizes);
BENCHMARK(Yuy2ToI420_Swscale)->Apply(Sizes);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
