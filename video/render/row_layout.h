// Row layouts of RGB pictures. Bitmaps and the frame converter pad every RGB row to a multiple of
// 4 bytes; the window drawing reads rows of exactly width * bytes per pixel. These helpers move
// between the two for widths where they differ (for example 16-bit pictures of odd width).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/picture/bitmap.h"

namespace qv::render {

// Bytes of one row as drawn: width * bits per pixel / 8 (0 for a bad header).
size_t DrawnRowBytes(const BITMAPINFOHEADER& h);
// The same rounded up to a multiple of 4.
size_t PaddedRowBytes(const BITMAPINFOHEADER& h);
// Bytes of the picture with padded rows.
size_t PaddedRgbBytes(const BITMAPINFOHEADER& h);
// True when drawn and padded rows differ.
bool RowsNeedPacking(const BITMAPINFOHEADER& h);

// Moves the rows of a padded picture in buf together so that they are drawn-row long. Nothing
// happens unless the rows differ and srcBytes holds a whole padded picture.
void PackRgbRows(uint8_t* buf, size_t srcBytes, const BITMAPINFOHEADER& h);
// Copies a picture with drawn rows into dst with padded rows (dst holds PaddedRgbBytes).
void PadRgbRows(uint8_t* dst, const uint8_t* src, const BITMAPINFOHEADER& h);

}  // namespace qv::render
