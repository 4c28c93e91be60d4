// The deterministic test codec. Bit stream of one frame:
//   "QT", u8 kind (1 key frame, 0 delta), u16 width, u16 height, then a zlib stream of the
//   picture as 24-bit BGR rows, top row first; a delta frame holds the byte-wise XOR with the
//   previous picture, so it decodes only after the frame before it.
// Pictures given in 24 or 32-bit RGB come back exactly in 24 and 32-bit output formats.
#include <zlib.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/byte_io.h"
#include "outside/videocodec/codec.h"
#include "outside/videocodec/picture.h"

namespace qv::codec {

namespace {

constexpr size_t kHeaderBytes = 7;

// pixels holds the picture, plus kSourcePadding bytes when it is a conversion's source.
Picture Bgr24(std::vector<uint8_t>& pixels, int width, int height) {
  Picture p;
  p.format = AV_PIX_FMT_BGR24;
  p.width = width;
  p.height = height;
  p.data[0] = pixels.data();
  p.stride[0] = width * 3;
  p.padded = pixels.size() >= size_t(width) * height * 3 + kSourcePadding;
  return p;
}

class TestEncoder : public VideoEncoder {
 public:
  bool Open(const BITMAPINFOHEADER& input) {
    input_ = input;
    AVPixelFormat format;
    if (!InputLayout(input, &format, &width_, &height_, &inputBytes_)) return false;
    picture_.resize(size_t(width_) * height_ * 3);
    return true;
  }

  bool Encode(VIDEO_CODEC_FRAME* f) override {
    std::lock_guard<std::mutex> l(m_);
    if (!f->pbInput || f->nInputLen < 0 || uint32_t(f->nInputLen) < inputBytes_ || !f->pbOutput) return false;
    f->nOutputLen = 0;
    f->bKeyFrame = 0;
    if (!converter_.Convert(DescribeInput(input_, f->pbInput), Bgr24(picture_, width_, height_))) return false;
    const bool key = IsKeyFramePicture(pictures_++) || previous_.empty();
    std::vector<uint8_t> body = picture_;
    if (!key)
      for (size_t i = 0; i < body.size(); ++i) body[i] ^= previous_[i];
    previous_ = picture_;

    ByteWriter head(kHeaderBytes);
    head.U8('Q').U8('T').U8(key ? 1 : 0).U16(uint16_t(width_)).U16(uint16_t(height_));
    std::memcpy(f->pbOutput, head.Data(), kHeaderBytes);
    uLongf room = VIDEO_MAX_ENCODED_FRAME - kHeaderBytes;
    if (compress2(f->pbOutput + kHeaderBytes, &room, body.data(), body.size(), 1) != Z_OK) {
      CodecLog("TestEncoder::Encode frame exceeds %d bytes, dropped\n", int(VIDEO_MAX_ENCODED_FRAME));
      previous_.clear();  // the next frame is a key frame
      return false;
    }
    f->nOutputLen = int(kHeaderBytes + room);
    f->bKeyFrame = key ? 1 : 0;
    return true;
  }

 private:
  std::mutex m_;
  BITMAPINFOHEADER input_{};
  int width_ = 0, height_ = 0;
  uint32_t inputBytes_ = 0;
  uint64_t pictures_ = 0;
  std::vector<uint8_t> picture_, previous_;
  Converter converter_;
};

class TestDecoder : public VideoDecoder {
 public:
  bool Open(const BITMAPINFO& output) { return CheckOutput(output, &out_); }

  bool Decode(VIDEO_CODEC_FRAME* f) override {
    std::lock_guard<std::mutex> l(m_);
    if (!f->pbInput || f->nInputLen <= 0 || !f->pbOutput) return false;
    ByteReader r(f->pbInput, size_t(f->nInputLen));
    const uint8_t q = r.U8(), t = r.U8(), kind = r.U8();
    const int width = r.U16(), height = r.U16();
    if (!r.Ok() || q != 'Q' || t != 'T' || kind > 1 || width < 1 || width > kMaxSide || height < 1 || height > kMaxSide)
      return false;
    const bool key = kind == 1;
    if (!key && (width != refWidth_ || height != refHeight_)) return false;  // no reference
    // Deflate shrinks by at most about 1032:1; a claim beyond that is refused before the
    // picture's memory is taken.
    const size_t raw = size_t(width) * height * 3;
    if (raw / 1032 > r.Remaining() + 64) return false;
    // Padded: the picture is libswscale's source (its 24-bit rows are read past their end).
    std::vector<uint8_t> body(raw + kSourcePadding);
    uLongf size = raw;
    if (uncompress(body.data(), &size, r.Current(), r.Remaining()) != Z_OK || size != raw) {
      refWidth_ = refHeight_ = 0;  // the chain is broken until the next key frame
      return false;
    }
    if (!key)
      for (size_t i = 0; i < raw; ++i) body[i] ^= reference_[i];
    reference_ = std::move(body);
    refWidth_ = width;
    refHeight_ = height;
    return converter_.Convert(Bgr24(reference_, width, height), DescribeOutput(out_, f->pbOutput));
  }

 private:
  std::mutex m_;
  OutputLayout out_;
  std::vector<uint8_t> reference_;
  int refWidth_ = 0, refHeight_ = 0;
  Converter converter_;
};

}  // namespace

std::unique_ptr<VideoEncoder> MakeTestEncoder(const BITMAPINFOHEADER& input) {
  auto e = std::make_unique<TestEncoder>();
  if (!e->Open(input)) return nullptr;
  return e;
}

std::unique_ptr<VideoDecoder> MakeTestDecoder(const BITMAPINFO& output) {
  auto d = std::make_unique<TestDecoder>();
  if (!d->Open(output)) return nullptr;
  return d;
}

}  // namespace qv::codec
