/*
 * Tests for LibListAssembler, which collects chunks of a list, each given as total, position and
 * bytes, into one buffer. Add returns true only from the call that makes Received() equal the
 * total. The cases cover growth past kInitialSize, chunks that arrive out of order, an empty list,
 * chunks that do not fit the list in progress, and an oversized total that is ignored until a
 * normal list starts.
 */
#include "docshare/protocol/lib_list_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <vector>

namespace qv::docshare {
namespace {

// The i / 251 term breaks the 256-byte repeat of i * 7, so a chunk copied to the wrong offset
// changes the bytes that memcmp compares.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 251);
  return v;
}

TEST(LibListAssembler, LargeListGrowsOnceAndCompletesOnceWhole) {
  LibListAssembler a;
  EXPECT_EQ(a.Capacity(), LibListAssembler::kInitialSize);
  const std::vector<uint8_t> list = Pattern(3000000);
  int completions = 0;
  // 3,000,000 bytes in 60,000-byte steps make 50 chunks. Capacity must reach the full total after
  // the first chunk and then stay there, and only the 50th chunk completes the list.
  for (size_t pos = 0; pos < list.size(); pos += 60000) {
    const size_t n = std::min<size_t>(60000, list.size() - pos);
    if (a.Add(3000000, uint32_t(pos), list.data() + pos, n)) {
      ++completions;
      ASSERT_EQ(a.Received(), 3000000u);
      EXPECT_EQ(0, memcmp(a.Data(), list.data(), list.size()));
    }
    EXPECT_EQ(a.Capacity(), 3000000u);
  }
  EXPECT_EQ(completions, 1);
}

TEST(LibListAssembler, SmallListKeepsTheFirstBufferAndChunksMayArriveOutOfOrder) {
  LibListAssembler a;
  const std::vector<uint8_t> list = Pattern(300);
  EXPECT_FALSE(a.Add(300, 0, list.data(), 100));
  // A false return here means the chunk was kept but the list is not yet complete. Completion
  // comes from the middle chunk, the one that brings the count to 300.
  EXPECT_FALSE(a.Add(300, 200, list.data() + 200, 100));
  EXPECT_TRUE(a.Add(300, 100, list.data() + 100, 100));
  EXPECT_EQ(0, memcmp(a.Data(), list.data(), 300));
  EXPECT_EQ(a.Capacity(), LibListAssembler::kInitialSize);
}

TEST(LibListAssembler, EmptyListCompletesAtOnce) {
  LibListAssembler a;
  EXPECT_TRUE(a.Add(0, 0, nullptr, 0));
  EXPECT_EQ(a.Received(), 0u);
}

TEST(LibListAssembler, RefusesChunksThatDoNotFitTheirList) {
  const std::vector<uint8_t> bytes = Pattern(200);
  LibListAssembler a;
  EXPECT_FALSE(a.Add(100, 50, bytes.data(), 10)) << "no list started";
  // Position 0 starts the list, so Received() is now 40.
  ASSERT_FALSE(a.Add(100, 0, bytes.data(), 40));
  EXPECT_FALSE(a.Add(100, 90, bytes.data(), 20)) << "past the total";
  EXPECT_FALSE(a.Add(100, 0xFFFFFFF0u, bytes.data(), 20)) << "position wraps";
  EXPECT_FALSE(a.Add(5000, 40, bytes.data(), 60)) << "another total";
  // This chunk is accepted and Received() goes from 40 to 70. It returns false only because 30
  // bytes are still missing.
  EXPECT_FALSE(a.Add(100, 0 + 40, bytes.data(), 30));
  EXPECT_FALSE(a.Add(100, 40, bytes.data(), 40)) << "would bring the count past the total";
  EXPECT_EQ(a.Received(), 70u);
  EXPECT_TRUE(a.Add(100, 70, bytes.data(), 30));
  // After completion no list is in progress, so a chunk that does not start at position 0 is
  // refused, as on the first Add.
  EXPECT_FALSE(a.Add(100, 0 + 10, bytes.data(), 10)) << "a stray chunk after completion";
}

TEST(LibListAssembler, TooLargeTotalNeverCompletes) {
  LibListAssembler a;
  const uint8_t b[4] = {1, 2, 3, 4};
  // Neither chunk of this total is ever reported complete.
  EXPECT_FALSE(a.Add(0xFFFFFFFFu, 0, b, 4));
  EXPECT_FALSE(a.Add(0xFFFFFFFFu, 4, b, 4));
  // A later list of normal size is received again.
  EXPECT_TRUE(a.Add(4, 0, b, 4));
  EXPECT_EQ(0, memcmp(a.Data(), b, 4));
}

}  // namespace
}  // namespace qv::docshare
