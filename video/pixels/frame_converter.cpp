/*
 * Converts whole frames between two bitmap formats of equal size. SetFormat must come first: it
 * stores both headers, builds a conversion node of the source size and maps each header to a
 * colour-space id and strides. Convert then copies straight when compression and depth match, or
 * hands the node and both ids to the colour-space conversion.
 */
#include "video/pixels/frame_converter.h"

#include <algorithm>
#include <new>

#include "video/pixels/cpu.h"

namespace qv::pixels {

size_t HeaderPictureBytes(const BITMAPINFOHEADER& h) {
  uint32_t id = 0;
  int strides[4] = {};
  if (VideoFx_ColourSpaceFromHeader(&id, strides, &h)) return PictureBytes(id, strides[0], h.biWidth, h.biHeight);
  if (h.biWidth <= 0 || h.biWidth > kMaxPictureSide || h.biHeight == 0 || h.biHeight > kMaxPictureSide ||
      h.biHeight < -kMaxPictureSide)
    return 0;
  if (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS) {
    // Rows pad to 4 bytes: 3 pixels at 24 bits are 9 bytes, and (72 + 31) / 32 * 4 = 12.
    size_t row = (size_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    return row * size_t(h.biHeight < 0 ? -h.biHeight : h.biHeight);
  }
  return h.biSizeImage;
}

void CFrameConverter::SetFormat(const BITMAPINFOHEADER* src, const BITMAPINFOHEADER* dst, int flip) {
  if (src == nullptr || dst == nullptr) return;
  srcHeader_ = *src;
  dstHeader_ = *dst;
  flip_ = flip;
  // The old node goes first; a failed nothrow allocation leaves it null, and Convert then takes no
  // conversion path.
  node_.reset();
  if (src->biWidth > 0 && src->biWidth <= kMaxPictureSide && src->biHeight > 0 && src->biHeight <= kMaxPictureSide)
    node_.reset(new (std::nothrow) CColourConvert(src->biWidth, src->biHeight));
  srcId_ = dstId_ = 0;
  if (VideoFx_ColourSpaceFromHeader(&srcId_, srcStrides_, src) && flip_ != 0) srcId_ ^= CSP_FLAG_BOTTOM_UP;
  VideoFx_ColourSpaceFromHeader(&dstId_, dstStrides_, dst);
}

void CFrameConverter::Convert(const BYTE* src, int len, BYTE* dst) {
  if (src == nullptr || dst == nullptr || len <= 0) return;
  // Heights are compared with their sign, so a bottom-up and a top-down header of the same size
  // count as different.
  if (srcHeader_.biWidth != dstHeader_.biWidth || srcHeader_.biHeight != dstHeader_.biHeight) return;
  if (srcHeader_.biCompression == dstHeader_.biCompression && srcHeader_.biBitCount == dstHeader_.biBitCount) {
    const size_t room = HeaderPictureBytes(dstHeader_);
    VideoFx_FastCopy(dst, src, unsigned(std::min(size_t(len), room)));
    return;
  }
  if (!node_ || srcId_ == 0 || dstId_ == 0) return;
  if (size_t(len) < PictureBytes(srcId_, srcStrides_[0], srcHeader_.biWidth, srcHeader_.biHeight)) return;
  const BYTE* srcPlanes[4] = {src, nullptr, nullptr, nullptr};
  BYTE* dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
  VideoFx_ConvertColourSpace(node_.get(), srcId_, srcPlanes, srcStrides_, dstId_, dstPlanes, dstStrides_);
}

}  // namespace qv::pixels
