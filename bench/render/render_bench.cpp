// Decode-and-draw cost of the render library, each beside a baseline measured in the same run
// (counters ours_ns, base_ns, ratio = ours / baseline):
//  - scaled drawing: CVideoRender drawing a 640 x 480 picture into a 320 x 240 rectangle of a
//    headless window, against libyuv's ARGBScale of the same picture alone;
//  - 16 renders on their own threads, each decoding a 640 x 480 H.264 stream at 384 kbit/s and
//    drawing it at native size (16 windows) or into a quarter-size tile (one window of 4 x 4
//    tiles), against 16 threads doing libavcodec decode plus libyuv conversion (and, for tiles,
//    libyuv's scale) alone;
//  - one render's decode-and-draw rate (frames per second), with drawing on and off.
extern "C" {
#include <libavcodec/avcodec.h>
}
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/side_by_side.h"
#include "platform/window/window.h"
#include "video/draw/video_render.h"
#include "video/render/render_dec.h"
#include "video/render/tests/test_stream.h"

namespace {

constexpr int kFrames = 60;  // two seconds of stream: two key frames at the codec's interval

std::vector<std::vector<uint8_t>> Stream(int w, int h, int bitRate, int fps, int count) {
  std::vector<std::vector<uint8_t>> frames;
  qv::render::testing::CodedStream s(VIDEO_CODEC_TYPE_H264, w, h, bitRate, fps);
  for (int i = 0; i < count * 2 && int(frames.size()) < count; ++i) {
    std::vector<uint8_t> f = s.EncodePattern(i);
    if (!f.empty()) frames.push_back(std::move(f));
  }
  return frames;
}

void BM_DecodeAndDraw(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const bool draw = state.range(2) != 0;
  const auto frames = Stream(w, h, 2000000, 15, kFrames);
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

// A 640 x 480 picture drawn into a 320 x 240 rectangle (window of 16 or 32 bits) against libyuv's
// box-filtered ARGBScale of a 32-bit picture alone (baseline 0), or, for 16-bit windows, against
// what libyuv alone needs for 5-6-5 pictures, having no 5-6-5 scaler: RGB565ToARGB, ARGBScale,
// ARGBToRGB565 (baseline 1).
void BM_ScaledDraw(benchmark::State& state) {
  const int bits = int(state.range(0)), w = 640, h = 480, dw = 320, dh = 240;
  const bool chain = state.range(1) != 0;
  qv::win::HWND window = qv::win::CreateHeadlessWindow(nullptr, w, h, bits);
  CVideoRender render;
  BITMAPINFO format{};
  format.bmiHeader = qv::picture::MakeBitmapHeader(w, h, 0, BI_RGB);
  format.bmiHeader.biSize = sizeof(BITMAPINFO);
  if (!render.Init(window, &format)) {
    state.SkipWithError("no drawing method");
    return;
  }
  render.GetFormat(&format);
  const qv::win::RECT rc = {0, 0, dw, dh};
  render.SetDrawRect(&rc);
  std::vector<uint8_t> picture(format.bmiHeader.biSizeImage, 0x5A), argb(size_t(w) * h * 4, 0x5A);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 + i / 2560);
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = uint8_t(i * 7 + i / 2560);
  std::vector<uint8_t> scaled(size_t(dw) * dh * 4), scaled565(size_t(dw) * dh * 2);
  qv::bench::SideBySide(
      state, [&] { render.Draw(picture.data()); },
      [&] {
        if (chain) {
          libyuv::RGB565ToARGB(picture.data(), w * 2, argb.data(), w * 4, w, -h);
          libyuv::ARGBScale(argb.data(), w * 4, w, h, scaled.data(), dw * 4, dw, dh, libyuv::kFilterBox);
          libyuv::ARGBToRGB565(scaled.data(), dw * 4, scaled565.data(), dw * 2, dw, dh);
        } else {
          libyuv::ARGBScale(argb.data(), w * 4, w, -h, scaled.data(), dw * 4, dw, dh, libyuv::kFilterBox);
        }
        benchmark::DoNotOptimize(scaled.data());
      },
      8);
  qv::win::DestroyWindow(window);
  state.SetLabel(std::to_string(bits) + "-bit window, 640x480 -> 320x240, vs " +
                 (chain ? "libyuv 5-6-5 through ARGB" : "ARGBScale"));
}
BENCHMARK(BM_ScaledDraw)->Args({32, 0})->Args({16, 0})->Args({16, 1})->Unit(benchmark::kMicrosecond);

// Counts pictures a render hands out, without copying them.
struct CountSink final : IVideoFrameSink {
  void OnFrame(void*, int, int, const uint8_t*, int) override { count.fetch_add(1, std::memory_order_release); }
  std::atomic<int> count{0};
};

constexpr int kRenders = 16;
constexpr int kRenderFrames = 30;  // one key frame and its deltas, replayed each round

// One round of the baseline on one thread: the stream decoded by libavcodec, each picture
// converted to B,G,R,A by libyuv (and scaled to the tile).
void BaselineRound(const std::vector<std::vector<uint8_t>>& frames, int w, int h, bool tiles) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  std::vector<uint8_t> argb(size_t(w) * h * 4), tile(size_t(w / 2) * (h / 2) * 4);
  for (const auto& f : frames) {
    av_new_packet(packet, int(f.size() - kVideoFrameHeaderSize));
    std::memcpy(packet->data, f.data() + kVideoFrameHeaderSize, f.size() - kVideoFrameHeaderSize);
    avcodec_send_packet(ctx, packet);
    av_packet_unref(packet);
    while (avcodec_receive_frame(ctx, picture) == 0) {
      libyuv::I420ToARGB(picture->data[0], picture->linesize[0], picture->data[1], picture->linesize[1],
                         picture->data[2], picture->linesize[2], argb.data(), w * 4, w, h);
      if (tiles)
        libyuv::ARGBScale(argb.data(), w * 4, w, h, tile.data(), w * 2, w / 2, h / 2, libyuv::kFilterBox);
    }
  }
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
}

// 16 renders with their own threads, fed the stream frame by frame (never more than a few
// frames ahead of what they drew, so no frame is dropped), against 16 baseline threads.
void BM_SixteenRenders(benchmark::State& state) {
  const bool tiles = state.range(0) != 0;
  const int w = 640, h = 480;
  const auto frames = Stream(w, h, 384000, 15, kRenderFrames);
  std::vector<qv::win::HWND> windows;
  if (tiles) windows.assign(kRenders, qv::win::CreateHeadlessWindow(nullptr, w * 2, h * 2, 32));
  else
    for (int i = 0; i < kRenders; ++i) windows.push_back(qv::win::CreateHeadlessWindow(nullptr, w, h, 32));
  std::vector<std::unique_ptr<CVideoRenderDec>> renders;
  std::vector<std::unique_ptr<CountSink>> sinks;
  for (int i = 0; i < kRenders; ++i) {
    renders.push_back(std::make_unique<CVideoRenderDec>(uint32_t(i + 1)));
    sinks.push_back(std::make_unique<CountSink>());
    renders[i]->StartRender(windows[i]);
    const qv::win::RECT rc = tiles ? qv::win::RECT{i % 4 * w / 2, i / 4 * h / 2, i % 4 * w / 2 + w / 2, i / 4 * h / 2 + h / 2}
                                   : qv::win::RECT{0, 0, w, h};
    renders[i]->SetDrawRect(&rc);
    renders[i]->SetFrameSink(nullptr, sinks[i].get());
  }
  int done = 0;  // frames each render has drawn so far
  auto waitFor = [&](int r, int count) {
    while (sinks[r]->count.load(std::memory_order_acquire) < count) std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  qv::bench::SideBySide(
      state,
      [&] {
        for (int k = 0; k < kRenderFrames; ++k)
          for (int r = 0; r < kRenders; ++r) {
            waitFor(r, done + k - 4);  // the queue holds 8 frames at this width
            renders[r]->Write(frames[size_t(k)].data(), int(frames[size_t(k)].size()));
          }
        done += kRenderFrames;
        for (int r = 0; r < kRenders; ++r) waitFor(r, done);
      },
      [&] {
        std::vector<std::thread> threads;
        for (int r = 0; r < kRenders; ++r) threads.emplace_back([&] { BaselineRound(frames, w, h, tiles); });
        for (auto& t : threads) t.join();
      });
  for (auto& r : renders) r->Stop();
  renders.clear();
  for (int i = 0; i < (tiles ? 1 : kRenders); ++i) qv::win::DestroyWindow(windows[size_t(i)]);
  state.SetLabel(std::string("16 x 640x480 at 384 kbit/s, ") + (tiles ? "quarter-size tiles" : "native size"));
}
BENCHMARK(BM_SixteenRenders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
