#include "video/render/row_layout.h"

#include <cstdlib>
#include <cstring>

namespace qv::render {

namespace {
size_t Rows(const BITMAPINFOHEADER& h) { return size_t(std::llabs(int64_t(h.biHeight))); }
}  // namespace

size_t DrawnRowBytes(const BITMAPINFOHEADER& h) {
  if (h.biWidth <= 0) return 0;
  return size_t(h.biWidth) * h.biBitCount / 8;
}

size_t PaddedRowBytes(const BITMAPINFOHEADER& h) { return (DrawnRowBytes(h) + 3) & ~size_t(3); }

size_t PaddedRgbBytes(const BITMAPINFOHEADER& h) { return PaddedRowBytes(h) * Rows(h); }

bool RowsNeedPacking(const BITMAPINFOHEADER& h) { return DrawnRowBytes(h) != PaddedRowBytes(h); }

void PackRgbRows(uint8_t* buf, size_t srcBytes, const BITMAPINFOHEADER& h) {
  size_t row = DrawnRowBytes(h), padded = PaddedRowBytes(h), rows = Rows(h);
  if (!buf || row == padded || srcBytes < padded * rows) return;
  for (size_t r = 1; r < rows; ++r) std::memmove(buf + r * row, buf + r * padded, row);
}

void PadRgbRows(uint8_t* dst, const uint8_t* src, const BITMAPINFOHEADER& h) {
  size_t row = DrawnRowBytes(h), padded = PaddedRowBytes(h), rows = Rows(h);
  for (size_t r = 0; r < rows; ++r) {
    std::memcpy(dst + r * padded, src + r * row, row);
    std::memset(dst + r * padded + row, 0, padded - row);
  }
}

}  // namespace qv::render
