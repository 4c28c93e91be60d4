// Owners of libavcodec objects and the picture limits of the codec objects.
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#include <memory>

namespace qv::wmcodec {

struct ContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// Largest picture a codec object takes.
constexpr int kMaxWidth = 4096;
constexpr int kMaxHeight = 2304;
inline bool PictureSizeOk(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxWidth && height <= kMaxHeight;
}
inline int EvenUp(int v) { return (v + 1) & ~1; }

}  // namespace qv::wmcodec
