/*
 * Tests FrameBuffer, which splits a byte stream of frames, each a 4-byte little-endian length and
 * its payload, into messages. Bytes enter through WritePtr then Commit, and Next returns a message
 * or reports that none is whole yet, that the stream is broken, or that the message is too long.
 */
#include "outside/tvtcpc/frame_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

using qv::tvtcpc::FrameBuffer;

namespace {

void Feed(FrameBuffer& fb, const std::vector<uint8_t>& bytes) {
  std::memcpy(fb.WritePtr(bytes.size()), bytes.data(), bytes.size());
  fb.Commit(bytes.size());
}

TEST(FrameBuffer, CutsMessagesFedByteByByte) {
  FrameBuffer fb(1000);
  std::vector<uint8_t> wire = {3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 0, 0, 'x', 'y'};
  std::vector<std::string> got;
  char out[10];
  size_t len = 0;
  for (uint8_t b : wire) {
    // Single-byte writes split both prefixes and payloads across calls; draining Next after each
    // byte catches both frames.
    Feed(fb, {b});
    while (fb.Next(out, sizeof out, &len) == FrameBuffer::Result::kMessage) got.emplace_back(out, len);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"abc", "xy"}));
}

TEST(FrameBuffer, LengthAboveTheMaximumBreaksTheStream) {
  FrameBuffer fb(1000);
  Feed(fb, {0xE9, 0x03, 0, 0});  // 1001
  size_t len = 0;
  char out[4];
  EXPECT_EQ(fb.Next(out, sizeof out, &len), FrameBuffer::Result::kBroken);
}

TEST(FrameBuffer, TooLongMessageIsSkippedAndTheNextOneFollows) {
  FrameBuffer fb(1000);
  Feed(fb, {5, 0, 0, 0, 1, 2, 3, 4, 5, 1, 0, 0, 0, 9});
  char out[4] = {};
  size_t len = 0;
  // Five bytes exceed the 4-byte array, so len gets 5 and the frame is skipped.
  EXPECT_EQ(fb.Next(out, 4, &len), FrameBuffer::Result::kTooLong);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(fb.Next(out, 4, &len), FrameBuffer::Result::kMessage);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(fb.Next(out, 4, &len), FrameBuffer::Result::kNone);
}

}  // namespace
