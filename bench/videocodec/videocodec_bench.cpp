// H.264 encode and decode speed at conferencing sizes and bit rates, in frames per second of
// one core, with the share of one core that one 30 fps stream takes (the real-time budget).
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "bench/common/side_by_side.h"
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

// libx264 called directly as the encoder sets it up: preset veryfast, tune zerolatency, one
// thread, 30 fps, the bit rate as average and maximum with a one-second buffer, key frames every
// VIDEO_KEY_FRAME_INTERVAL pictures and none at scene cuts.
class DirectX264 {
 public:
  DirectX264(int w, int h, int bitRate) {
    x264_param_t p;
    x264_param_default_preset(&p, "veryfast", "zerolatency");
    p.i_threads = 1;
    p.i_width = w;
    p.i_height = h;
    p.i_csp = X264_CSP_I420;
    p.i_fps_num = 30;
    p.i_fps_den = 1;
    p.i_keyint_max = p.i_keyint_min = VIDEO_KEY_FRAME_INTERVAL;
    p.i_scenecut_threshold = 0;
    p.i_bframe = 0;
    p.b_repeat_headers = 1;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = p.rc.i_vbv_max_bitrate = p.rc.i_vbv_buffer_size = bitRate / 1000;
    p.i_log_level = X264_LOG_NONE;
    x264_param_apply_profile(&p, "high");
    encoder_ = x264_encoder_open(&p);
    x264_picture_init(&picture_);
    picture_.img.i_csp = X264_CSP_I420;
    picture_.img.i_plane = 3;
    width_ = w;
    height_ = h;
  }
  ~DirectX264() { x264_encoder_close(encoder_); }
  int Encode(const std::vector<uint8_t>& i420) {
    uint8_t* y = const_cast<uint8_t*>(i420.data());
    picture_.img.plane[0] = y;
    picture_.img.plane[1] = y + width_ * height_;
    picture_.img.plane[2] = y + width_ * height_ * 5 / 4;
    picture_.img.i_stride[0] = width_;
    picture_.img.i_stride[1] = picture_.img.i_stride[2] = width_ / 2;
    picture_.i_pts = pts_++;
    picture_.i_type = (pts_ - 1) % VIDEO_KEY_FRAME_INTERVAL == 0 ? X264_TYPE_IDR : X264_TYPE_AUTO;
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    return x264_encoder_encode(encoder_, &nals, &count, &picture_, &out);
  }
  bool Ok() const { return encoder_ != nullptr; }

 private:
  x264_t* encoder_ = nullptr;
  x264_picture_t picture_;
  int width_, height_;
  int64_t pts_ = 0;
};

// Our encoder at 30 fps rate control against libx264 called directly with the same settings,
// over the same I420 pictures, in one run (ratio = ours / direct).
void BM_H264EncodeVsX264(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), bitRate = int(state.range(2));
  const auto pictures = Pictures(w, h);
  const BITMAPINFOHEADER in = I420Header(w, h);
  const VIDEO_ENCODE_PARAM param{0, 30, 30, 0, 80, bitRate, 1};
  void* enc = VIDEO_Encode_StartCompress(VIDEO_CODEC_TYPE_H264, &in, &param);
  DirectX264 direct(w, h, bitRate);
  if (!enc || !direct.Ok()) {
    state.SkipWithError("encoder did not open");
    return;
  }
  std::vector<uint8_t> out(VIDEO_MAX_ENCODED_FRAME);
  size_t ours = 0, theirs = 0;
  qv::bench::SideBySide(
      state,
      [&] {
        const auto& p = pictures[ours++ % pictures.size()];
        VIDEO_CODEC_FRAME f{p.data(), int(p.size()), out.data(), 0, 0};
        VIDEO_Encode_Compress(enc, &f);
      },
      [&] { direct.Encode(pictures[theirs++ % pictures.size()]); });
  VIDEO_Encode_EndCompress(&enc);
}
BENCHMARK(BM_H264EncodeVsX264)->Args({640, 480, 384000})->Args({1280, 720, 1500000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H264Decode)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
