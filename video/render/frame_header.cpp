/*
 * Packs and unpacks the 9-byte frame header and advances its key-frame and frame numbers. Each
 * size travels as a byte of size / 8 plus a flag that adds 2040. Writing and then parsing
 * therefore returns the same size only for multiples of 8.
 */
#include "video/render/frame_header.h"

#include "foundation/byte_io.h"

namespace qv::render {

namespace {
constexpr int kBigSizeStep = 2040;
constexpr uint8_t kWidthFlag = 0x40;
constexpr uint8_t kHeightFlag = 0x80;

// Splits a size into its byte and flag; false when it does not fit.
bool EncodeSize(int size, uint8_t* byte, bool* flag) {
  if (size < 0) return false;
  *flag = size > kBigSizeStep;
  // For example, 2048 is above 2040, so the flag is set and rest 8 gives byte 1, read back as 1 *
  // 8 + 2040. Width 100 gives byte 12, read back as 96.
  int rest = *flag ? size - kBigSizeStep : size;
  // rest / 8 must fit a byte. 4087 leaves 2047, which gives byte 255, but 4088 leaves 2048 and is
  // refused.
  if (rest / 8 > 255) return false;
  *byte = uint8_t(rest / 8);
  return true;
}
}  // namespace

bool ParseFrameHeader(const uint8_t* data, size_t size, VIDEO_FRAME_HEADER* out) {
  ByteReader r(data, size);
  if (!out || !r.Has(kVideoFrameHeaderSize)) return false;
  uint8_t flags = r.U8();
  uint8_t w = r.U8();
  uint8_t h = r.U8();
  out->bCodec = flags & 0x07;
  out->bKind = (flags >> 3) & 0x07;
  out->wWidth = uint16_t(w * 8 + ((flags & kWidthFlag) ? kBigSizeStep : 0));
  out->wHeight = uint16_t(h * 8 + ((flags & kHeightFlag) ? kBigSizeStep : 0));
  out->bKeyNo = r.U8();
  out->bFrameNo = r.U8();
  out->dwTime = r.U32();
  return true;
}

bool WriteFrameHeader(const VIDEO_FRAME_HEADER& header, uint8_t out[kVideoFrameHeaderSize]) {
  uint8_t w = 0, h = 0;
  bool wFlag = false, hFlag = false;
  // Fields wider than their 3 bits are refused before any byte of out is touched.
  if (header.bCodec > 7 || header.bKind > 7) return false;
  if (!EncodeSize(header.wWidth, &w, &wFlag) || !EncodeSize(header.wHeight, &h, &hFlag)) return false;
  out[0] = uint8_t(header.bCodec | (header.bKind << 3) | (wFlag ? kWidthFlag : 0) | (hFlag ? kHeightFlag : 0));
  out[1] = w;
  out[2] = h;
  out[3] = header.bKeyNo;
  out[4] = header.bFrameNo;
  StoreU32(out + 5, header.dwTime);
  return true;
}

// Both 255 and 0 lead to 1, so 0 is never produced.
uint8_t NextKeyFrameNumber(uint8_t n) { return n == 255 ? 1 : uint8_t(n + 1); }

uint8_t NextFrameNumber(uint8_t n) { return n == 255 ? 1 : uint8_t(n + 1); }

bool FrameSizeAccepted(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxFrameWidth && height <= kMaxFrameHeight;
}

}  // namespace qv::render
