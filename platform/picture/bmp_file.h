// BMP files: writing of 24-bit bottom-up files (the format of render snapshots) and bounded
// reading of uncompressed files (24 and 32 bits by default; 1, 4, 8 and 16 bits and any
// BI_BITFIELDS masks on request). A file is a 14-byte file header ("BM", file
// size, two reserved words, data offset), an info header (40 bytes or a longer version), then
// the rows, each padded to a multiple of 4 bytes, bottom row first unless the height is negative.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/picture/bitmap.h"

namespace qv::picture {

constexpr uint32_t kBmpHeadersSize = 54;

// Bytes of one 24-bit row: width * 3 rounded up to a multiple of 4.
uint32_t Bmp24RowBytes(int width);
// Bytes of a 24-bit picture of width x |height| in that row layout; 0 for an empty or
// oversized picture.
uint32_t Bmp24ImageBytes(int width, int height);

// The 54 header bytes of a 24-bit BI_RGB file of the given size.
std::vector<uint8_t> Bmp24Headers(int width, int height);

// Creates (or replaces) path and writes the headers and Bmp24ImageBytes(width, height) bytes of
// pixels. False when the file cannot be written or pixels holds fewer bytes than that.
bool WriteBmp24File(const char* path, int width, int height, const uint8_t* pixels, size_t size);

// Largest side and picture size the reader accepts unless told otherwise.
constexpr int kBmpMaxSide = 16384;
constexpr size_t kBmpMaxImageBytes = size_t(64) << 20;

// A picture read from a BMP file: a MakeBitmapHeader header (24 or 32 bits, BI_RGB, the file's
// width and height, so a negative height means top-down rows) and the rows as stored, each
// PaddedRowBytes(width, bits) long.
struct BmpPicture {
  BITMAPINFOHEADER header{};
  std::vector<uint8_t> pixels;
  // Read with anyDepth only: the colour table of 1-, 4- and 8-bit pictures (blue, green, red,
  // reserved as one little-endian word each) and the red, green and blue masks of 16- and
  // 32-bit ones (BI_BITFIELDS, or 5-5-5 and 8-8-8 for BI_RGB).
  std::vector<uint32_t> palette;
  uint32_t masks[3] = {0, 0, 0};
};

// Reads a BMP file held in memory. Accepts 24-bit BI_RGB and 32-bit BI_RGB or BI_BITFIELDS with
// the standard masks (red 0xFF0000, green 0xFF00, blue 0xFF); sides 1..kBmpMaxSide, pictures up
// to maxImageBytes, rows wholly inside the data. False (out untouched) for anything else.
// With anyDepth it also accepts 1, 4 and 8 bits with a colour table, 16 bits (5-5-5 or
// BI_BITFIELDS) and 32 bits with any contiguous masks; the header then keeps the file's depth
// and compression.
bool ParseBmp(const uint8_t* data, size_t size, BmpPicture* out, size_t maxImageBytes = kBmpMaxImageBytes,
              bool anyDepth = false);

// Expands a picture read by ParseBmp into top-down 0xAARRGGBB pixels, opaque unless
// useAlpha (32-bit pictures: the fourth byte is the alpha).
void BmpToArgb(const BmpPicture& pic, bool useAlpha, std::vector<uint32_t>* argb);

// Reads a BMP file from disk with ParseBmp's rules; files far larger than the allowed picture
// are refused before they are read.
bool ReadBmpFile(const char* path, BmpPicture* out, size_t maxImageBytes = kBmpMaxImageBytes);

}  // namespace qv::picture
