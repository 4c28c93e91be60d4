// VIDEO_FRAME_HEADER: the 9-byte little-endian header in front of every compressed video frame.
// The capture encoder writes it, the media engine carries it unchanged and the render reads it.
//
//   byte 0  bits 0-2 codec type, bits 3-5 frame kind (1 key frame), bit 6 width + 2040,
//           bit 7 height + 2040
//   byte 1  width / 8        byte 2  height / 8
//   byte 3  key-frame number (1..255, then 1 again; never 0)
//   byte 4  frame number since the key frame (0 on the key frame, then 1..255, then 1 again)
//   5-8     time of the frame in milliseconds (u32)
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kVideoFrameHeaderSize = 9;
constexpr uint8_t kVideoFrameKindKey = 1;

struct VIDEO_FRAME_HEADER {
  uint8_t bCodec = 0;     // low 3 bits of the codec type
  uint8_t bKind = 0;      // 1 key frame, 0 other frames
  uint16_t wWidth = 0;    // pixels
  uint16_t wHeight = 0;   // pixels
  uint8_t bKeyNo = 0;     // key-frame number
  uint8_t bFrameNo = 0;   // frame number since the key frame
  uint32_t dwTime = 0;    // milliseconds

  bool IsKey() const { return bKind == kVideoFrameKindKey; }
};

namespace qv::render {

// Reads the header from the first 9 bytes; false (out untouched) when fewer bytes are given.
bool ParseFrameHeader(const uint8_t* data, size_t size, VIDEO_FRAME_HEADER* out);

// Writes the 9 bytes. Width and height are stored divided by 8 (truncating), with the 2040 flag
// above 2040; false (nothing written) when a size cannot be expressed (above 4087) or a field
// is out of its bit range.
bool WriteFrameHeader(const VIDEO_FRAME_HEADER& header, uint8_t out[kVideoFrameHeaderSize]);

// Key-frame number after n: 1..255, then 1 again (0 is never sent).
uint8_t NextKeyFrameNumber(uint8_t n);
// Frame number after n since the key frame: 1 after 0, n + 1, 1 after 255.
uint8_t NextFrameNumber(uint8_t n);

// Largest picture a render accepts from a peer's header; bigger headers are refused so that a
// peer cannot make a render set up drawing and decoding for a huge picture.
constexpr int kMaxFrameWidth = 4096;
constexpr int kMaxFrameHeight = 2304;
// True for a size the render sets up for: not empty and within the budget above.
bool FrameSizeAccepted(int width, int height);

}  // namespace qv::render
