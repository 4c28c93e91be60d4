/*
 * Implements the picture and stream helpers. The colour functions give each pixel a known
 * 0x00RRGGBB value, and the picture builders lay those colours out bottom-up at the depth and row
 * length asked for. CodedStream encodes such pictures and puts a frame header with key and frame
 * numbers in front of each. CountingSink records pictures under a mutex so a test can poll for
 * them, and tests compare what a render shows against the same colour functions.
 */
#include "video/render/tests/test_stream.h"

#include <chrono>
#include <thread>

namespace qv::render::testing {

uint32_t PatternColour(int width, int height, int seed, int x, int yFromTop) {
  // Smooth gradients with a moving offset: friendly to lossy codecs.
  int r = (x * 255 / (width > 1 ? width - 1 : 1) + seed * 8) & 0xFF;
  int g = (yFromTop * 255 / (height > 1 ? height - 1 : 1)) & 0xFF;
  int b = (128 + seed * 16) & 0xFF;
  return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

std::vector<uint8_t> Pattern32(int width, int height, int seed) {
  std::vector<uint8_t> p(size_t(width) * height * 4);
  for (int row = 0; row < height; ++row) {
    // Memory row 0 is the bottom row of the picture as shown.
    int yFromTop = height - 1 - row;
    for (int x = 0; x < width; ++x) {
      uint32_t c = PatternColour(width, height, seed, x, yFromTop);
      uint8_t* px = &p[(size_t(row) * width + x) * 4];
      px[0] = uint8_t(c), px[1] = uint8_t(c >> 8), px[2] = uint8_t(c >> 16), px[3] = 0;
    }
  }
  return p;
}

uint32_t VariedColour(int x, int yFromTop) {
  // For example, x 1 and yFromTop 0 give red 37, green 11 and blue 248, that is 0x250BF8.
  return uint32_t(x * 37 + yFromTop * 3) % 256 << 16 | uint32_t(x * 11 + yFromTop * 53) % 256 << 8 |
         uint32_t(255 - x * 7 % 256);
}

std::vector<uint8_t> VariedPicture(int width, int height, int bits, size_t rowBytes) {
  // A rowBytes of 0 selects the padded stride.
  const size_t stride = rowBytes ? rowBytes : qv::picture::PaddedRowBytes(width, bits);
  std::vector<uint8_t> p(stride * height, 0xEE);
  for (int row = 0; row < height; ++row)
    for (int x = 0; x < width; ++x) {
      const uint32_t c = VariedColour(x, height - 1 - row);
      uint8_t* px = &p[size_t(row) * stride + size_t(x) * bits / 8];
      if (bits == 16) {
        // 0x250BF8 packs to 0x205F: red 37 >> 3 = 4, green 11 >> 2 = 2, blue 248 >> 3 = 31.
        const uint16_t v = uint16_t((c >> 8 & 0xF800) | (c >> 5 & 0x07E0) | (c >> 3 & 0x1F));
        px[0] = uint8_t(v), px[1] = uint8_t(v >> 8);
      } else {
        px[0] = uint8_t(c), px[1] = uint8_t(c >> 8), px[2] = uint8_t(c >> 16);
        if (bits == 32) px[3] = 0;
      }
    }
  return p;
}

uint32_t Through565(uint32_t rgb) {
  const uint32_t r = (rgb >> 19) & 31, g = (rgb >> 10) & 63, b = (rgb >> 3) & 31;
  // 0x205F's channels 4, 2 and 31 scale back to 32, 8 and 255, that is 0x2008FF.
  return r * 255 / 31 << 16 | g * 255 / 63 << 8 | b * 255 / 31;
}

CodedStream::CodedStream(int codecType, int width, int height, int bitRate, int frameRate)
    : type_(codecType), width_(width), height_(height) {
  const BITMAPINFOHEADER in = qv::picture::MakeBitmapHeader(width, height, 32, BI_RGB);
  VIDEO_ENCODE_PARAM param = {0, frameRate, frameRate, 80, 80, bitRate, 1};
  encoder_ = VIDEO_Encode_StartCompress(codecType, &in, &param);
  // The output buffer is sized once to the largest encoded frame and reused by every Encode.
  out_.resize(VIDEO_MAX_ENCODED_FRAME);
}

CodedStream::~CodedStream() {
  if (encoder_) VIDEO_Encode_EndCompress(&encoder_);
}

std::vector<uint8_t> CodedStream::Encode(const std::vector<uint8_t>& picture32) {
  if (!encoder_) return {};
  VIDEO_CODEC_FRAME f = {};
  f.pbInput = picture32.data();
  f.nInputLen = int(picture32.size());
  f.pbOutput = out_.data();
  // A failed compress, or an output of at most one byte, gives an empty frame, and the numbers do
  // not advance.
  if (!VIDEO_Encode_Compress(encoder_, &f) || f.nOutputLen <= 1) return {};
  VIDEO_FRAME_HEADER h;
  // Only the low three bits of the codec type are kept.
  h.bCodec = uint8_t(type_ & 7);
  h.bKind = f.bKeyFrame ? 1 : 0;
  h.wWidth = uint16_t(width_);
  h.wHeight = uint16_t(height_);
  if (f.bKeyFrame) {
    // A key frame advances the key number and restarts the frame number at 0.
    keyNo_ = NextKeyFrameNumber(keyNo_);
    frameNo_ = 0;
  } else {
    frameNo_ = NextFrameNumber(frameNo_);
  }
  h.bKeyNo = keyNo_;
  h.bFrameNo = frameNo_;
  std::vector<uint8_t> frame(kVideoFrameHeaderSize + size_t(f.nOutputLen));
  WriteFrameHeader(h, frame.data());
  std::copy(out_.begin(), out_.begin() + f.nOutputLen, frame.begin() + kVideoFrameHeaderSize);
  return frame;
}

void SetNumbers(std::vector<uint8_t>& frame, uint8_t keyNo, uint8_t frameNo) {
  // Writes raw bytes 3 and 4; the frame must already be at least 5 bytes long.
  frame[3] = keyNo;
  frame[4] = frameNo;
}

// Reads bits 3 to 5 of the first byte and treats 1 as a key frame. An empty frame is not a key
// frame.
bool IsKeyFrame(const std::vector<uint8_t>& frame) { return frame.size() > 0 && ((frame[0] >> 3) & 7) == 1; }

void CountingSink::OnFrame(void* u, int w, int h, const uint8_t* bits, int bytes) {
  std::lock_guard<std::mutex> l(m_);
  ++count_;
  user = u;
  width = w;
  height = h;
  // The sink keeps its own copy of the bytes so Last can return them after the call.
  last_.assign(bits, bits + bytes);
}

int CountingSink::Count() {
  std::lock_guard<std::mutex> l(m_);
  return count_;
}

bool CountingSink::WaitFor(int count, uint32_t ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Polls every 2 ms through Count, which takes the lock each time, and gives up with false once
  // the deadline has passed.
  while (Count() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<uint8_t> CountingSink::Last() {
  std::lock_guard<std::mutex> l(m_);
  return last_;
}

}  // namespace qv::render::testing
