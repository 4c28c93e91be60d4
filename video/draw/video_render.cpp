/*
 * Draws bottom-up RGB pictures into a window. Init reads the window's pixel layout and position,
 * settles the picture format that callers must supply and sets m_fnDraw. On-screen windows with
 * B,G,R,X, B,G,R or 5-6-5 layouts get DrawSurface, with pictures in that layout; every other known
 * layout gets DrawPicture, with 32-bit pictures. Draw dispatches through m_fnDraw. Pictures whose
 * size differs from the destination go through StretchToWindow, and PutArgb converts 32-bit data
 * to the window layout before PutImage. Scratch buffers and the libswscale context persist across
 * draws until Close.
 */
#include "video/draw/video_render.h"

extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv.h>
#include <libyuv/scale_rgb.h>

#include <cstring>

#include "foundation/log.h"
#include "video/draw/window_layout.h"

using namespace qv::win;
using qv::draw::LayoutKind;

namespace {

// Readable bytes libswscale needs after a source picture (its row readers run ahead).
constexpr size_t kSourcePadding = 64;
// Caps each destination side before buffers are sized. The largest 32-bit buffer is then
// 16384*16384*4 bytes, 1 GiB.
constexpr int kMaxDestSide = 16384;

// For example, 63 pixels at 24 bits give 192 bytes.
int RowBytes(int width, int bits) { return int(qv::picture::PaddedRowBytes(width, bits)); }

}  // namespace

CVideoRender::CVideoRender() = default;

CVideoRender::~CVideoRender() { Close(); }

BOOL CVideoRender::Init(HWND window, const BITMAPINFO* format) {
  if (!format) return 0;
  // Keeps the caller's values for the log line, because the compression in format_ is rewritten
  // below.
  const BITMAPINFO asked = *format;
  // Whether the window lies on its screen: its left edge is left of the screen's width.
  SIZE screen{0, 0};
  POINT origin{0, 0};
  // Only the x position is compared, so a window below the screen still counts as on screen. If
  // either query fails, the window counts as off screen.
  const bool onScreen = GetScreenSize(window, &screen) && ClientToScreen(window, &origin) && origin.x < screen.cx;

  // Close clears m_fnDraw first, so a failing Init always leaves kNone.
  Close();
  window_ = window;
  format_ = asked;
  BITMAPINFOHEADER& h = format_.bmiHeader;
  const int width = h.biWidth, height = h.biHeight;
  // Zero, negative (top-down) and over-8192 sizes leave kind at kNone, so Init fails.
  const bool sizeOk = width > 0 && height > 0 && width <= 8192 && height <= 8192;

  PixelFormat layout{};
  LayoutKind kind = LayoutKind::kNone;
  if (sizeOk && GetWindowPixelFormat(window, &layout)) {
    kind = qv::draw::KindOf(layout);
    windowFormat_ = layout;
    windowLayout_ = int(kind);
    windowSwsFormat_ = qv::draw::SwsFormatOf(layout);
  }

  // Off-screen windows take the picture method even when their layout is a native one.
  if (onScreen && (kind == LayoutKind::kBgr0 || kind == LayoutKind::kBgr24 || kind == LayoutKind::kRgb565)) {
    // Surface method: pictures in the window's own layout.
    h.biBitCount = uint16_t(layout.bitsPerPixel);
    h.biCompression = BI_RGB;
    if (layout.bitsPerPixel == 16) {
      // Sixteen-bit pictures carry their 5-6-5 masks in bmiColors, with biSize 40. The 32-bit and
      // 24-bit cases keep the caller's biSize.
      h.biSize = 40;
      h.biCompression = BI_BITFIELDS;
      format_.bmiColors[0] = 0xF800;
      format_.bmiColors[1] = 0x07E0;
      format_.bmiColors[2] = 0x001F;
    }
    m_fnDraw = &CVideoRender::DrawSurface;
  } else if (kind != LayoutKind::kNone) {
    // Picture method: 32-bit pictures converted onto the window, whatever its layout.
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    m_fnDraw = &CVideoRender::DrawPicture;
  }
  if (m_fnDraw) {
    // Uses the settled bit count: 64x48 at 16 bits gives a stride of 128 and a biSizeImage of
    // 6144. With no method, both keep the caller's values.
    stride_ = RowBytes(width, h.biBitCount);
    h.biSizeImage = uint32_t(stride_) * uint32_t(height);
  }
  sourceRect_ = RECT{0, 0, width, height};
  LogPrint("CVideoRender::Init(HWND hwndDraw=%d,width=%d,height=%d, bicom=%d) m_fnDraw=%d\n ", int(window), width, height,
           int(asked.bmiHeader.biCompression), int(DrawMethod()));
  return m_fnDraw != nullptr;
}

void CVideoRender::Close() {
  sws_freeContext(converter_);
  converter_ = nullptr;
  // shrink_to_fit releases the memory, not just the size.
  for (std::vector<uint8_t>* v : {&argb_, &argbSource_, &stretched_}) {
    v->clear();
    v->shrink_to_fit();
  }
  m_fnDraw = nullptr;
  windowLayout_ = 0;
  // -1 marks a layout that libswscale has no format for.
  windowSwsFormat_ = -1;
}

void CVideoRender::SetDrawRect(const RECT* rect) {
  // A null rectangle is ignored. The rectangle's size is checked only when drawing.
  if (rect) destRect_ = *rect;
}

void CVideoRender::GetFormat(BITMAPINFO* out) const {
  if (out) *out = format_;
}

CVideoRender::Method CVideoRender::DrawMethod() const {
  if (m_fnDraw == &CVideoRender::DrawSurface) return kSurface;
  if (m_fnDraw == &CVideoRender::DrawPicture) return kPicture;
  return kNone;
}

BOOL CVideoRender::Draw(const uint8_t* picture) {
  // Fails before any Init, after Close and on a null picture.
  if (!picture || !m_fnDraw) return 0;
  return (this->*m_fnDraw)(picture);
}

BOOL CVideoRender::DrawSurface(const uint8_t* picture) {
  const BITMAPINFOHEADER& h = format_.bmiHeader;
  const int destWidth = destRect_.right - destRect_.left, destHeight = destRect_.bottom - destRect_.top;
  if (destWidth == h.biWidth && destHeight == h.biHeight) {
    // Same size: one row copy onto the window, bottom row of the picture first in memory.
    const uint8_t* top = picture + ptrdiff_t(h.biHeight - 1) * stride_;
    return PutImage(window_, destRect_.left, destRect_.top, h.biWidth, h.biHeight, top, -stride_) ? 1 : 0;
  }
  // Any size mismatch, including an empty destination, goes to the stretch, which rejects empty
  // ones.
  return StretchToWindow(picture);
}

BOOL CVideoRender::DrawPicture(const uint8_t* picture) {
  const BITMAPINFOHEADER& h = format_.bmiHeader;
  const int destWidth = destRect_.right - destRect_.left, destHeight = destRect_.bottom - destRect_.top;
  if (destWidth == h.biWidth && destHeight == h.biHeight) {
    const uint8_t* top = picture + ptrdiff_t(h.biHeight - 1) * stride_;
    // Same size: there is no scaling, only conversion to the window layout.
    return PutArgb(top, -stride_, destWidth, destHeight);
  }
  return StretchToWindow(picture);
}

BOOL CVideoRender::StretchToWindow(const uint8_t* picture) {
  const BITMAPINFOHEADER& h = format_.bmiHeader;
  const int destWidth = destRect_.right - destRect_.left, destHeight = destRect_.bottom - destRect_.top;
  // Rejects empty, inverted and oversized destinations before any buffer is resized.
  if (destWidth <= 0 || destHeight <= 0 || destWidth > kMaxDestSide || destHeight > kMaxDestSide) return 0;
  // A negative source height makes libyuv read the bottom-up picture from its last row.
  const int width = h.biWidth, flipped = -h.biHeight;
  if (h.biBitCount == 24) {
    const int destStride = RowBytes(destWidth, 24);
    stretched_.resize(size_t(destStride) * destHeight);
    // (libyuv's RGBScale mishandles a negative height: the rows are walked from the top instead.)
    const uint8_t* top = picture + ptrdiff_t(h.biHeight - 1) * stride_;
    if (libyuv::RGBScale(top, -stride_, width, h.biHeight, stretched_.data(), destStride, destWidth, destHeight,
                         libyuv::kFilterBox) != 0)
      return 0;
    return PutImage(window_, destRect_.left, destRect_.top, destWidth, destHeight, stretched_.data(), destStride) ? 1 : 0;
  }
  // Pixels are 4 bytes, so these rows need no padding.
  const int argbStride = destWidth * 4;
  // Room after the picture for libswscale's read-ahead when it converts to an unusual layout.
  argb_.resize(size_t(argbStride) * destHeight + kSourcePadding);
  if (h.biBitCount == 16) {
    // libyuv has no 5-6-5 scaler: through B,G,R,X and back.
    argbSource_.resize(size_t(width) * 4 * h.biHeight);
    if (libyuv::RGB565ToARGB(picture, stride_, argbSource_.data(), width * 4, width, flipped) != 0 ||
        libyuv::ARGBScale(argbSource_.data(), width * 4, width, h.biHeight, argb_.data(), argbStride, destWidth,
                          destHeight, libyuv::kFilterBox) != 0)
      return 0;
  } else if (libyuv::ARGBScale(picture, stride_, width, flipped, argb_.data(), argbStride, destWidth, destHeight,
                               libyuv::kFilterBox) != 0) {
    return 0;
  }
  // The stretched B,G,R,X result goes through the same conversion as same-size pictures.
  return PutArgb(argb_.data(), argbStride, destWidth, destHeight);
}

BOOL CVideoRender::PutArgb(const uint8_t* argb, int stride, int width, int height) {
  const int x = destRect_.left, y = destRect_.top;
  const LayoutKind kind = LayoutKind(windowLayout_);
  // The window takes 32-bit B,G,R,X directly, so nothing is converted.
  if (kind == LayoutKind::kBgr0) return PutImage(window_, x, y, width, height, argb, stride) ? 1 : 0;
  // Row size in the window's layout, for example 63 pixels at 24 bits give 192 bytes.
  const int destStride = RowBytes(width, windowFormat_.bitsPerPixel);
  stretched_.resize(size_t(destStride) * height);
  uint8_t* dest = stretched_.data();
  if (kind == LayoutKind::kBgr24) {
    libyuv::ARGBToRGB24(argb, stride, dest, destStride, width, height);
  } else if (kind == LayoutKind::kRgb565) {
    libyuv::ARGBToRGB565(argb, stride, dest, destStride, width, height);
  } else if (windowSwsFormat_ >= 0) {
    // libswscale reads ahead of each row: the source must be our padded destination-sized copy.
    if (argb != argb_.data()) {
      argb_.resize(size_t(width) * 4 * height + kSourcePadding);
      libyuv::ARGBCopy(argb, stride, argb_.data(), width * 4, width, height);
      argb = argb_.data();
      stride = width * 4;
    }
    // The cached context is reused while the size and formats stay the same. SWS_POINT applies
    // because the sizes match.
    converter_ = sws_getCachedContext(converter_, width, height, AV_PIX_FMT_BGR0, width, height,
                                      AVPixelFormat(windowSwsFormat_), SWS_POINT, nullptr, nullptr, nullptr);
    if (!converter_) return 0;
    const uint8_t* src[4] = {argb};
    const int srcStrides[4] = {stride};
    uint8_t* dst[4] = {dest};
    const int dstStrides[4] = {destStride};
    // sws_scale returns the number of rows written, and anything short of height fails the draw.
    if (sws_scale(converter_, src, srcStrides, 0, height, dst, dstStrides) != height) return 0;
  } else {
    // Layouts libswscale cannot name are converted from their channel masks.
    qv::draw::ConvertByMasks(argb, stride, dest, destStride, width, height, windowFormat_);
  }
  return PutImage(window_, x, y, width, height, dest, destStride) ? 1 : 0;
}
