/*
 * Tests the nine-byte video frame header written and parsed through frame_header.h, its wrapping
 * key and frame numbers and its size check. It also covers the render id table: buckets shared by
 * ids, unlinking the head of a chain and the wrap of the id counter.
 */
#include "video/render/frame_header.h"

#include <gtest/gtest.h>

#include "video/render/render_table.h"

using namespace qv::render;

namespace {

VIDEO_FRAME_HEADER Header(uint16_t w, uint16_t h, bool key, uint8_t keyNo, uint8_t frameNo) {
  VIDEO_FRAME_HEADER hd;
  hd.bCodec = 5;
  hd.bKind = key ? 1 : 0;
  hd.wWidth = w;
  hd.wHeight = h;
  hd.bKeyNo = keyNo;
  hd.bFrameNo = frameNo;
  hd.dwTime = 0x11223344;
  return hd;
}

TEST(RenderFrameHeader, WritesTheNineBytesInOrder) {
  uint8_t b[kVideoFrameHeaderSize];
  ASSERT_TRUE(WriteFrameHeader(Header(176, 144, true, 7, 0), b));
  // The first byte 0x0D is codec 5 with the key bit 0x08. Then come 176 and 144 stored as 22 and
  // 18 in steps of 8, key number 7, frame number 0, and the time low byte first.
  const uint8_t want[] = {0x0D, 22, 18, 7, 0, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(0, memcmp(want, b, sizeof want));
}

TEST(RenderFrameHeader, SizeFlagsAdd2040) {
  // Width byte 0x10 with bit 6 set gives 2168; height byte 0x01 with bit 7 gives 2048.
  const uint8_t raw[] = {0x40 | 0x80 | 0x08, 0x10, 0x01, 3, 4, 0, 0, 0, 0};
  VIDEO_FRAME_HEADER h;
  ASSERT_TRUE(ParseFrameHeader(raw, sizeof raw, &h));
  EXPECT_EQ(2168, h.wWidth);
  EXPECT_EQ(2048, h.wHeight);
  EXPECT_EQ(0, h.bCodec);
  EXPECT_EQ(1, h.bKind);
  EXPECT_TRUE(h.IsKey());
  EXPECT_EQ(3, h.bKeyNo);
  EXPECT_EQ(4, h.bFrameNo);
}

// 2044 and 1283 are not multiples of 8 and come back rounded down. 2048 and 4080 need the flag,
// which adds 2040 to the stored 8 and 2040.
TEST(RenderFrameHeader, RoundTripsSizesAcrossTheFlag) {
  struct Case {
    uint16_t size;
    uint16_t back;  // what the receiver reads (sizes are stored in steps of 8)
  } cases[] = {{8, 8}, {640, 640}, {2040, 2040}, {2048, 2048}, {2044, 2040}, {4080, 4080}, {1283, 1280}};
  for (const Case& c : cases) {
    uint8_t b[kVideoFrameHeaderSize];
    ASSERT_TRUE(WriteFrameHeader(Header(c.size, c.size, false, 1, 1), b)) << c.size;
    VIDEO_FRAME_HEADER h;
    ASSERT_TRUE(ParseFrameHeader(b, sizeof b, &h));
    EXPECT_EQ(c.back, h.wWidth) << c.size;
    EXPECT_EQ(c.back, h.wHeight) << c.size;
    EXPECT_EQ(0x11223344u, h.dwTime);
  }
}

TEST(RenderFrameHeader, RefusesWhatDoesNotFit) {
  uint8_t b[kVideoFrameHeaderSize] = {};
  // Even with the flag, 4088 leaves 2048, a stored byte of 256.
  EXPECT_FALSE(WriteFrameHeader(Header(4088, 8, true, 1, 0), b));
  VIDEO_FRAME_HEADER bad = Header(8, 8, true, 1, 0);
  // With the key bit at 0x08, the codec has the three bits below it, so 8 does not fit.
  bad.bCodec = 8;
  EXPECT_FALSE(WriteFrameHeader(bad, b));
  VIDEO_FRAME_HEADER h;
  // Eight bytes are one short of a header.
  EXPECT_FALSE(ParseFrameHeader(b, 8, &h));
  EXPECT_FALSE(ParseFrameHeader(nullptr, 9, &h));
}

TEST(RenderFrameHeader, NumbersWrapToOneNeverZero) {
  EXPECT_EQ(1, NextKeyFrameNumber(0));
  EXPECT_EQ(2, NextKeyFrameNumber(1));
  EXPECT_EQ(255, NextKeyFrameNumber(254));
  EXPECT_EQ(1, NextKeyFrameNumber(255));
  EXPECT_EQ(1, NextFrameNumber(0));
  EXPECT_EQ(255, NextFrameNumber(254));
  EXPECT_EQ(1, NextFrameNumber(255));
  // Counting 256 key frames from the start comes back to 1.
  uint8_t n = 0;
  // From 0 the first call gives 1 and the 255th gives 255; the 256th wraps to 1.
  for (int i = 0; i < 256; ++i) n = NextKeyFrameNumber(n);
  EXPECT_EQ(1, n);
}

TEST(RenderFrameHeader, SizeBudget) {
  EXPECT_TRUE(FrameSizeAccepted(176, 144));
  EXPECT_TRUE(FrameSizeAccepted(4096, 2304));
  // 4096 by 2304 is accepted and eight more rows are not; a zero side is never accepted.
  EXPECT_FALSE(FrameSizeAccepted(4096, 2312));
  EXPECT_FALSE(FrameSizeAccepted(0, 144));
  EXPECT_FALSE(FrameSizeAccepted(176, 0));
}

TEST(RenderIdTable, IdsCountFromOneAndShareBuckets) {
  RenderTable<int> t;
  std::vector<uint32_t> ids;
  // Twelve adds give ids 1 to 12, with item i under id i + 1. Ids 1 and 12 both fall in bucket 1
  // of 11, and 12 sits at its tail.
  for (int i = 0; i < 12; ++i) ids.push_back(t.Add(std::make_unique<int>(i)));
  EXPECT_EQ(1u, ids[0]);
  EXPECT_EQ(2u, ids[1]);
  // 1 and 12 live in the same bucket; both are found.
  ASSERT_NE(nullptr, t.Find(1));
  ASSERT_NE(nullptr, t.Find(12));
  EXPECT_EQ(0, *t.Find(1));
  EXPECT_EQ(11, *t.Find(12));
  EXPECT_EQ(nullptr, t.Find(0));
  EXPECT_EQ(nullptr, t.Find(13));
  // Removing the head of a bucket keeps the rest of the chain.
  EXPECT_NE(nullptr, t.Remove(1));
  EXPECT_EQ(nullptr, t.Find(1));
  ASSERT_NE(nullptr, t.Find(12));
  EXPECT_EQ(nullptr, t.Remove(1));
  int count = 0;
  t.ForEach([&](uint32_t, int&) { ++count; });
  EXPECT_EQ(11, count);
}

TEST(RenderIdTable, WrapSkipsZeroAndIdsInUse) {
  RenderTable<int> t;
  EXPECT_EQ(1u, t.Add(std::make_unique<int>(1)));
  t.SetNextId(0xFFFFFFFFu);
  // The counter is set to the top id; this Add wraps it to 1, and the next Add skips 1, which is
  // still in use.
  EXPECT_EQ(0xFFFFFFFFu, t.Add(std::make_unique<int>(2)));
  EXPECT_EQ(2u, t.Add(std::make_unique<int>(3)));  // 0 is skipped, 1 is still in use
}

}  // namespace
