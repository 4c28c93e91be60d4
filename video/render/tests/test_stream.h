// Test helpers: a coded stream of pictures with their video frame headers, as the capture
// library sends them, and a picture sink that counts what a render hands out.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "outside/videocodec/qv_codec.h"
#include "video/render/frame_header.h"
#include "video/render/frame_sink.h"

namespace qv::render::testing {

// A bottom-up 32-bit picture whose pixels depend on position and on seed.
std::vector<uint8_t> Pattern32(int width, int height, int seed);
// 0x00RRGGBB of pattern pixel x, y (y counted from the top row as shown).
uint32_t PatternColour(int width, int height, int seed, int x, int yFromTop);

// 0x00RRGGBB of a picture whose colours change sharply from each pixel to the next along a row
// and from row to row, so a row read at the wrong length shows at once.
uint32_t VariedColour(int x, int yFromTop);
// A bottom-up picture of VariedColour pixels at bits 16 (5-6-5), 24 or 32, rows rowBytes apart
// (0: padded to 4 bytes); the bytes after each row's pixels are 0xEE.
std::vector<uint8_t> VariedPicture(int width, int height, int bits, size_t rowBytes = 0);
// What a 5-6-5 window reads back for a colour: each channel cut to its bits and scaled back up.
uint32_t Through565(uint32_t rgb);

// Encodes 32-bit pictures with a codec of QvCodec and prefixes each frame with its header;
// key and frame numbers follow the capture library's rules.
class CodedStream {
 public:
  CodedStream(int codecType, int width, int height, int bitRate = 2000000, int frameRate = 15);
  ~CodedStream();
  // The next frame (header + payload) of the picture; empty when the encoder gave nothing.
  std::vector<uint8_t> Encode(const std::vector<uint8_t>& picture32);
  std::vector<uint8_t> EncodePattern(int seed) { return Encode(Pattern32(width_, height_, seed)); }

 private:
  void* encoder_ = nullptr;
  int type_;
  int width_, height_;
  uint8_t keyNo_ = 0, frameNo_ = 0;
  std::vector<uint8_t> out_;
};

// Rewrites the numbers of a frame's header.
void SetNumbers(std::vector<uint8_t>& frame, uint8_t keyNo, uint8_t frameNo);
bool IsKeyFrame(const std::vector<uint8_t>& frame);

// Counts pictures and keeps a copy of the last one.
class CountingSink : public IVideoFrameSink {
 public:
  void OnFrame(void* user, int width, int height, const uint8_t* bits, int bytes) override;
  int Count();
  // Waits (real time, up to ms) until count pictures arrived.
  bool WaitFor(int count, uint32_t ms = 10000);
  std::vector<uint8_t> Last();
  int width = 0, height = 0;
  void* user = nullptr;

 private:
  std::mutex m_;
  int count_ = 0;
  std::vector<uint8_t> last_;
};

}  // namespace qv::render::testing
