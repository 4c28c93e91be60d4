/*
 * Received bytes are appended at end_ through WritePtr and Commit, and whole messages are taken
 * from begin_. Missing and Next read the 4-byte prefix least significant byte first, matching
 * EncodeFrameHeader. When every buffered byte is consumed, both offsets return to 0, so later
 * writes start at the front without moving data.
 */
#include "outside/tvtcpc/frame_buffer.h"

#include <cstring>

namespace qv::tvtcpc {

void EncodeFrameHeader(uint8_t out[kFrameHeader], uint32_t n) {
  // Least significant byte first: 300 becomes 2C 01 00 00.
  for (size_t i = 0; i < kFrameHeader; ++i) out[i] = uint8_t(n >> (8 * i));
}

FrameBuffer::FrameBuffer(size_t maxMessage) : buf_(256 * 1024), max_(maxMessage) {}

uint8_t* FrameBuffer::WritePtr(size_t minFree) {
  if (buf_.size() - end_ < minFree) {
    // Move the unread bytes to the front first; grow only when that is not enough.
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // Growth is only to end_ + minFree, after compaction has failed to free enough.
    if (buf_.size() - end_ < minFree) buf_.resize(end_ + minFree);
  }
  return buf_.data() + end_;
}

size_t FrameBuffer::Missing() const {
  size_t have = end_ - begin_;
  if (have < kFrameHeader) return kFrameHeader - have;
  const uint8_t* p = buf_.data() + begin_;
  size_t n = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
  // An oversized prefix reports nothing missing here, while Next reports it as kBroken.
  if (n > max_) return 0;
  // For n = 100 and have = 54, 50 bytes are still missing.
  return have - kFrameHeader >= n ? 0 : n - (have - kFrameHeader);
}

FrameBuffer::Result FrameBuffer::Next(void* out, size_t capacity, size_t* len) {
  size_t have = end_ - begin_;
  if (have < kFrameHeader) return Result::kNone;
  const uint8_t* p = buf_.data() + begin_;
  size_t n = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
  if (n > max_) return Result::kBroken;
  if (have - kFrameHeader < n) return Result::kNone;
  *len = n;
  Result r = Result::kMessage;
  if (n > capacity) {
    // The message is still consumed, so the next call starts at the following frame.
    r = Result::kTooLong;
  } else if (n) {
    std::memcpy(out, p + kFrameHeader, n);
  }
  begin_ += kFrameHeader + n;
  if (begin_ == end_) begin_ = end_ = 0;
  return r;
}

}  // namespace qv::tvtcpc
