// Picture format records shared by the codec, picture, drawing and render layers (in-process
// records, not wire data): the 40-byte bitmap info header and the 52-byte drawing format (header
// plus three colour masks), and the one helper that fills a header.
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

namespace qv::picture {

// Bytes of one RGB row of a bitmap: width x bits rounded up to a multiple of 4 bytes.
constexpr uint32_t PaddedRowBytes(int width, int bits) {
  return width <= 0 || bits <= 0 ? 0 : uint32_t((uint64_t(width) * uint32_t(bits) + 31) / 32 * 4);
}

// A header of width x height at `bits` per pixel: size 40, one plane, and the picture size
// (RGB and BITFIELDS: rows padded to 4 bytes; four-character formats: width x rows x bits / 8).
// Resolution and palette fields are 0. A negative height (top-down) counts its rows.
constexpr BITMAPINFOHEADER MakeBitmapHeader(int width, int height, int bits, uint32_t compression) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = uint16_t(bits);
  h.biCompression = compression;
  const uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : int64_t(height));
  const uint64_t bytes = compression == BI_RGB || compression == BI_BITFIELDS
                             ? uint64_t(PaddedRowBytes(width, bits)) * rows
                             : (width > 0 && bits > 0 ? uint64_t(width) * rows * uint32_t(bits) / 8 : 0);
  h.biSizeImage = bytes > 0xFFFFFFFFull ? 0 : uint32_t(bytes);
  return h;
}

}  // namespace qv::picture
