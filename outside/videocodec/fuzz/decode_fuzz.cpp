// Bit streams from peers reach the decoders: whatever the bytes, a decoder neither crashes nor
// writes past the output format's size (the output buffer here is exactly that size). The
// decoders live for the whole run, as they do in a render.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/videocodec/qv_codec.h"

namespace {

// One real key frame of the codec at 64 x 36, so mutations reach deep into the decoders.
const std::vector<uint8_t>& KeyFrame(int type) {
  static std::vector<uint8_t> frames[8];
  std::vector<uint8_t>& f = frames[type & 7];
  if (f.empty()) {
    const BITMAPINFOHEADER in = qv::picture::MakeBitmapHeader(64, 36, 24, BI_RGB);
    std::vector<uint8_t> picture(64 * 36 * 3);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 + i / 192 * 3);
    const VIDEO_ENCODE_PARAM param{0, 15, 15, 0, 80, 200000, 1};
    void* enc = VIDEO_Encode_StartCompress(type, &in, &param);
    std::vector<uint8_t> out(VIDEO_MAX_ENCODED_FRAME);
    VIDEO_CODEC_FRAME frame{picture.data(), int(picture.size()), out.data(), 0, 0};
    if (!enc || !VIDEO_Encode_Compress(enc, &frame) || frame.nOutputLen <= 1) __builtin_trap();
    VIDEO_Encode_EndCompress(&enc);
    f.assign(out.begin(), out.begin() + frame.nOutputLen);
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: codec, output format, whether the rest mutates a real key frame, and whether it
  // is cut in two frames; the rest is the frame's bytes or the mutations.
  const int type = (data[0] & 1) ? VIDEO_CODEC_TYPE_TEST : VIDEO_CODEC_TYPE_H264;
  static const int kBits[] = {16, 24, 32, 16};
  const int bits = kBits[(data[0] >> 1) & 3];
  const int width = (data[0] & 0x40) ? 40 : 64, height = 36;
  BITMAPINFO format{};
  format.bmiHeader = qv::picture::MakeBitmapHeader(width, height, bits, bits == 16 ? BI_BITFIELDS : BI_RGB);
  format.bmiHeader.biSize = 52;
  format.bmiColors[0] = 0xF800;
  format.bmiColors[1] = 0x07E0;
  format.bmiColors[2] = 0x001F;
  // One decoder per codec and format, kept between inputs (opening one per input is slow).
  static void* decoders[128] = {};
  void*& dec = decoders[data[0] & 0x47];
  if (!dec) dec = VIDEO_Decode_StartDecompress(type, &format);
  if (!dec) __builtin_trap();
  std::vector<uint8_t> out(format.bmiHeader.biSizeImage);
  const uint8_t* payload = data + 1;
  size_t length = size - 1;
  std::vector<uint8_t> mutated;
  if (data[0] & 0x20) {
    // A real key frame with bytes replaced: triples of (u16 position, value), then cut to
    // the length given by the first byte's remaining bits.
    mutated = KeyFrame(type);
    for (size_t i = 0; i + 2 < length; i += 3) mutated[(payload[i] | payload[i + 1] << 8) % mutated.size()] = payload[i + 2];
    if (data[0] & 0x10) mutated.resize(mutated.size() * (1 + (length % 15)) / 16);
    if (mutated.empty()) mutated.push_back(0);
    payload = mutated.data();
    length = mutated.size();
  }
  const size_t split = (data[0] & 0x80) && length > 1 ? payload[0] % length : 0;
  if (split > 1) {
    VIDEO_CODEC_FRAME first{payload + 1, int(split - 1), out.data(), 0, 0};
    VIDEO_Decode_Decompress(dec, &first);
  }
  VIDEO_CODEC_FRAME frame{payload + split, int(length - split), out.data(), 0, 0};
  VIDEO_Decode_Decompress(dec, &frame);
  return 0;
}

// The decoder's tables are reallocated at every changed sequence header; a small quarantine
// keeps the sanitizer run short (the default one faults in fresh pages for each).
extern "C" __attribute__((used)) const char* __asan_default_options() { return "quarantine_size_mb=8"; }
