/*
 * Derives row lengths and picture sizes from a bitmap header and copies rows between two strides;
 * sizes use the absolute height, so top-down and bottom-up headers agree.
 */
#include "video/render/row_layout.h"

#include <cstdlib>
#include <cstring>

namespace qv::render {

namespace {
size_t Rows(const BITMAPINFOHEADER& h) { return size_t(std::llabs(int64_t(h.biHeight))); }
}  // namespace

size_t PixelRowBytes(const BITMAPINFOHEADER& h) {
  if (h.biWidth <= 0) return 0;
  return size_t(h.biWidth) * h.biBitCount / 8;
}

size_t PaddedRowBytes(const BITMAPINFOHEADER& h) { return qv::picture::PaddedRowBytes(h.biWidth, h.biBitCount); }

size_t PaddedRgbBytes(const BITMAPINFOHEADER& h) { return PaddedRowBytes(h) * Rows(h); }

size_t InputRowBytes(const BITMAPINFOHEADER& h) {
  const size_t rows = Rows(h);
  if (rows == 0) return 0;
  // For 176 by 144 at 24 bits, a biSizeImage of 76032 gives 528, the full pixel row, which is
  // kept; 70000 gives 486, shorter than 528, so 0.
  const size_t stride = h.biSizeImage / rows;
  return stride >= PixelRowBytes(h) ? stride : 0;
}

void CopyRows(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, size_t rowBytes, size_t rows) {
  for (size_t r = 0; r < rows; ++r) {
    std::memcpy(dst + r * dstStride, src + r * srcStride, rowBytes);
    if (dstStride > rowBytes) std::memset(dst + r * dstStride + rowBytes, 0, dstStride - rowBytes);
  }
}

}  // namespace qv::render
