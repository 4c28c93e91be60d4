// The picture description every video module passes around: the 40-byte device-independent
// bitmap header (in-process record, little-endian machine layout) and the byte type.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qv::pixels {

using BYTE = uint8_t;

struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;

// Four characters as the little-endian code stored in biCompression ("YUY2" etc.).
constexpr uint32_t MakeFourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Largest width or height any picture code accepts; keeps every size product far from overflow.
constexpr int kMaxPictureSide = 16384;

}  // namespace qv::pixels
