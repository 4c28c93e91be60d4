// The codecs behind the QvCodec entry points.
#pragma once
#include <memory>

#include "outside/videocodec/qv_codec.h"

namespace qv::codec {

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Encodes one whole picture of the opened input format; see VIDEO_Encode_Compress.
  virtual bool Encode(VIDEO_CODEC_FRAME* frame) = 0;
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  // Decodes one frame into the opened output format; see VIDEO_Decode_Decompress.
  virtual bool Decode(VIDEO_CODEC_FRAME* frame) = 0;
};

// nullptr when the format or the parameters cannot be used.
std::unique_ptr<VideoEncoder> MakeH264Encoder(const BITMAPINFOHEADER& input, const VIDEO_ENCODE_PARAM& param);
std::unique_ptr<VideoDecoder> MakeH264Decoder(const BITMAPINFO& output);
std::unique_ptr<VideoEncoder> MakeTestEncoder(const BITMAPINFOHEADER& input);
std::unique_ptr<VideoDecoder> MakeTestDecoder(const BITMAPINFO& output);

// Whether picture number n (0 = first after the open) is a key frame.
inline bool IsKeyFramePicture(uint64_t n) { return n % VIDEO_KEY_FRAME_INTERVAL == 0; }

// The library's log ("log/QvCodec.log" beside the library).
void CodecLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qv::codec
