// CFrameConverter: converts whole frames between two bitmap formats of the same size, planning
// the route once per format change.
#pragma once
#include <memory>

#include "video/pixels/colour_convert.h"
#include "video/pixels/video_effect.h"

namespace qv::pixels {

class CFrameConverter : public CVideoEffect {
 public:
  CFrameConverter() = default;

  // Copies both headers, keeps the flip flag, makes a new conversion node of the source size and
  // maps both headers. A header that cannot be mapped leaves that side without a colour space
  // (id 0), so nothing is converted until a mappable header arrives. A nonzero flip inverts the
  // source's bottom-up mark.
  void SetFormat(const BITMAPINFOHEADER* src, const BITMAPINFOHEADER* dst, int flip);

  // Converts one frame from src (len bytes) into dst, which must hold the destination picture
  // (dst header's size at the mapping's strides). Same biCompression and biBitCount: copies len
  // bytes, at most the destination picture. Nothing is written when the two headers differ in
  // width or height, when len is smaller than the source picture, or when there is no route.
  void Convert(const BYTE* src, int len, BYTE* dst);

  uint32_t SourceId() const { return srcId_; }
  uint32_t DestinationId() const { return dstId_; }
  const CColourConvert* Node() const { return node_.get(); }

 private:
  std::unique_ptr<CColourConvert> node_;
  int flip_ = 0;
  int srcStrides_[4] = {};
  int dstStrides_[4] = {};
  uint32_t srcId_ = 0;
  uint32_t dstId_ = 0;
  BITMAPINFOHEADER srcHeader_ = {};
  BITMAPINFOHEADER dstHeader_ = {};
};

// Bytes of a picture described by h: the colour-space mapping's layout when it knows the format,
// rows padded to 4 bytes for other BI_RGB depths, else biSizeImage.
size_t HeaderPictureBytes(const BITMAPINFOHEADER& h);

}  // namespace qv::pixels
