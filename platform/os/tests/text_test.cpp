/*
 * Checks GBK and UTF-8 conversion: a mixed text survives the round trip byte for byte.
 */
#include "platform/os/text.h"

#include <gtest/gtest.h>

using namespace qv::os;

TEST(GbkText, ChineseRoundTrip) {
  const std::string utf8 = "\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4 room 1";  // "会议室 room 1"
  const std::string gbk = Utf8ToGbk(utf8);
  EXPECT_EQ(gbk, "\xBB\xE1\xD2\xE9\xCA\xD2 room 1");
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

TEST(GbkText, InvalidBytesBecomeQuestionMarks) {
  // The test expects the one unconvertible byte to come out as a single '?'.
  EXPECT_EQ(GbkToUtf8(std::string("a\xFF" "b", 3)), "a?b");
}
