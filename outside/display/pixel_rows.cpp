/*
 * Turns one row of the server's own pixel layout into the layout that grabs deliver. Rows that
 * IsDeliveredLayout accepts are copied byte for byte. Other 16-bit rows have the bytes of each
 * value swapped. All other rows are read one pixel value at a time with ReadValue and split into
 * blue, green and red with Channel, which scales each masked field to 8 bits.
 */
#include "outside/display/pixel_rows.h"

#include <bit>
#include <cstring>

namespace qv::display {

namespace {

// Builds one pixel value from `bytes` bytes in the server's byte order. For example, bytes 00 30
// 20 10 give 0x00302010 most significant first and 0x10203000 least significant first.
uint32_t ReadValue(const uint8_t* p, int bytes, bool msbFirst) {
  uint32_t v = 0;
  if (msbFirst)
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  else
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// One channel scaled to 8 bits.
uint8_t Channel(uint32_t value, uint32_t mask) {
  // An empty mask yields 0 for that channel instead of shifting by the width of the whole value.
  if (!mask) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  uint32_t c = (value & mask) >> shift;
  // Channels of 8 bits or more keep only their top byte; a 10-bit field 0x200 becomes 0x80.
  if (bits >= 8) return uint8_t(c >> (bits - 8));
  // Replicate the high bits into the low ones so that full scale stays full scale.
  uint32_t out = 0;
  // Repeats the field until at least 8 bits are filled, then drops the surplus low bits. A 5-bit
  // 0x1F fills to 0x3FF and shifts by 2 to 0xFF; a 6-bit 0x20 fills to 0x820 and shifts by 4 to
  // 0x82.
  for (int filled = 0; filled < 8; filled += bits) out = (out << bits) | c;
  return uint8_t(out >> (((8 + bits - 1) / bits) * bits - 8));
}

}  // namespace

// Packed 24-bit pixels are widened to 4 bytes each; all other depths are delivered at their own
// size.
int DeliveredBitsPerPixel(const NativeLayout& layout) { return layout.bitsPerPixel == 24 ? 32 : layout.bitsPerPixel; }

// 8-bit rows count as delivered in either byte order. Big-endian 16 and 32-bit rows never count.
// 32-bit rows count only with red, green and blue in the top, middle and low bytes.
bool IsDeliveredLayout(const NativeLayout& l) {
  if (l.bitsPerPixel == 8) return true;
  if (l.msbFirst) return false;
  if (l.bitsPerPixel == 16) return true;
  return l.bitsPerPixel == 32 && l.redMask == 0xFF0000 && l.greenMask == 0xFF00 && l.blueMask == 0xFF;
}

void ConvertRow(const NativeLayout& l, const uint8_t* source, int width, uint8_t* destination) {
  if (IsDeliveredLayout(l)) {
    std::memcpy(destination, source, size_t(width) * size_t(l.bitsPerPixel / 8));
    return;
  }
  const int bytes = l.bitsPerPixel / 8;
  // Only big-endian 16-bit rows get here, because little-endian ones were copied above; the masks
  // stay as they are and only the byte order changes.
  if (l.bitsPerPixel == 16) {  // the same masks, little-endian
    for (int x = 0; x < width; ++x) {
      const uint32_t v = ReadValue(source + x * 2, 2, l.msbFirst);
      destination[x * 2] = uint8_t(v);
      destination[x * 2 + 1] = uint8_t(v >> 8);
    }
    return;
  }
  // The 24 and 32-bit rows left over are each written as 4 bytes B, G, R, 0, so any unused byte in
  // the source is discarded.
  for (int x = 0; x < width; ++x) {
    const uint32_t v = ReadValue(source + x * bytes, bytes, l.msbFirst);
    uint8_t* d = destination + x * 4;
    d[0] = Channel(v, l.blueMask);
    d[1] = Channel(v, l.greenMask);
    d[2] = Channel(v, l.redMask);
    d[3] = 0;
  }
}

}  // namespace qv::display
