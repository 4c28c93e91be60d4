/*
 * Tests CClipUpdateFilter and CUpdateAccumulator. RecordingSink writes each report as text listing
 * the region's rectangles in band order, so the expected vectors fix the number of calls, their
 * order and their content.
 */
#include "screencapture/capture/update_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::screencap {
namespace {

std::string Text(const CRegion& r) {
  std::vector<RECT> v;
  r.GetRects(v, true, true);
  std::string s = "{";
  for (const auto& x : v)
    s += "{" + std::to_string(x.left) + "," + std::to_string(x.top) + "," + std::to_string(x.right) + "," +
         std::to_string(x.bottom) + "}";
  return s + "}";
}

// Records every report in order as text.
class RecordingSink : public CUpdateSink {
 public:
  void AddChanged(const CRegion& region) override { calls.push_back("changed " + Text(region)); }
  void AddCopied(const CRegion& destination, const POINT& delta) override {
    calls.push_back("copied " + Text(destination) + " by " + std::to_string(delta.x) + "," + std::to_string(delta.y));
  }
  std::vector<std::string> calls;
};

struct CopyCase {
  const char* name;
  RECT clip;
  RECT destination;
  POINT delta;
  std::vector<std::string> expected;
};

// Source partly off screen: the destination 20..220 moved by 50 has its source at -30..170,
// clipped to 0..170 and shifted back to 50..220 as the copy, leaving 20..50 as changed. With the
// source wholly off screen there is no copy, and the whole destination is changed. A destination
// outside the clip gives no call at all.
TEST(ClipUpdateFilter, CopiesAreSplitIntoCopiedAndChangedParts) {
  const CopyCase cases[] = {
      {"moved window inside the screen", {0, 0, 1024, 768}, {100, 100, 300, 200}, {50, 0},
       {"copied {{100,100,300,200}} by 50,0"}},
      {"source partly off screen", {0, 0, 1024, 768}, {20, 100, 220, 200}, {50, 0},
       {"copied {{50,100,220,200}} by 50,0", "changed {{20,100,50,200}}"}},
      {"destination outside the clip", {0, 0, 1024, 768}, {2000, 0, 2100, 50}, {10, 0}, {}},
      {"source wholly off screen", {0, 0, 1024, 768}, {0, 0, 40, 40}, {100, 0}, {"changed {{0,0,40,40}}"}},
      // The rest is the whole destination outside the copied part, not only its visible part.
      {"destination partly outside the clip", {0, 0, 100, 100}, {50, 50, 150, 150}, {10, 10},
       {"copied {{50,50,100,100}} by 10,10", "changed {{100,50,150,100}{50,100,150,150}}"}},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    CClipUpdateFilter filter(&sink, CRegion(c.clip));
    filter.AddCopied(CRegion(c.destination), c.delta);
    EXPECT_EQ(sink.calls, c.expected) << c.name;
  }
}

TEST(ClipUpdateFilter, ChangesAreClippedAndAlwaysPassedOn) {
  RecordingSink sink;
  CClipUpdateFilter filter(&sink, CRegion(RECT{0, 0, 1024, 768}));
  filter.AddChanged(CRegion(RECT{1000, 700, 1100, 800}));
  // An empty intersection is still forwarded as a call with an empty region.
  filter.AddChanged(CRegion(RECT{2000, 2000, 2100, 2100}));  // outside: an empty region arrives
  // SetClip affects only later reports.
  filter.SetClip(CRegion(RECT{0, 0, 10, 10}));
  filter.AddChanged(CRegion(RECT{5, 5, 50, 50}));
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"changed {{1000,700,1024,768}}", "changed {}", "changed {{5,5,10,10}}"}));
}

TEST(UpdateAccumulator, CollectsChangesAndCopiesAsOneRegion) {
  CUpdateAccumulator acc;
  CClipUpdateFilter filter(&acc, CRegion(RECT{0, 0, 1024, 768}));
  // The accumulator counts a copy as a change of its destination.
  filter.AddCopied(CRegion(RECT{100, 100, 300, 200}), {50, 0});
  EXPECT_EQ(Text(acc.GetChanged()), "{{100,100,300,200}}");
  filter.AddChanged(CRegion(RECT{300, 100, 400, 200}));
  EXPECT_EQ(Text(acc.GetChanged()), "{{100,100,400,200}}");
  // The copy keeps its region after the original is cleared.
  const CUpdateAccumulator copy = acc;  // handed to clients by value
  acc.Clear();
  EXPECT_TRUE(acc.GetChanged().IsEmpty());
  EXPECT_EQ(Text(copy.GetChanged()), "{{100,100,400,200}}");
}

}  // namespace
}  // namespace qv::screencap
