// Row layout of RGB pictures, one layout end to end: codec output, both renders, the window
// drawing, the frame converter and snapshots all use bitmap rows, each padded to a multiple of
// 4 bytes, bottom row first. Only a caller's raw picture that already is in the drawn format may
// come with rows of another length (its biSizeImage / rows); CopyRows lays such rows out again.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/picture/bitmap.h"

namespace qv::render {

// Bytes of pixels in one row: width * bits per pixel / 8 (0 for a bad header).
size_t PixelRowBytes(const BITMAPINFOHEADER& h);
// Bytes from one row to the next: the pixel bytes rounded up to a multiple of 4.
size_t PaddedRowBytes(const BITMAPINFOHEADER& h);
// Bytes of the picture with padded rows.
size_t PaddedRgbBytes(const BITMAPINFOHEADER& h);
// Row length of a caller's picture of this header: biSizeImage / rows, 0 when that is shorter
// than a row of pixels.
size_t InputRowBytes(const BITMAPINFOHEADER& h);
// Copies rows pixel bytes long from rows srcStride apart to rows dstStride apart (the padding
// of each destination row is cleared).
void CopyRows(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, size_t rowBytes, size_t rows);

}  // namespace qv::render
