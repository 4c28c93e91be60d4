// Picture format records of the drawing and codec layers (in-process records, not wire data):
// the 40-byte bitmap info header and the 52-byte drawing format (header plus three colour masks).
#pragma once
#include <cstdint>

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // positive: bottom-up rows; negative: top-down
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};

// The drawing format: a header followed by the red, green and blue masks (used with
// BI_BITFIELDS).
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  uint32_t bmiColors[3];
};
#pragma pack(pop)

static_assert(sizeof(BITMAPINFOHEADER) == 40, "bitmap info header is 40 bytes");
static_assert(sizeof(BITMAPINFO) == 52, "drawing format is 52 bytes");

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
// Planar 4:2:0 (Y, then U, then V), as a four-character code.
constexpr uint32_t BI_I420 = 0x30323449;
