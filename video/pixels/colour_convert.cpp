#include "video/pixels/colour_convert.h"

#include <libyuv.h>
#include <xvid.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "video/pixels/cpu.h"

namespace qv::pixels {
namespace {

constexpr uint32_t kXvidDestinations =
    CSP_YV12 | CSP_UYVY | CSP_YVYU | CSP_ABGR | CSP_RGBA | CSP_RGB32 | CSP_RGB24 | CSP_RGB15 | CSP_RGB16;
constexpr uint32_t kToYv12Sources =
    CSP_UYVY | CSP_YVYU | CSP_ABGR | CSP_RGBA | CSP_RGB32 | CSP_RGB24 | CSP_RGB15 | CSP_RGB16;
constexpr uint32_t kScalerSpaces = CSP_GROUP_PLANAR | CSP_GROUP_PACKED_YUV | CSP_BGR32 | CSP_BGR24 | CSP_BGR15 |
                                   CSP_BGR16 | CSP_RGB32 | CSP_RGB24 | CSP_RGB15 | CSP_RGB16;

std::once_flag g_xvidInit;

// xvidcore's colour-space routines, set up once for the processor.
void InitXvid() {
  std::call_once(g_xvidInit, [] {
    xvid_gbl_init_t init;
    std::memset(&init, 0, sizeof(init));
    init.version = XVID_VERSION;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
  });
}

int XvidCspOf(uint32_t space) {
  switch (space) {
    case CSP_UYVY: return XVID_CSP_UYVY;
    case CSP_YVYU: return XVID_CSP_YVYU;
    case CSP_ABGR: return XVID_CSP_ABGR;
    case CSP_RGBA: return XVID_CSP_RGBA;
    case CSP_RGB32: return XVID_CSP_BGRA;  // B, G, R, A in memory
    case CSP_RGB24: return XVID_CSP_BGR;   // B, G, R in memory
    case CSP_RGB15: return XVID_CSP_RGB555;
    case CSP_RGB16: return XVID_CSP_RGB565;
    default: return 0;
  }
}

// Widths (and heights) handed to libyuv and libswscale are taken down to whole chroma samples:
// both libraries round chroma sizes up, which would reach one byte past our planes and rows.
int Alignment(const ColourSpaceInfo* row, bool horizontal) {
  if (row->space & CSP_GROUP_PACKED_YUV) return horizontal ? 2 : 1;
  if (row->space & CSP_GROUP_PLANAR) return 1 << (horizontal ? row->widthShift : row->heightShift);
  return 1;
}

PlaneSet ToPlaneSet(const BYTE* const planes[4], const int strides[4]) {
  PlaneSet p;
  for (int k = 0; k < 4; ++k) {
    p.planes[k] = const_cast<BYTE*>(planes[k]);
    p.strides[k] = strides[k];
  }
  return p;
}

void CopyRows(const BYTE* s, int sStride, BYTE* d, int dStride, int bytes, int rows) {
  for (int r = 0; r < rows; ++r)
    VideoFx_FastCopy(d + ptrdiff_t(r) * dStride, s + ptrdiff_t(r) * sStride, unsigned(bytes));
}

// Rows of `bytes` each into a buffer packed to that width.
void RepackRows(const BYTE* s, int sStride, BYTE* d, int bytes, int rows) {
  for (int r = 0; r < rows; ++r) std::memcpy(d + ptrdiff_t(r) * bytes, s + ptrdiff_t(r) * sStride, size_t(bytes));
}

}  // namespace

Route PlanRoute(uint32_t srcId, uint32_t dstId) {
  const ColourSpaceInfo* sr = ColourSpaceRow(srcId);
  const ColourSpaceInfo* dr = ColourSpaceRow(dstId);
  if (sr == nullptr || dr == nullptr) return Route::None;
  const uint32_t s = sr->space, d = dr->space;
  if (s == CSP_YV12 && d == CSP_YUY2) return Route::Yv12ToYuy2;
  if (s == CSP_YV12 && (d & kXvidDestinations)) return Route::Xvid;
  if (s == CSP_YUY2 && d == CSP_YV12) return Route::Yuy2ToYv12;
  if (s == CSP_RGB32 && d == CSP_YUY2) return Route::Rgb32ToYuy2;
  if (s == CSP_RGB24 && d == CSP_YUY2) return Route::Rgb24ToYuy2;
  if (s == CSP_YUY2 && d == CSP_RGB32) return Route::Yuy2ToRgb32;
  if (s == CSP_YUY2 && d == CSP_RGB24) return Route::Yuy2ToRgb24;
  if (s == CSP_UYVY && d == CSP_RGB32) return Route::UyvyToRgb32;
  if (s == CSP_UYVY && d == CSP_RGB24) return Route::UyvyToRgb24;
  if ((s & kToYv12Sources) && d == CSP_YV12) return Route::ToYv12;
  if ((s & kScalerSpaces) && (d & kScalerSpaces)) return Route::Scaler;
  return Route::None;
}

CColourConvert::CColourConvert(int width, int height) : width_(width), height_(height & ~1) {}

void CColourConvert::Plan(uint32_t srcId, uint32_t dstId) {
  lastSrcId_ = srcId;
  lastDstId_ = dstId;
  route_ = PlanRoute(srcId, dstId);
  const bool ext = (VideoFx_CpuFeatures() & CPU_MMXEXT) != 0;
  const bool interlaced = (srcId & CSP_FLAG_INTERLACED) != 0;
  toYuy2_ = SelectYV12ToYUY2(interlaced, ext);
  toYv12_ = SelectYUY2ToYV12(interlaced, ext);
  scalerReady_ = false;
  switch (route_) {
    case Route::Xvid:
      InitXvid();
      scratch_.assign(size_t(width_) * height_ + 2 * size_t(width_ / 2) * (height_ / 2), 0);
      break;
    case Route::Rgb32ToYuy2:
    case Route::Rgb24ToYuy2:
      scratch_.assign(size_t(width_) * srcRow_->bytesPerPixel, 0);  // staging row sized to the picture
      break;
    case Route::ToYv12:
      if ((srcRow_->space & CSP_YVYU) == 0) break;
      [[fallthrough]];  // YVYU goes through the scaler
    case Route::Scaler: {
      if (!scaler_) scaler_ = std::make_unique<CPictureScaler>();
      const int ax = std::max(Alignment(srcRow_, true), Alignment(dstRow_, true));
      const int ay = std::max(Alignment(srcRow_, false), Alignment(dstRow_, false));
      const int w = width_ / ax * ax, h = height_ / ay * ay;
      scalerReady_ = w > 0 && h > 0 && scaler_->Init(w, h, srcId, dstId);
      break;
    }
    default:
      break;
  }
}

int CColourConvert::Convert(uint32_t srcId, const BYTE* const srcPlanes[4], const int srcStrides[4], uint32_t dstId,
                            BYTE* const dstPlanes[4], const int dstStrides[4]) {
  bool replan = false;
  const ColourSpaceInfo* sr = ColourSpaceRow(srcId);
  const ColourSpaceInfo* dr = ColourSpaceRow(dstId);
  if (sr != srcRow_ || dr != dstRow_) {
    srcRow_ = sr;
    dstRow_ = dr;
    replan = true;
  }
  if (dr == nullptr || sr == nullptr) return 0;
  PlaneSet s = ToPlaneSet(srcPlanes, srcStrides);
  PlaneSet d = ToPlaneSet(dstPlanes, dstStrides);
  const uint32_t src = ResolveMarks(srcId, width_, height_, s);
  const uint32_t dst = ResolveMarks(dstId, width_, height_, d);
  if (replan || src != lastSrcId_ || dst != lastDstId_) Plan(src, dst);
  const int w = width_, h = height_;
  switch (route_) {
    case Route::None:
      return 0;
    case Route::Yv12ToYuy2:
      toYuy2_(s.planes[0], s.planes[1], s.planes[2], w, s.strides[0], s.strides[1], d.planes[0], d.strides[0], h);
      break;
    case Route::Xvid:
      RunXvid(s, d, dst);
      break;
    case Route::Yuy2ToYv12:
      toYv12_(s.planes[0], 2 * w, s.strides[0], d.planes[0], d.planes[1], d.planes[2], d.strides[0], d.strides[1], h);
      break;
    case Route::Rgb32ToYuy2:
    case Route::Rgb24ToYuy2:
      RgbToYuy2(s.planes[0], s.strides[0], sr->bytesPerPixel, d.planes[0], d.strides[0], w, h, scratch_.data());
      break;
    case Route::Yuy2ToRgb32:
    case Route::Yuy2ToRgb24:
    case Route::UyvyToRgb32:
    case Route::UyvyToRgb24:
      PackedYuvToRgb(s.planes[0], s.strides[0], sr->space == CSP_UYVY, d.planes[0], d.strides[0], dr->bytesPerPixel,
                     w, h);
      break;
    case Route::ToYv12:
      RunToYv12(s, src, d);
      break;
    case Route::Scaler:
      RunScaler(s, d);
      break;
  }
  return h;
}

void CColourConvert::RunXvid(const PlaneSet& s, const PlaneSet& d, uint32_t dstId) {
  const int w = width_, h = height_, cw = w / 2, ch = h / 2;
  if (dstRow_->space == CSP_YV12) {  // a plane copy
    CopyRows(s.planes[0], s.strides[0], d.planes[0], d.strides[0], w, h);
    CopyRows(s.planes[1], s.strides[1], d.planes[1], d.strides[1], cw, ch);
    CopyRows(s.planes[2], s.strides[2], d.planes[2], d.strides[2], cw, ch);
    return;
  }
  // libyuv where its output is xvidcore's to within one level on a test picture (pixels test
  // XvidRoute): only UYVY, which comes out identical. Its RGB outputs differ by up to 4 levels
  // (B,G,R and B,G,R,A) or 2 steps (5-6-5) and set the alpha bits xvidcore leaves 0, so those
  // stay with xvidcore, as do interlaced pictures.
  if (dstRow_->space == CSP_UYVY && !(dstId & CSP_FLAG_INTERLACED)) {
    libyuv::I420ToUYVY(s.planes[0], s.strides[0], s.planes[1], s.strides[1], s.planes[2], s.strides[2], d.planes[0],
                       d.strides[0], w & ~1, h);
    return;
  }
  // xvidcore reads one YV12 buffer (Y, then V, then U, rows packed to the width). A "YV12" source
  // already is one; anything else is repacked with ordinary stores, since xvidcore reads the
  // copy straight back (the fast copy's non-temporal stores would push it out of the cache).
  BYTE* y = scratch_.data();
  const BYTE* packed = s.planes[0];
  if (!(s.strides[0] == w && s.strides[1] == cw && s.strides[2] == cw && s.planes[2] == s.planes[0] + size_t(w) * h &&
        s.planes[1] == s.planes[2] + size_t(cw) * ch)) {
    BYTE* v = y + size_t(w) * h;
    BYTE* u = v + size_t(cw) * ch;
    RepackRows(s.planes[0], s.strides[0], y, w, h);
    RepackRows(s.planes[2], s.strides[2], v, cw, ch);
    RepackRows(s.planes[1], s.strides[1], u, cw, ch);
    packed = y;
  }

  xvid_gbl_convert_t c;
  std::memset(&c, 0, sizeof(c));
  c.version = XVID_VERSION;
  c.input.csp = XVID_CSP_YV12;
  c.input.plane[0] = const_cast<BYTE*>(packed);
  c.input.stride[0] = w;
  c.output.csp = XvidCspOf(dstRow_->space);
  BYTE* out = d.planes[0];
  int stride = d.strides[0];
  if (stride < 0) {  // bottom-up: hand over the first row in memory and let xvidcore flip
    out += ptrdiff_t(stride) * (h - 1);
    stride = -stride;
    c.output.csp |= XVID_CSP_VFLIP;
  }
  c.output.plane[0] = out;
  c.output.stride[0] = stride;
  c.width = w;
  c.height = h;
  c.interlacing = (dstId & CSP_FLAG_INTERLACED) ? 1 : 0;
  xvid_global(nullptr, XVID_GBL_CONVERT, &c, nullptr);
}

void CColourConvert::RunToYv12(const PlaneSet& s, uint32_t srcId, const PlaneSet& d) {
  if (ColourSpaceRow(srcId)->space == CSP_YVYU) {
    RunScaler(s, d);
    return;
  }
  const int w = width_ & ~1, h = height_;
  const BYTE* sp = s.planes[0];
  const int ss = s.strides[0];
  BYTE* y = d.planes[0];
  BYTE* u = d.planes[1];
  BYTE* v = d.planes[2];
  const int ys = d.strides[0], us = d.strides[1], vs = d.strides[2];
  switch (srcRow_->space) {
    case CSP_UYVY: libyuv::UYVYToI420(sp, ss, y, ys, u, us, v, vs, w, h); break;
    case CSP_ABGR: libyuv::RGBAToI420(sp, ss, y, ys, u, us, v, vs, w, h); break;   // A, B, G, R in memory
    case CSP_RGBA: libyuv::ABGRToI420(sp, ss, y, ys, u, us, v, vs, w, h); break;   // R, G, B, A in memory
    case CSP_RGB32: libyuv::ARGBToI420(sp, ss, y, ys, u, us, v, vs, w, h); break;  // B, G, R, A in memory
    case CSP_RGB24: libyuv::RGB24ToI420(sp, ss, y, ys, u, us, v, vs, w, h); break;  // B, G, R in memory
    case CSP_RGB15: libyuv::ARGB1555ToI420(sp, ss, y, ys, u, us, v, vs, w, h); break;
    case CSP_RGB16: libyuv::RGB565ToI420(sp, ss, y, ys, u, us, v, vs, w, h); break;
    default: break;
  }
}

void CColourConvert::RunScaler(const PlaneSet& s, const PlaneSet& d) {
  if (!scalerReady_) return;
  const BYTE* sp[4] = {s.planes[0], s.planes[1], s.planes[2], s.planes[3]};
  scaler_->Scale(sp, s.strides, d.planes, d.strides);
}

int VideoFx_ConvertColourSpace(CColourConvert* node, uint32_t srcId, const BYTE* const srcPlanes[4],
                               const int srcStrides[4], uint32_t dstId, BYTE* const dstPlanes[4],
                               const int dstStrides[4]) {
  if (node == nullptr || srcPlanes == nullptr || srcStrides == nullptr || dstPlanes == nullptr ||
      dstStrides == nullptr)
    return 0;
  return node->Convert(srcId, srcPlanes, srcStrides, dstId, dstPlanes, dstStrides);
}

}  // namespace qv::pixels
