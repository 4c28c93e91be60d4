/*
 * Classifies a window's pixel layout by its depth and colour masks, looks up the libswscale format
 * whose masks match exactly, and converts B,G,R,X pixels into any layout by shifting each rounded
 * channel into its mask. Every match compares depth and all three masks exactly, so a layout with
 * a known depth but other masks falls through to kOther or -1.
 */
#include "video/draw/window_layout.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace qv::draw {

using qv::win::PixelFormat;

namespace {

bool Masks(const PixelFormat& f, int bits, uint32_t r, uint32_t g, uint32_t b) {
  return f.bitsPerPixel == bits && f.redMask == r && f.greenMask == g && f.blueMask == b;
}

struct Channel {
  int shift;
  uint32_t max;
};

// Shift is the mask's lowest set bit and max the channel's largest value: 0x07E0 gives shift 5 and
// max 63. The mask must not be zero; KindOf reports such a layout as kNone.
Channel ChannelOf(uint32_t mask) {
  const int shift = __builtin_ctz(mask);
  return {shift, mask >> shift};
}

}  // namespace

LayoutKind KindOf(const PixelFormat& f) {
  const int bits = f.bitsPerPixel;
  if ((bits != 16 && bits != 24 && bits != 32) || !f.redMask || !f.greenMask || !f.blueMask) return LayoutKind::kNone;
  if (Masks(f, 32, 0xFF0000, 0x00FF00, 0x0000FF)) return LayoutKind::kBgr0;
  if (Masks(f, 24, 0xFF0000, 0x00FF00, 0x0000FF)) return LayoutKind::kBgr24;
  if (Masks(f, 16, 0xF800, 0x07E0, 0x001F)) return LayoutKind::kRgb565;
  return LayoutKind::kOther;
}

int SwsFormatOf(const PixelFormat& f) {
  struct Named {
    int bits;
    uint32_t r, g, b;
    AVPixelFormat format;
  };
  static const Named kNamed[] = {
      {32, 0xFF0000, 0x00FF00, 0x0000FF, AV_PIX_FMT_BGR0},  {32, 0x0000FF, 0x00FF00, 0xFF0000, AV_PIX_FMT_RGB0},
      {32, 0x00FF00, 0xFF0000, 0xFF000000, AV_PIX_FMT_0RGB}, {32, 0xFF000000, 0xFF0000, 0x00FF00, AV_PIX_FMT_0BGR},
      {24, 0xFF0000, 0x00FF00, 0x0000FF, AV_PIX_FMT_BGR24}, {24, 0x0000FF, 0x00FF00, 0xFF0000, AV_PIX_FMT_RGB24},
      {16, 0xF800, 0x07E0, 0x001F, AV_PIX_FMT_RGB565LE},    {16, 0x001F, 0x07E0, 0xF800, AV_PIX_FMT_BGR565LE},
      {16, 0x7C00, 0x03E0, 0x001F, AV_PIX_FMT_RGB555LE},    {16, 0x001F, 0x03E0, 0x7C00, AV_PIX_FMT_BGR555LE},
      {16, 0x0F00, 0x00F0, 0x000F, AV_PIX_FMT_RGB444LE},    {16, 0x000F, 0x00F0, 0x0F00, AV_PIX_FMT_BGR444LE},
  };
  for (const Named& n : kNamed)
    if (Masks(f, n.bits, n.r, n.g, n.b)) return n.format;
  return -1;
}

void ConvertByMasks(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height,
                    const PixelFormat& f) {
  const Channel r = ChannelOf(f.redMask), g = ChannelOf(f.greenMask), b = ChannelOf(f.blueMask);
  const int bytes = f.bitsPerPixel / 8;
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + ptrdiff_t(y) * srcStride;
    uint8_t* d = dst + ptrdiff_t(y) * dstStride;
    for (int x = 0; x < width; ++x, s += 4, d += bytes) {
      // Each 8-bit channel is scaled to its mask's range with rounding, e.g. red 200 into a 5-bit
      // mask gives (200 x 31 + 127) / 255 = 24, then shifted into place; the source's fourth byte
      // is ignored.
      const uint32_t pixel = (s[2] * r.max + 127) / 255 << r.shift | (s[1] * g.max + 127) / 255 << g.shift |
                             (s[0] * b.max + 127) / 255 << b.shift;
      // Stored low byte first, only as many bytes as the depth holds, so a 24-bit layout takes the
      // value's low three bytes.
      for (int i = 0; i < bytes; ++i) d[i] = uint8_t(pixel >> (8 * i));
    }
  }
}

}  // namespace qv::draw
