// The picture description every video module passes around: the 40-byte device-independent
// bitmap header of platform/picture (in-process record, little-endian machine layout) and the
// byte type.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/picture/bitmap.h"

namespace qv::pixels {

using BYTE = uint8_t;

// The one header definition, from platform/picture.
using ::BITMAPINFOHEADER;
using ::BI_RGB;
using ::BI_BITFIELDS;

// Four characters as the little-endian code stored in biCompression ("YUY2" etc.).
constexpr uint32_t MakeFourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Largest width or height any picture code accepts; keeps every size product far from overflow.
constexpr int kMaxPictureSide = 16384;

}  // namespace qv::pixels
