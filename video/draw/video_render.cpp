#include "video/draw/video_render.h"

extern "C" {
#include <libswscale/swscale.h>
}
#include <cstring>

#include "foundation/log.h"

using namespace qv::win;

namespace {

// Readable bytes libswscale needs after a source picture (its row readers run ahead).
constexpr size_t kSourcePadding = 64;

uint32_t RowBytes(int width, int bits) { return (uint32_t(width) * uint32_t(bits) + 31) / 32 * 4; }

// libswscale's name for a window layout, or AV_PIX_FMT_NONE when it has none.
AVPixelFormat WindowPixelFormat(const PixelFormat& f) {
  if (f.bitsPerPixel == 16 && f.redMask == 0xF800 && f.greenMask == 0x07E0 && f.blueMask == 0x001F)
    return AV_PIX_FMT_RGB565LE;
  if (f.redMask != 0xFF0000 || f.greenMask != 0x00FF00 || f.blueMask != 0x0000FF) return AV_PIX_FMT_NONE;
  if (f.bitsPerPixel == 24) return AV_PIX_FMT_BGR24;
  if (f.bitsPerPixel == 32) return AV_PIX_FMT_BGR0;
  return AV_PIX_FMT_NONE;
}

}  // namespace

CVideoRender::CVideoRender() = default;

CVideoRender::~CVideoRender() { Close(); }

BOOL CVideoRender::Init(HWND window, const BITMAPINFO* format) {
  if (!format) return 0;
  const BITMAPINFO asked = *format;
  // Whether the window lies on its screen: its left edge is left of the screen's width.
  SIZE screen{0, 0};
  POINT origin{0, 0};
  const bool onScreen = GetScreenSize(window, &screen) && ClientToScreen(window, &origin) && origin.x < screen.cx;

  Close();
  window_ = window;
  format_ = asked;
  BITMAPINFOHEADER& h = format_.bmiHeader;
  const int width = h.biWidth, height = h.biHeight;
  const bool sizeOk = width > 0 && height > 0 && width <= 8192 && height <= 8192;

  PixelFormat layout{};
  if (sizeOk && GetWindowPixelFormat(window, &layout)) {
    windowFormat_ = layout;
    windowPixelFormat_ = WindowPixelFormat(layout);
  }

  // Surface method: pictures in the window's own layout.
  if (sizeOk && onScreen && windowPixelFormat_ != AV_PIX_FMT_NONE) {
    h.biBitCount = uint16_t(layout.bitsPerPixel);
    h.biCompression = BI_RGB;
    if (layout.bitsPerPixel == 16) {
      h.biSize = 40;
      h.biCompression = BI_BITFIELDS;
      format_.bmiColors[0] = 0xF800;
      format_.bmiColors[1] = 0x07E0;
      format_.bmiColors[2] = 0x001F;
    }
    h.biSizeImage = uint32_t(h.biBitCount) * uint32_t(width) * uint32_t(height) / 8;
    m_fnDraw = &CVideoRender::DrawSurface;
  } else if (sizeOk && windowPixelFormat_ != AV_PIX_FMT_NONE) {
    // Picture method: 32-bit pictures converted onto the window.
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = uint32_t(width) * uint32_t(height) * 4;
    m_fnDraw = &CVideoRender::DrawPicture;
  }
  sourceRect_ = RECT{0, 0, width, height};
  LogPrint("CVideoRender::Init(HWND hwndDraw=%d,width=%d,height=%d, bicom=%d) m_fnDraw=%d\n ", int(window), width, height,
           int(asked.bmiHeader.biCompression), int(DrawMethod()));
  return m_fnDraw != nullptr;
}

void CVideoRender::Close() {
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  stretched_.clear();
  stretched_.shrink_to_fit();
  m_fnDraw = nullptr;
  windowPixelFormat_ = -1;
}

void CVideoRender::SetDrawRect(const RECT* rect) {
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
  if (!picture || !m_fnDraw) return 0;
  return (this->*m_fnDraw)(picture);
}

BOOL CVideoRender::DrawSurface(const uint8_t* picture) {
  const BITMAPINFOHEADER& h = format_.bmiHeader;
  const int stride = int(RowBytes(h.biWidth, h.biBitCount));
  const int destWidth = destRect_.right - destRect_.left, destHeight = destRect_.bottom - destRect_.top;
  if (destWidth == h.biWidth && destHeight == h.biHeight) {
    // Same size: one row copy onto the window, bottom row of the picture first in memory.
    const uint8_t* top = picture + ptrdiff_t(h.biHeight - 1) * stride;
    return PutImage(window_, destRect_.left, destRect_.top, h.biWidth, h.biHeight, top, -stride) ? 1 : 0;
  }
  return StretchToWindow(picture, windowPixelFormat_, stride);
}

BOOL CVideoRender::DrawPicture(const uint8_t* picture) {
  return StretchToWindow(picture, AV_PIX_FMT_BGR0, int(RowBytes(format_.bmiHeader.biWidth, 32)));
}

BOOL CVideoRender::StretchToWindow(const uint8_t* picture, int srcFormat, int srcStride) {
  const BITMAPINFOHEADER& h = format_.bmiHeader;
  const int destWidth = destRect_.right - destRect_.left, destHeight = destRect_.bottom - destRect_.top;
  if (destWidth <= 0 || destHeight <= 0 || destWidth > 16384 || destHeight > 16384) return 0;
  // 16-bit layouts have no full chroma interpolation in libswscale (it would warn and fall back).
  const int flags = windowFormat_.bitsPerPixel == 16 ? SWS_FAST_BILINEAR
                                                      : SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
  scaler_ = sws_getCachedContext(scaler_, h.biWidth, h.biHeight, AVPixelFormat(srcFormat), destWidth, destHeight,
                                  AVPixelFormat(windowPixelFormat_), flags, nullptr, nullptr, nullptr);
  if (!scaler_) return 0;
  const int destStride = int(RowBytes(destWidth, windowFormat_.bitsPerPixel));
  stretched_.resize(size_t(destStride) * destHeight);
  const size_t pictureBytes = size_t(srcStride) * size_t(h.biHeight);
  source_.resize(pictureBytes + kSourcePadding);
  std::memcpy(source_.data(), picture, pictureBytes);
  const uint8_t* src[4] = {source_.data() + ptrdiff_t(h.biHeight - 1) * srcStride};
  const int srcStrides[4] = {-srcStride};
  uint8_t* dst[4] = {stretched_.data()};
  const int dstStrides[4] = {destStride};
  if (sws_scale(scaler_, src, srcStrides, 0, h.biHeight, dst, dstStrides) != destHeight) return 0;
  return PutImage(window_, destRect_.left, destRect_.top, destWidth, destHeight, stretched_.data(), destStride) ? 1 : 0;
}
