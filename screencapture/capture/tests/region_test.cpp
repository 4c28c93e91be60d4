/*
 * Tests CRegion, a set of rectangles kept in horizontal bands. The tests cover degenerate
 * rectangles, union, intersection and subtraction in their returning and in-place forms, deep
 * copies, Clear, Reset, Translate and the ordering flags of GetRects. RECT equality and printing
 * are defined in qv::win, RECT's own namespace, so that gtest finds them when comparing and
 * showing rectangle lists.
 */
#include "screencapture/capture/region.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv::win {

bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
void PrintTo(const RECT& r, std::ostream* os) { *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}"; }

}  // namespace qv::win

namespace qv::screencap {
namespace {

// Lists rectangles left-to-right and top-down by default, the order the expected vectors are
// written in.
std::vector<RECT> Rects(const CRegion& r, bool leftToRight = true, bool topDown = true) {
  std::vector<RECT> v;
  r.GetRects(v, leftToRight, topDown);
  return v;
}

// Builds a region by successive unions, which merges touching pieces into bands.
CRegion Of(std::initializer_list<RECT> rects) {
  CRegion r;
  for (const auto& x : rects) r |= CRegion(x);
  return r;
}

struct OpCase {
  const char* name;
  CRegion (*op)();
  std::vector<RECT> expected;
};

// Zero-width, zero-height and inverted rectangles give empty regions, and touching rectangles
// merge into one. Cutting a hole splits the middle band into pieces left and right of it.
// Coordinates are clamped to the 16-bit range -32768..32767.
TEST(Region, OperationsListInBandOrder) {
  const OpCase cases[] = {
      {"empty rectangle", [] { return CRegion(RECT{5, 5, 5, 20}); }, {}},
      {"no height", [] { return CRegion(RECT{5, 5, 20, 5}); }, {}},
      {"inverted", [] { return CRegion(RECT{20, 20, 5, 5}); }, {}},
      {"joined pair", [] { return CRegion(RECT{0, 0, 10, 10}).union_(CRegion(RECT{10, 0, 20, 10})); }, {{0, 0, 20, 10}}},
      {"subtraction in three bands",
       [] { return CRegion(RECT{0, 0, 20, 20}).Subtract(CRegion(RECT{5, 5, 10, 10})); },
       {{0, 0, 20, 5}, {0, 5, 5, 10}, {10, 5, 20, 10}, {0, 10, 20, 20}}},
      {"intersection", [] { return CRegion(RECT{0, 0, 20, 20}).Intersect(CRegion(RECT{10, 15, 30, 30})); }, {{10, 15, 20, 20}}},
      {"disjoint intersection", [] { return CRegion(RECT{0, 0, 5, 5}).Intersect(CRegion(RECT{5, 5, 9, 9})); }, {}},
      {"equal bands coalesce",
       [] { return Of({{0, 0, 10, 5}, {0, 5, 10, 10}}); },
       {{0, 0, 10, 10}}},
      {"clamped to 16 bits", [] { return CRegion(RECT{-100000, 0, 100000, 1}); }, {{-32768, 0, 32767, 1}}},
  };
  for (const auto& c : cases) {
    const CRegion r = c.op();
    EXPECT_EQ(Rects(r), c.expected) << c.name;
    EXPECT_EQ(r.IsEmpty(), c.expected.empty()) << c.name;
  }
}

TEST(Region, InPlaceOperationsMatchTheNewRegionOnes) {
  const CRegion a = Of({{0, 0, 20, 20}, {30, 0, 40, 10}});
  const CRegion b(RECT{10, 5, 35, 15});
  CRegion x = a, y = a, z = a;
  x &= b;
  y |= b;
  z -= b;
  EXPECT_EQ(Rects(x), Rects(a.Intersect(b)));
  EXPECT_EQ(Rects(y), Rects(a.union_(b)));
  EXPECT_EQ(Rects(z), Rects(a.Subtract(b)));
  // a itself is still split at y 10, because the rectangle at x 30..40 only spans rows 0..10,
  // giving two pieces in the first band.
  EXPECT_EQ(Rects(a), (std::vector<RECT>{{0, 0, 20, 10}, {30, 0, 40, 10}, {0, 10, 20, 20}}));  // untouched
}

TEST(Region, CopiesAreDeep) {
  CRegion a(RECT{0, 0, 10, 10});
  CRegion b(a);
  CRegion c;
  c = a;
  // Translate, union and assignment act on separate copies, so each region keeps its own
  // rectangles.
  a.Translate(100, 0);
  b |= CRegion(RECT{0, 10, 10, 20});
  EXPECT_EQ(Rects(a), (std::vector<RECT>{{100, 0, 110, 10}}));
  EXPECT_EQ(Rects(b), (std::vector<RECT>{{0, 0, 10, 20}}));
  EXPECT_EQ(Rects(c), (std::vector<RECT>{{0, 0, 10, 10}}));
  CRegion& self = c;
  // Assigning a region to itself must not free what it is copying from.
  c = self;  // self-assignment keeps the region
  EXPECT_EQ(Rects(c), (std::vector<RECT>{{0, 0, 10, 10}}));
  c = CRegion();  // assigning an empty region empties the target
  EXPECT_TRUE(c.IsEmpty());
}

TEST(Region, ClearResetAndTranslate) {
  CRegion r = Of({{0, 0, 10, 10}, {20, 20, 30, 30}});
  r.Clear();
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_TRUE(Rects(r).empty());
  // A cleared region still accepts further operations.
  r |= CRegion(RECT{1, 2, 3, 4});  // a cleared region works on
  EXPECT_EQ(Rects(r), (std::vector<RECT>{{1, 2, 3, 4}}));
  r.Reset(RECT{5, 5, 15, 25});
  EXPECT_EQ(Rects(r), (std::vector<RECT>{{5, 5, 15, 25}}));
  // Reset with a zero-width rectangle empties the region, just as the constructor does.
  r.Reset(RECT{5, 5, 5, 25});
  EXPECT_TRUE(r.IsEmpty());
  r.Reset(RECT{0, 0, 10, 10});
  r.Translate(-5, 7);
  EXPECT_EQ(Rects(r), (std::vector<RECT>{{-5, 7, 5, 17}}));
  EXPECT_EQ(r.Bounds(), (RECT{-5, 7, 5, 17}));
}

TEST(Region, ListingAppendsAndFollowsTheDirectionFlags) {
  const CRegion r = CRegion(RECT{0, 0, 20, 20}).Subtract(CRegion(RECT{5, 5, 10, 10}));
  // GetRects appends, so the pre-existing entry stays first and four band pieces follow it.
  std::vector<RECT> list{{99, 99, 100, 100}};
  EXPECT_TRUE(r.GetRects(list, true, true));
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0], (RECT{99, 99, 100, 100}));
  // false, false reverses both the band order and the order within each band, while true, false
  // keeps left-to-right within bands but lists the bottom band first.
  EXPECT_EQ(Rects(r, false, false),
            (std::vector<RECT>{{0, 10, 20, 20}, {10, 5, 20, 10}, {0, 5, 5, 10}, {0, 0, 20, 5}}));
  EXPECT_EQ(Rects(r, true, false),
            (std::vector<RECT>{{0, 10, 20, 20}, {0, 5, 5, 10}, {10, 5, 20, 10}, {0, 0, 20, 5}}));
  std::vector<RECT> none;
  EXPECT_FALSE(CRegion().GetRects(none, true, true));
  std::vector<RECT> kept{{1, 1, 2, 2}};
  // The return value reports whether the list is non-empty afterwards, not whether anything was
  // added.
  EXPECT_TRUE(CRegion().GetRects(kept, true, true));  // true: the list is not empty afterwards
}

}  // namespace
}  // namespace qv::screencap
