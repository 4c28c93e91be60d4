// Picture layouts of the codec's callers and conversion between them (libswscale).
#pragma once
extern "C" {
#include <libavutil/pixfmt.h>
}
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/picture/bitmap.h"

struct SwsContext;

namespace qv::codec {

// Largest picture side the video frame header can carry (2040 + 255 * 8).
constexpr int kMaxSide = 4080;

// libswscale's row readers run ahead of the row they convert (up to 32 bytes past its end,
// whatever the format): a source handed to it needs this many readable bytes after each plane.
constexpr size_t kSourcePadding = 64;

// Planes of one picture; a negative stride walks a bottom-up picture top row first.
struct Picture {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0, height = 0;
  uint8_t* data[4] = {};
  int stride[4] = {};
  // kSourcePadding readable bytes follow every plane in memory (own or decoder buffers);
  // otherwise a conversion reads the picture through a padded copy.
  bool padded = false;
};

// Pixel format, size and byte count of an encoder input header; false when unsupported.
bool InputLayout(const BITMAPINFOHEADER& header, AVPixelFormat* format, int* width, int* height, uint32_t* bytes);
// Planes of an input picture (buffer of at least the layout's bytes).
Picture DescribeInput(const BITMAPINFOHEADER& header, const uint8_t* buffer);

// A decoder output format checked against its own biSizeImage.
struct OutputLayout {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0, height = 0;
  bool bottomUp = true;
  int stride = 0;       // bytes per row, padded to 4
  uint32_t bytes = 0;   // stride * height, never more than biSizeImage
};
bool CheckOutput(const BITMAPINFO& format, OutputLayout* out);
Picture DescribeOutput(const OutputLayout& layout, uint8_t* buffer);

// Converts (and scales) pictures; keeps its conversion context between calls. An unpadded
// source (a caller's buffer) is copied into a padded one first.
class Converter {
 public:
  Converter() = default;
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Convert(const Picture& from, const Picture& to);

 private:
  SwsContext* ctx_ = nullptr;
  std::vector<uint8_t> copy_;
};

}  // namespace qv::codec
