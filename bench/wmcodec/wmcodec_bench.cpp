// 640 x 480 WMV2 encoding and decoding through the codec wrappers, beside libavcodec's own wmv2
// encoder and decoder called directly on the same frames in the same run. Each iteration does
// both, so the ratio ours / baseline is the wrappers' cost (picture copies and the object layer).
#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "mediashare/codec/media_decoder.h"
#include "mediashare/codec/media_encoder.h"
#include "platform/com/task_mem.h"

namespace {

// kFrames equals the key interval given to both encoders (wKeyInterval and gop_size are 30).
// Picture index n % kFrames therefore returns to 0 on the same iterations where a key frame is
// due.
constexpr int kW = 640, kH = 480, kFrames = 30;

// Measures the calling thread's CPU time, so time spent blocked or preempted is not charged to
// either side.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// I420 pictures of a moving scene.
std::vector<std::vector<uint8_t>> Pictures() {
  std::vector<std::vector<uint8_t>> out;
  for (int n = 0; n < kFrames; ++n) {
    std::vector<uint8_t> p(size_t(kW) * kH * 3 / 2);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) p[size_t(y) * kW + x] = uint8_t(128 + 100 * std::sin((x + 3 * n) / 23.0 + y / 31.0));
    // Both chroma planes get the same pattern in every frame, repeating every 97 bytes, with
    // values from 128 to 152 (128 + 96/4).
    for (size_t i = size_t(kW) * kH; i < p.size(); ++i) p[i] = uint8_t(128 + (i % 97) / 4);
    out.push_back(std::move(p));
  }
  return out;
}

MEDIA_VIDEO_ENC_PARAM Param() {
  MEDIA_VIDEO_ENC_PARAM p{};
  p.wWidth = kW;
  p.wHeight = kH;
  p.wFrameRate = 15;
  // 12 bits per pixel is the I420 size, kW × kH × 3/2 bytes, which is 460800 bytes at 640 × 480.
  p.wBitCount = 12;
  p.dwFourCC = MakeFourCC("I420");
  p.wCodecVersion = 1;
  p.wKeyInterval = 30;
  p.wQuality = 80;
  p.dwBitrate = 768000;
  return p;
}

// Uses the same size, 15 fps time base, 768000 bit/s rate, key interval of 30 and single thread as
// Param(), so both encoders get the same settings.
AVCodecContext* DirectEncoder() {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMV2);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = kW;
  c->height = kH;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = {1, 15};
  c->bit_rate = 768000;
  c->gop_size = 30;
  c->thread_count = 1;
  avcodec_open2(c, codec, nullptr);
  return c;
}

AVFrame* FrameOf(const std::vector<uint8_t>& p) {
  AVFrame* f = av_frame_alloc();
  f->width = kW;
  f->height = kH;
  f->format = AV_PIX_FMT_YUV420P;
  // Alignment 0 lets libavcodec choose the padding, so linesize may exceed the width. That is why
  // the planes are copied row by row.
  av_frame_get_buffer(f, 0);
  for (int y = 0; y < kH; ++y) memcpy(f->data[0] + y * f->linesize[0], &p[size_t(y) * kW], kW);
  for (int y = 0; y < kH / 2; ++y) {
    // In the packed picture the U plane starts at kW × kH and the V plane at kW × kH × 5/4. At 640
    // × 480 those are bytes 307200 and 384000, with 320-byte rows.
    memcpy(f->data[1] + y * f->linesize[1], &p[size_t(kW) * kH + size_t(y) * kW / 2], kW / 2);
    memcpy(f->data[2] + y * f->linesize[2], &p[size_t(kW) * kH * 5 / 4 + size_t(y) * kW / 2], kW / 2);
  }
  return f;
}

// Both fps figures are computed from the summed CPU seconds of each side. A ratio above 1 means
// the wrappers took longer.
void Report(benchmark::State& state, int64_t n, double ours, double base) {
  state.counters["ours_fps"] = double(n) / ours;
  state.counters["baseline_fps"] = double(n) / base;
  state.counters["ours_over_baseline"] = ours / base;
}

void BM_Wmv2Encode(benchmark::State& state) {
  const auto pictures = Pictures();
  CMediaEncoder encoder;
  const MEDIA_VIDEO_ENC_PARAM param = Param();
  if (encoder.OpenVideo(&param) != S_OK) state.SkipWithError("open failed");
  AVCodecContext* direct = DirectEncoder();
  std::vector<AVFrame*> frames;
  // Built once before the loop, so the copy into AVFrame layout falls outside the baseline's timed
  // section.
  for (const auto& p : pictures) frames.push_back(FrameOf(p));  // the direct encoder's own frames
  AVPacket* pkt = av_packet_alloc();
  std::vector<uint8_t> out(1 << 20);
  double ours = 0, base = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto& p = pictures[size_t(n % kFrames)];
    double t = CpuSeconds();
    // length goes in as the output capacity and comes back as the number of encoded bytes.
    int length = int(out.size()), key = 0;
    if (encoder.EncodeVideo(p.data(), int(p.size()), out.data(), &length, &key) != S_OK) state.SkipWithError("encode");
    ours += CpuSeconds() - t;
    t = CpuSeconds();
    // Each frame sent to libavcodec gets a larger pts than the one before; n provides the
    // sequence.
    frames[size_t(n % kFrames)]->pts = n;
    avcodec_send_frame(direct, frames[size_t(n % kFrames)]);
    while (avcodec_receive_packet(direct, pkt) == 0) av_packet_unref(pkt);
    base += CpuSeconds() - t;
    ++n;
  }
  Report(state, n, ours, base);
  for (AVFrame* f : frames) av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&direct);
}

void BM_Wmv2Decode(benchmark::State& state) {
  const auto pictures = Pictures();
  CMediaEncoder encoder;
  const MEDIA_VIDEO_ENC_PARAM param = Param();
  encoder.OpenVideo(&param);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> out(1 << 20);
  // The bitstream is produced once with the wrapper encoder, so both decoders decode identical
  // packets.
  for (const auto& p : pictures) {
    int length = int(out.size()), key = 0;
    encoder.EncodeVideo(p.data(), int(p.size()), out.data(), &length, &key);
    packets.emplace_back(out.begin(), out.begin() + length);
  }
  CODEC_FORMAT_DESC desc{};
  encoder.GetVideoFormat(&desc);
  // The wrapper decoder is asked for I420 output, so both decoders produce the same picture
  // format.
  desc.bTag = 2;  // I420 out, as the direct decoder gives it
  CMediaDecoder decoder;
  if (decoder.OpenVideo(&desc) != 1) state.SkipWithError("open failed");
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_WMV2);
  AVCodecContext* direct = avcodec_alloc_context3(codec);
  direct->width = kW;
  direct->height = kH;
  direct->thread_count = 1;
  // Extradata is the part of the format block after its first 88 bytes. The extra
  // AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes are the padding libavcodec requires after extradata.
  direct->extradata = static_cast<uint8_t*>(av_mallocz(desc.bLength - 88 + AV_INPUT_BUFFER_PADDING_SIZE));
  memcpy(direct->extradata, desc.pFormat + 88, desc.bLength - 88);
  direct->extradata_size = desc.bLength - 88;
  avcodec_open2(direct, codec, nullptr);
  // The format block is freed only after its bytes have been copied into extradata.
  CoTaskMemFree(desc.pFormat);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> picture(size_t(kW) * kH * 3 / 2);
  double ours = 0, base = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto& p = packets[size_t(n % kFrames)];  // wraps onto the key frame
    double t = CpuSeconds();
    int length = int(picture.size());
    if (decoder.DecodeVideo(p.data(), int(p.size()), picture.data(), &length) != 1) state.SkipWithError("decode");
    ours += CpuSeconds() - t;
    t = CpuSeconds();
    // av_new_packet gives padded storage for the copy. The allocation and the copy are charged to
    // the baseline's time.
    av_new_packet(pkt, int(p.size()));
    memcpy(pkt->data, p.data(), p.size());
    avcodec_send_packet(direct, pkt);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(direct, frame) == 0) av_frame_unref(frame);
    base += CpuSeconds() - t;
    ++n;
  }
  Report(state, n, ours, base);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&direct);
}

// MinTime(2) runs each benchmark for at least two seconds.
BENCHMARK(BM_Wmv2Encode)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Wmv2Decode)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
