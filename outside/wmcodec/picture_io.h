// Pictures in and out of the video codec objects: a caller's picture in any accepted colour
// format becomes the encoder's planar 4:2:0 frame (sides padded to even by repeating the last
// column and row), and a decoded frame becomes the picture format the caller asked for, cut to
// the announced size. Conversions go through the picture code's frame converter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "outside/wmcodec/av_util.h"
#include "platform/com/guid.h"
#include "platform/picture/bitmap.h"
#include "video/pixels/frame_converter.h"

namespace qv::wmcodec {

// One picture format the codec objects know: its subtype and the header that describes it.
struct PictureFormat {
  GUID subtype;
  uint32_t compression;  // biCompression of the format block
  uint16_t bits;
  uint32_t converterCompression;  // how the frame converter names it
};
// The formats by subtype (null when not known). RGB8 and YVU9 are not among them.
const PictureFormat* FindPictureFormat(const GUID& subtype);
// The decoder's output formats, in the order it offers them.
const PictureFormat* OutputFormats(size_t* count);
// Bytes of a width x height picture of the format.
size_t PictureBytes(const PictureFormat& f, int width, int height);

class PictureIn {
 public:
  bool Setup(const PictureFormat& format, int width, int height);
  size_t Bytes() const { return bytes_; }
  // Fills frame (YUV420P at the even-rounded size, allocated here) from a picture of Bytes().
  bool Fill(const uint8_t* picture, AVFrame* frame);

 private:
  const PictureFormat* format_ = nullptr;
  int width_ = 0, height_ = 0;
  size_t bytes_ = 0;
  std::unique_ptr<qv::pixels::CFrameConverter> converter_;
  std::vector<uint8_t> i420_;
};

class PictureOut {
 public:
  bool Setup(const PictureFormat& format, int width, int height);
  size_t Bytes() const { return bytes_; }
  // Writes the frame's top-left width x height into out (Bytes() of room); false when the
  // frame is smaller than the announced size or not planar 4:2:0.
  bool Write(const AVFrame& frame, uint8_t* out);

 private:
  const PictureFormat* format_ = nullptr;
  int width_ = 0, height_ = 0;
  size_t bytes_ = 0;
  std::unique_ptr<qv::pixels::CFrameConverter> converter_;
  std::vector<uint8_t> i420_;
};

}  // namespace qv::wmcodec
