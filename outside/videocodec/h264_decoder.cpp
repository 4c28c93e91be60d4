// H.264 decoder: FFmpeg's native decoder without frame threading (no added delay), writing
// straight into the caller's drawing format.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "outside/videocodec/codec.h"
#include "outside/videocodec/picture.h"

namespace qv::codec {

namespace {

// Largest bit stream accepted for one frame.
constexpr int kMaxInput = 16 << 20;

class H264Decoder : public VideoDecoder {
 public:
  ~H264Decoder() override {
    avcodec_free_context(&ctx_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  bool Open(const BITMAPINFO& output) {
    if (!CheckOutput(output, &out_)) return false;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec || !(ctx_ = avcodec_alloc_context3(codec))) return false;
    ctx_->log_level_offset = 24;  // keep the codec's chatter and stream errors off stderr
    ctx_->thread_count = 1;
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // A stream far larger than the picture it is drawn as is refused, not decoded: a peer
    // cannot make us take the memory of a huge picture.
    ctx_->max_pixels = std::max<int64_t>(int64_t(out_.width) * out_.height * 4, 640 * 480);
    if (avcodec_open2(ctx_, codec, nullptr) < 0) return false;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    return frame_ && packet_;
  }

  bool Decode(VIDEO_CODEC_FRAME* f) override {
    std::lock_guard<std::mutex> l(m_);
    if (!f->pbInput || f->nInputLen <= 0 || f->nInputLen > kMaxInput || !f->pbOutput) return false;
    // The parser reads a little past the end of its input: give it zeroed padding.
    input_.assign(f->pbInput, f->pbInput + f->nInputLen);
    input_.resize(size_t(f->nInputLen) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = input_.data();
    packet_->size = f->nInputLen;
    const int sent = avcodec_send_packet(ctx_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) return false;
    if (avcodec_receive_frame(ctx_, frame_) < 0) return false;
    bool ok = frame_->format == AV_PIX_FMT_YUV420P || frame_->format == AV_PIX_FMT_YUVJ420P;
    if (ok) {
      Picture in;
      in.format = AV_PIX_FMT_YUV420P;
      in.width = frame_->width;
      in.height = frame_->height;
      in.padded = true;  // libavcodec pads its frames' planes
      for (int i = 0; i < 3; ++i) {
        in.data[i] = frame_->data[i];
        in.stride[i] = frame_->linesize[i];
      }
      ok = in.width > 0 && in.height > 0 && converter_.Convert(in, DescribeOutput(out_, f->pbOutput));
    }
    av_frame_unref(frame_);
    return ok;
  }

 private:
  std::mutex m_;
  OutputLayout out_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<uint8_t> input_;
  Converter converter_;
};

}  // namespace

std::unique_ptr<VideoDecoder> MakeH264Decoder(const BITMAPINFO& output) {
  auto d = std::make_unique<H264Decoder>();
  if (!d->Open(output)) return nullptr;
  return d;
}

}  // namespace qv::codec
