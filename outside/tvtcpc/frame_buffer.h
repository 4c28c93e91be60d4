// Wire framing of the transport: every message is a 4-byte little-endian length followed by
// that many bytes. FrameBuffer collects received bytes and cuts whole messages out of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::tvtcpc {

constexpr size_t kFrameHeader = 4;

// Writes the 4-byte length prefix of a message of n bytes.
void EncodeFrameHeader(uint8_t out[kFrameHeader], uint32_t n);

class FrameBuffer {
 public:
  // maxMessage: a frame announcing more than this is a broken stream.
  explicit FrameBuffer(size_t maxMessage);

  // Space to receive into: at least minFree bytes at WritePtr().
  uint8_t* WritePtr(size_t minFree);
  size_t WriteSpace() const { return buf_.size() - end_; }
  // Records that n bytes were written at WritePtr().
  void Commit(size_t n) { end_ += n; }

  enum class Result { kNone, kMessage, kTooLong, kBroken };
  // Takes the next whole message when one is buffered. kMessage: copied to out, *len set.
  // kTooLong: the message (length in *len) exceeded capacity and was dropped. kBroken: the
  // length prefix exceeds the maximum. kNone: more bytes are needed.
  Result Next(void* out, size_t capacity, size_t* len);
  // Bytes still needed for the message at the front (0 when one is whole).
  size_t Missing() const;
  void Clear() { begin_ = end_ = 0; }

 private:
  std::vector<uint8_t> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
  const size_t max_;
};

}  // namespace qv::tvtcpc
