#include "video/pixels/picture_scaler.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "video/pixels/colour_space.h"

namespace qv::pixels {

namespace {

// Readable bytes libswscale needs after each source plane (its row readers run ahead).
constexpr size_t kSourcePadding = 64;

}  // namespace

int ScalerFormatOf(uint32_t id) {
  switch (id & CSP_SPACE_MASK) {
    case CSP_YV12: return AV_PIX_FMT_YUV420P;  // planes handed over as Y, U, V
    case CSP_422P: return AV_PIX_FMT_YUV422P;
    case CSP_444P: return AV_PIX_FMT_YUV444P;
    case CSP_411P: return AV_PIX_FMT_YUV411P;
    case CSP_410P: return AV_PIX_FMT_YUV410P;
    case CSP_YUY2: return AV_PIX_FMT_YUYV422;  // Y0 U Y1 V
    case CSP_UYVY: return AV_PIX_FMT_UYVY422;  // U Y0 V Y1
    case CSP_YVYU: return AV_PIX_FMT_YVYU422;  // Y0 V Y1 U
    case CSP_ABGR: return AV_PIX_FMT_ABGR;     // A, B, G, R in memory
    case CSP_RGBA: return AV_PIX_FMT_RGBA;     // R, G, B, A in memory
    case CSP_RGB32: return AV_PIX_FMT_BGRA;    // B, G, R, X in memory
    case CSP_BGR32: return AV_PIX_FMT_RGBA;    // R, G, B, X in memory
    case CSP_RGB24: return AV_PIX_FMT_BGR24;   // B, G, R in memory
    case CSP_BGR24: return AV_PIX_FMT_RGB24;   // R, G, B in memory
    case CSP_RGB16: return AV_PIX_FMT_RGB565LE;
    case CSP_RGB15: return AV_PIX_FMT_RGB555LE;
    case CSP_BGR16: return AV_PIX_FMT_BGR565LE;
    case CSP_BGR15: return AV_PIX_FMT_BGR555LE;
    default: return -1;
  }
}

CPictureScaler::~CPictureScaler() { Release(); }

bool CPictureScaler::Init(int width, int height, uint32_t srcId, uint32_t dstId) {
  Release();
  width_ = width;
  height_ = height;
  const int src = ScalerFormatOf(srcId);
  const int dst = ScalerFormatOf(dstId);
  if (src < 0 || dst < 0 || width <= 0 || height <= 0) return false;
  srcFormat_ = src;
  context_ = sws_getContext(width, height, AVPixelFormat(src), width, height, AVPixelFormat(dst), SWS_POINT, nullptr,
                            nullptr, nullptr);
  return context_ != nullptr;
}

bool CPictureScaler::Scale(const BYTE* const srcPlanes[4], const int srcStrides[4], BYTE* const dstPlanes[4],
                           const int dstStrides[4]) {
  if (context_ == nullptr) return false;
  const AVPixelFormat format = AVPixelFormat(srcFormat_);
  const int bytes = av_image_get_buffer_size(format, width_, height_, 32);
  if (bytes <= 0) return false;
  source_.resize(size_t(bytes) + kSourcePadding);
  BYTE* planes[4] = {};
  int strides[4] = {};
  if (av_image_fill_arrays(planes, strides, source_.data(), format, width_, height_, 32) < 0) return false;
  av_image_copy(planes, strides, const_cast<const BYTE**>(srcPlanes), srcStrides, format, width_, height_);
  return sws_scale(context_, planes, strides, 0, height_, dstPlanes, dstStrides) > 0;
}

void CPictureScaler::Release() {
  if (context_ != nullptr) sws_freeContext(context_);
  context_ = nullptr;
}

}  // namespace qv::pixels
