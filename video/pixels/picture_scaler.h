// Same-size colour conversion through libswscale (point sampling, no filters), used by the
// frame converter for the pairs its own kernels and xvidcore do not cover.
#pragma once
#include <cstdint>
#include <vector>

#include "video/pixels/bitmap_header.h"

struct SwsContext;

namespace qv::pixels {

// The libswscale pixel format (an AVPixelFormat value) of a colour-space id, or -1 (none) for
// pal8, cljr and ids without a colour space. Windows DIB RGB24/RGB32/RGB15/RGB16 map to the
// formats with blue in the lowest byte or bits, so colours are never swapped.
int ScalerFormatOf(uint32_t id);

class CPictureScaler {
 public:
  CPictureScaler() = default;
  ~CPictureScaler();
  CPictureScaler(const CPictureScaler&) = delete;
  CPictureScaler& operator=(const CPictureScaler&) = delete;

  // Sets up a width x height to width x height conversion between the two colour spaces;
  // returns whether a context exists.
  bool Init(int width, int height, uint32_t srcId, uint32_t dstId);
  // Converts every row; true when the scaler reports more than 0 rows. The source is read
  // through a padded copy: libswscale reads up to 32 bytes past each row, and the caller's
  // planes end where its buffer ends.
  bool Scale(const BYTE* const srcPlanes[4], const int srcStrides[4], BYTE* const dstPlanes[4],
             const int dstStrides[4]);
  void Release();

 private:
  int width_ = 0;
  int height_ = 0;
  int srcFormat_ = -1;
  SwsContext* context_ = nullptr;
  std::vector<BYTE> source_;
};

}  // namespace qv::pixels
