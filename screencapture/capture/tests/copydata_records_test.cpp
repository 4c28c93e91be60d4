/*
 * Checks that ParseCopyDataRects turns 20-character text records into rectangles and stops at
 * cbData, at the first zero byte or at the buffer limit, whichever comes first. Each case pairs
 * the bytes sent with the announced cbData and the expected rectangles in Text's form.
 */
#include "screencapture/capture/copydata_records.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::screencap {
namespace {

// Concatenates "(left,top)-(right,bottom)" for each rectangle, so an empty result compares equal
// to "".
std::string Text(const std::vector<qv::win::RECT>& rects) {
  std::string s;
  for (const auto& r : rects)
    s += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
  return s;
}

struct Case {
  const char* name;
  std::string bytes;  // the data sent (cbData bytes or more)
  size_t cbData;
  std::string expected;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CopyDataRecords, TextRecordsBecomeRectangles) {
  // Two 20-byte records plus a terminator make 41 bytes, so cbData 39 holds one whole record and
  // 19 bytes of the next, which are dropped.
  const std::string two = std::string("10   20   300  400  ") + "0    0    5    5    " + '\0';
  const std::string record = "1    2    3    4    ";
  const Case cases[] = {
      {"two records, cbData 41", two, 41, "(10,20)-(300,400)(0,0)-(5,5)"},
      {"cbData 19: none", two, 19, ""},
      {"cbData 39: one", two, 39, "(10,20)-(300,400)"},
      {"cbData beyond the text: records after the zero ignored", two + std::string(359, '9'), 400,
       "(10,20)-(300,400)(0,0)-(5,5)"},
      {"only 4 characters of a field", std::string("12345-6789+12  -  x ") + '\0', 21, "(1234,-678)-(12,0)"},
      {"blank fields are 0", std::string(20, ' ') + '\0', 21, "(0,0)-(0,0)"},
      {"a record cut by the terminator", record + "5    6" + '\0', 41, "(1,2)-(3,4)"},
      {"no terminator: the bytes given", std::string(40, '7'), 40, "(7777,7777)-(7777,7777)(7777,7777)-(7777,7777)"},
      {"2,000 characters: the records inside the buffer", Repeat(record, 100) + '\0', 2001,
       Repeat("(1,2)-(3,4)", 51)},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(ParseCopyDataRects(c.bytes.data(), c.cbData)), c.expected) << c.name;
  // A null pointer yields no rectangles even with a nonzero cbData.
  EXPECT_TRUE(ParseCopyDataRects(nullptr, 100).empty());
}

}  // namespace
}  // namespace qv::screencap
