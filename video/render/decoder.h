// One QvCodec decoder handle of a render: opened for a codec type and an output format, closed
// before each re-open and on stop.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/picture/bitmap.h"

namespace qv::render {

class RenderDecoder {
 public:
  RenderDecoder() = default;
  ~RenderDecoder() { Close(); }
  RenderDecoder(const RenderDecoder&) = delete;
  RenderDecoder& operator=(const RenderDecoder&) = delete;

  // Opens a decoder of the codec type (3 bits) writing pictures of format; false on failure.
  bool Open(uint8_t codec, BITMAPINFO* format);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // Decodes one frame's payload into out, which holds outSize bytes (at least the format's
  // biSizeImage + 1024); false when the codec fails.
  bool Decode(const uint8_t* payload, int length, uint8_t* out, size_t outSize);

 private:
  void* handle_ = nullptr;
};

}  // namespace qv::render
