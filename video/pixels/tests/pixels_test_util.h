// Small helpers for the picture tests: headers and guarded buffers.
#pragma once
#include <cstring>
#include <vector>

#include "video/pixels/bitmap_header.h"

namespace qv::pixels::test {

inline BITMAPINFOHEADER Header(const char (&fourcc)[5], int w, int h, int bits) {
  return qv::picture::MakeBitmapHeader(w, h, bits, MakeFourCC(fourcc));
}

inline BITMAPINFOHEADER Rgb(int w, int h, int bits) { return qv::picture::MakeBitmapHeader(w, h, bits, BI_RGB); }

// A buffer with guard bytes on both sides of `size` usable bytes.
class Guarded {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr BYTE kFill = 0xA5;
  explicit Guarded(size_t size, BYTE init = 0) : size_(size), bytes_(size + 2 * kGuard, kFill) {
    std::memset(data(), init, size);
  }
  BYTE* data() { return bytes_.data() + kGuard; }
  size_t size() const { return size_; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes_[i] != kFill || bytes_[kGuard + size_ + i] != kFill) return false;
    return true;
  }

 private:
  size_t size_;
  std::vector<BYTE> bytes_;
};

}  // namespace qv::pixels::test
