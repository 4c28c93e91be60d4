// What drawing knows about a window's pixel layout: which of the fast layouts it is, its
// libswscale name when it has one, and the conversion of 32-bit B,G,R,X rows into any layout by
// its colour masks (the conversion of last resort).
#pragma once
#include <cstdint>

#include "platform/window/window.h"

namespace qv::draw {

enum class LayoutKind {
  kNone,    // not a layout drawing can write (bits other than 16/24/32, empty masks)
  kBgr0,    // 32 bits, red 0xFF0000, green 0xFF00, blue 0xFF (B,G,R,X in memory)
  kBgr24,   // 24 bits, same masks (B,G,R in memory)
  kRgb565,  // 16 bits, 0xF800, 0x07E0, 0x001F
  kOther,   // any other valid layout: libswscale when it names it, else the masks
};

LayoutKind KindOf(const qv::win::PixelFormat& format);

// libswscale's pixel format for the layout (an AVPixelFormat), -1 when it has none.
int SwsFormatOf(const qv::win::PixelFormat& format);

// Converts width x height pixels of B,G,R,X rows (srcStride bytes apart) into the layout by
// its masks, each channel rounded to the mask's depth, rows dstStride bytes apart.
void ConvertByMasks(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height,
                    const qv::win::PixelFormat& format);

}  // namespace qv::draw
