/*
 * Wraps one codec decompress handle. Open closes any earlier handle before starting a new one,
 * Close ends it and clears handle_, and Decode hands one payload and the output buffer to the
 * codec.
 */
#include "video/render/decoder.h"

#include "outside/videocodec/qv_codec.h"

namespace qv::render {

bool RenderDecoder::Open(uint8_t codec, BITMAPINFO* format) {
  Close();
  handle_ = VIDEO_Decode_StartDecompress(codec & 7, format);
  return handle_ != nullptr;
}

void RenderDecoder::Close() {
  if (handle_) VIDEO_Decode_EndDecompress(&handle_);
  handle_ = nullptr;
}

bool RenderDecoder::Decode(const uint8_t* payload, int length, uint8_t* out, size_t outSize) {
  if (!handle_ || !out || outSize == 0 || length < 0) return false;
  VIDEO_CODEC_FRAME frame = {};
  frame.pbInput = payload;
  frame.nInputLen = length;
  frame.pbOutput = out;
  return VIDEO_Decode_Decompress(handle_, &frame) != 0;
}

}  // namespace qv::render
