// Rows of the display's own pixel layout turned into the layout grabs deliver (display.h):
// B, G, R, X at 24 and 32 bits per pixel, little-endian values at 16 bits, bytes at 8 bits.
#pragma once
#include <cstdint>

namespace qv::display {

struct NativeLayout {
  int bitsPerPixel = 32;        // of the server's images: 8, 16, 24 or 32
  bool msbFirst = false;        // the server's image byte order
  uint32_t redMask = 0xFF0000, greenMask = 0xFF00, blueMask = 0xFF;
};

// Bits per pixel that grabs deliver for a native layout (24 becomes 32).
int DeliveredBitsPerPixel(const NativeLayout& layout);
// True when rows can be copied as they are.
bool IsDeliveredLayout(const NativeLayout& layout);
// Converts `width` pixels of one row.
void ConvertRow(const NativeLayout& layout, const uint8_t* source, int width, uint8_t* destination);

}  // namespace qv::display
