// H.264 encode and decode speed at conferencing sizes and bit rates, in frames per second of
// one core, with the share of one core that one 30 fps stream takes (the real-time budget).
#include <benchmark/benchmark.h>
#include <time.h>

#include <vector>

#include "outside/videocodec/qv_codec.h"
#include "outside/videocodec/tests/test_pictures.h"

using namespace qv::codec::testing;

namespace {

constexpr int kPictures = 2 * VIDEO_KEY_FRAME_INTERVAL;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void Report(benchmark::State& state, int64_t frames, double cpuSeconds, int64_t bytes) {
  const double fps = double(frames) / cpuSeconds;
  state.counters["fps_one_core"] = fps;
  state.counters["core_share_30fps"] = 30.0 / fps;
  if (bytes) state.counters["kbit_s_at_15fps"] = double(bytes) * 8 * 15 / double(frames) / 1000;
}

// I420 pictures of a moving scene, as the capture encoder passes them after scaling.
std::vector<std::vector<uint8_t>> Pictures(int w, int h) {
  std::vector<std::vector<uint8_t>> out;
  for (int n = 0; n < kPictures; ++n) out.push_back(ToYuv(MakePicture(w, h, n), w, h, BI_I420));
  return out;
}

BITMAPINFOHEADER I420Header(int w, int h) {
  BITMAPINFOHEADER in = InputHeader(w, h, 12, BI_I420);
  in.biSizeImage = uint32_t(w) * h * 3 / 2;
  return in;
}

void BM_H264Encode(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), bitRate = int(state.range(2));
  const auto pictures = Pictures(w, h);
  const BITMAPINFOHEADER in = I420Header(w, h);
  const VIDEO_ENCODE_PARAM param{0, 15, 15, 0, 80, bitRate, 1};
  void* enc = VIDEO_Encode_StartCompress(VIDEO_CODEC_TYPE_H264, &in, &param);
  std::vector<uint8_t> out(VIDEO_MAX_ENCODED_FRAME);
  int64_t frames = 0, bytes = 0;
  const double start = ThreadCpuSeconds();
  for (auto _ : state) {
    const auto& p = pictures[size_t(frames % kPictures)];
    VIDEO_CODEC_FRAME f{p.data(), int(p.size()), out.data(), 0, 0};
    if (!VIDEO_Encode_Compress(enc, &f)) state.SkipWithError("encode failed");
    bytes += f.nOutputLen;
    ++frames;
  }
  Report(state, frames, ThreadCpuSeconds() - start, bytes);
  VIDEO_Encode_EndCompress(&enc);
}

void BM_H264Decode(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), bitRate = int(state.range(2));
  const auto pictures = Pictures(w, h);
  const BITMAPINFOHEADER in = I420Header(w, h);
  const VIDEO_ENCODE_PARAM param{0, 15, 15, 0, 80, bitRate, 1};
  void* enc = VIDEO_Encode_StartCompress(VIDEO_CODEC_TYPE_H264, &in, &param);
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> buffer(VIDEO_MAX_ENCODED_FRAME);
  for (const auto& p : pictures) {
    VIDEO_CODEC_FRAME f{p.data(), int(p.size()), buffer.data(), 0, 0};
    VIDEO_Encode_Compress(enc, &f);
    frames.emplace_back(buffer.begin(), buffer.begin() + f.nOutputLen);
  }
  VIDEO_Encode_EndCompress(&enc);

  const BITMAPINFO format = OutputFormat(w, h, 32);  // a 32-bit window's drawing format
  void* dec = VIDEO_Decode_StartDecompress(VIDEO_CODEC_TYPE_H264, &format);
  std::vector<uint8_t> picture(format.bmiHeader.biSizeImage + 1024);
  int64_t n = 0;
  const double start = ThreadCpuSeconds();
  for (auto _ : state) {
    const auto& fr = frames[size_t(n % kPictures)];  // wraps onto a key frame
    VIDEO_CODEC_FRAME f{fr.data(), int(fr.size()), picture.data(), 0, 0};
    if (!VIDEO_Decode_Decompress(dec, &f)) state.SkipWithError("decode failed");
    ++n;
  }
  Report(state, n, ThreadCpuSeconds() - start, 0);
  VIDEO_Decode_EndDecompress(&dec);
}

// 640 x 480 at the size-class cap of 384 kbit/s and at 768 kbit/s; 1280 x 720 at 1.5 Mbit/s.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480, 384000})->Args({640, 480, 768000})->Args({1280, 720, 1500000})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_H264Encode)->Apply(Sizes);
BENCHMARK(BM_H264Decode)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
