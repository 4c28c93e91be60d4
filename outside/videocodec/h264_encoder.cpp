// H.264 encoder: libx264 through libavcodec, zero latency (one frame out per picture in, no
// B-frames), constant frame rate, the caller's bit rate with a one-second buffer, key frames
// on a fixed schedule.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}
#include <algorithm>
#include <cstring>
#include <mutex>

#include "outside/videocodec/codec.h"
#include "outside/videocodec/picture.h"

namespace qv::codec {

namespace {

// Wraps one libx264 context; Open must succeed before Encode, and each Encode call turns one
// picture into at most one packet.
class H264Encoder : public VideoEncoder {
 public:
  // The libav free functions take a pointer to a null pointer without harm, so this also cleans up
  // after an Open that failed halfway.
  ~H264Encoder() override {
    avcodec_free_context(&ctx_);
    av_frame_free(&yuv_);
    av_packet_free(&packet_);
  }

  // The codec's private options are set before avcodec_open2 because libx264 reads them only at
  // open.
  bool Open(const BITMAPINFOHEADER& input, const VIDEO_ENCODE_PARAM& param) {
    input_ = input;
    if (!InputLayout(input, &format_, &width_, &height_, &inputBytes_)) return false;
    if (width_ % 2 || height_ % 2) return false;  // 4:2:0 needs even sides
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec || !(ctx_ = avcodec_alloc_context3(codec))) return false;
    ctx_->log_level_offset = 24;  // keep the codec's chatter and stream errors off stderr
    // For example a rate of 0 becomes 15 frames per second and 200 is capped at 120.
    const int fps = param.nFrameRate < 1 ? 15 : std::min(param.nFrameRate, 120);
    ctx_->width = width_;
    ctx_->height = height_;
    ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx_->time_base = AVRational{1, fps};
    ctx_->framerate = AVRational{fps, 1};
    // Equal maximum and minimum intervals keep key frames on the fixed schedule.
    ctx_->gop_size = VIDEO_KEY_FRAME_INTERVAL;
    ctx_->keyint_min = VIDEO_KEY_FRAME_INTERVAL;
    ctx_->max_b_frames = 0;
    ctx_->thread_count = 1;
    // For example 500000 bits per second also sets the rate ceiling and a 500000-bit buffer, which
    // is one second.
    if (param.nBitRate > 0) {
      ctx_->bit_rate = param.nBitRate;
      ctx_->rc_max_rate = param.nBitRate;
      ctx_->rc_buffer_size = param.nBitRate;  // one second of data
    }
    av_opt_set(ctx_->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(ctx_->priv_data, "forced-idr", 1, 0);
    // No extra key frames at scene changes: key frames come only on the schedule.
    av_opt_set(ctx_->priv_data, "x264-params", "scenecut=0", 0);
    if (param.nBitRate <= 0) {
      const int quality = param.nVBRQuqlity > 0 ? std::min(param.nVBRQuqlity, 100) : 50;
      // Quality maps linearly onto CRF: 50 gives 30, 100 gives 15, 1 gives 44.7.
      av_opt_set_double(ctx_->priv_data, "crf", 45.0 - quality * 0.3, 0);
    }
    if (avcodec_open2(ctx_, codec, nullptr) < 0) return false;
    if (!(packet_ = av_packet_alloc())) return false;
    // I420, IYUV and YV12 input is already YUV420P and goes straight to the encoder without yuv_.
    if (format_ != AV_PIX_FMT_YUV420P) {
      // Other layouts are converted into a frame of our own first.
      yuv_ = av_frame_alloc();
      if (!yuv_) return false;
      yuv_->format = AV_PIX_FMT_YUV420P;
      yuv_->width = width_;
      yuv_->height = height_;
      if (av_frame_get_buffer(yuv_, 0) < 0) return false;
    }
    return true;
  }

  // The mutex serializes calls, since the context, yuv_, packet_ and the picture counter are
  // shared.
  bool Encode(VIDEO_CODEC_FRAME* f) override {
    std::lock_guard<std::mutex> l(m_);
    // nInputLen must reach the layout's whole byte count; for 176 x 144 at 24 bits that is 76032
    // bytes.
    if (!f->pbInput || f->nInputLen < 0 || uint32_t(f->nInputLen) < inputBytes_ || !f->pbOutput) return false;
    f->nOutputLen = 0;
    f->bKeyFrame = 0;
    AVFrame* frame = av_frame_alloc();
    if (!frame) return false;
    Picture in = DescribeInput(input_, f->pbInput);
    if (yuv_) {
      // If the encoder still holds a reference to yuv_'s buffer, a new buffer is taken instead of
      // overwriting a picture in use.
      if (av_frame_make_writable(yuv_) < 0) {
        av_frame_free(&frame);
        return false;
      }
      Picture out;
      out.format = AV_PIX_FMT_YUV420P;
      out.width = width_;
      out.height = height_;
      for (int i = 0; i < 3; ++i) {
        out.data[i] = yuv_->data[i];
        out.stride[i] = yuv_->linesize[i];
      }
      if (!converter_.Convert(in, out)) {
        av_frame_free(&frame);
        return false;
      }
      // frame takes its own reference to yuv_'s buffer and gives it up when freed after sending.
      av_frame_ref(frame, yuv_);
    } else {
      // The encoder copies the picture, so the caller's planes are given as they are.
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = width_;
      frame->height = height_;
      for (int i = 0; i < 3; ++i) {
        frame->data[i] = in.data[i];
        frame->linesize[i] = in.stride[i];
      }
    }
    // The key decision uses the count before this picture, so the first picture after Open is
    // counted as 0.
    const bool key = IsKeyFramePicture(pictures_);
    frame->pts = int64_t(pictures_++);
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    int rc = avcodec_send_frame(ctx_, frame);
    av_frame_free(&frame);
    if (rc < 0) return false;
    // Only one packet is taken per picture: with no B-frames and zero latency, each picture's
    // packet is normally ready at once.
    rc = avcodec_receive_packet(ctx_, packet_);
    // Success with nOutputLen left at 0.
    if (rc == AVERROR(EAGAIN)) return true;  // nothing for this picture
    if (rc < 0) return false;
    bool ok = true;
    // An oversized packet is not copied, so pbOutput is left unwritten and the call fails.
    if (packet_->size > VIDEO_MAX_ENCODED_FRAME) {
      CodecLog("H264Encoder::Encode frame of %d bytes exceeds %d, dropped\n", packet_->size, int(VIDEO_MAX_ENCODED_FRAME));
      ok = false;
    } else {
      std::memcpy(f->pbOutput, packet_->data, size_t(packet_->size));
      f->nOutputLen = packet_->size;
      f->bKeyFrame = (packet_->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
    }
    // Unreferencing lets packet_ be filled again on the next call.
    av_packet_unref(packet_);
    return ok;
  }

 private:
  std::mutex m_;
  BITMAPINFOHEADER input_{};
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  int width_ = 0, height_ = 0;
  uint32_t inputBytes_ = 0;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* yuv_ = nullptr;
  AVPacket* packet_ = nullptr;
  Converter converter_;
  uint64_t pictures_ = 0;
};

}  // namespace

// Gives nullptr when Open fails; the partly opened encoder is freed by its destructor.
std::unique_ptr<VideoEncoder> MakeH264Encoder(const BITMAPINFOHEADER& input, const VIDEO_ENCODE_PARAM& param) {
  auto e = std::make_unique<H264Encoder>();
  if (!e->Open(input, param)) return nullptr;
  return e;
}

}  // namespace qv::codec
