// Handles, bounds, hit tests, resizing and moving, cursors, update rectangles and ids.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "docshare/whiteboard/tests/model_test_support.h"
#include "platform/os/clock.h"
#include "platform/os/sync.h"

namespace qv::docshare {
namespace {

using namespace qv::docshare::test;

// Sets the default box to the square (100,100)-(200,200), which most cases below measure from.
void SetBox(CRectObj& o, RECT r = RECT{100, 100, 200, 200}) { o.SetBounds(&r); }

// Handles run clockwise from the top-left corner, with midpoints from integer division:
// (100+201)/2 = 150 and (100+203)/2 = 151. The bounds are the corners widened by one on each side.
TEST(Geometry, HandlesAreDerivedClockwiseFromTheCorners) {
  CRectObj o(1);
  SetBox(o, RECT{100, 100, 201, 203});
  const std::vector<POINT> expected = {{100, 100}, {150, 100}, {201, 100}, {201, 151},
                                       {201, 203}, {150, 203}, {100, 203}, {100, 151}};
  EXPECT_EQ(PointsOf(o), expected);
  EXPECT_EQ(Bounds(o), (RECT{99, 99, 202, 204}));
}

// A handle at p is hit from p-5 up to p+4 on each axis. For example, handle 0 at (100,100) takes
// (95,100) and (104,104) but not (105,100), and handle 3 at (200,150) takes (204,150) but not
// (205,150).
TEST(Geometry, HandleSquaresAreTenPixelsWide) {
  CRectObj o(1);
  SetBox(o);
  struct Case {
    POINT p;
    int handle;
  } cases[] = {
      {{95, 100}, 0},  {{100, 95}, 0},  {{104, 104}, 0}, {{105, 100}, -1}, {{100, 105}, -1},
      {{150, 96}, 1},  {{205, 150}, -1}, {{204, 150}, 3}, {{150, 150}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(o.HitTestHandle(c.p), c.handle) << c.p.x << "," << c.p.y;
  CIconObj icon(1);
  const POINT anchor{100, 100};
  icon.SetIcon(102, &anchor);
  // A hand marker offers no handle, and a line with no points has none to hit.
  EXPECT_EQ(icon.HitTestHandle(icon.GetPoints()[0]), -1);
  EXPECT_EQ(CLineObj(1).HitTestHandle(POINT{0, 0}), -1);
}

// A handle moves only the edges it lies on, and the remaining handles are rebuilt from corners 0
// and 4. Indexes outside 0 to 7 leave the box unchanged.
TEST(Geometry, DraggingHandles) {
  struct Case {
    const char* what;
    int handle;
    SIZE delta;
    POINT p0, p4;
  } cases[] = {
      {"top-middle moves only the top edge", 1, {7, 3}, {100, 103}, {200, 200}},
      {"top-right moves top and right", 2, {7, 3}, {100, 103}, {207, 200}},
      {"middle-right moves only the right edge", 3, {7, 3}, {100, 100}, {207, 200}},
      {"bottom-middle", 5, {7, 3}, {100, 100}, {200, 203}},
      {"bottom-left", 6, {7, 3}, {107, 100}, {200, 203}},
      {"middle-left", 7, {7, 3}, {107, 100}, {200, 200}},
      {"corner 0", 0, {7, 3}, {107, 103}, {200, 200}},
      {"corner 4", 4, {-7, -3}, {100, 100}, {193, 197}},
      {"index out of range", 8, {7, 3}, {100, 100}, {200, 200}},
      {"negative index", -1, {7, 3}, {100, 100}, {200, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRectObj o(1);
    SetBox(o);
    o.MoveHandle(c.handle, &c.delta);
    EXPECT_EQ(o.GetPoints()[0], c.p0);
    EXPECT_EQ(o.GetPoints()[4], c.p4);
    // Handle 1 must stay at the middle of the top edge after every drag.
    EXPECT_EQ(o.GetPoints()[1], (POINT{c.p0.x + (c.p4.x - c.p0.x) / 2, c.p0.y}));
  }
  // A receiver applying the total once ends where the dragging side did in steps.
  CRectObj stepped(1), once(1);
  SetBox(stepped);
  SetBox(once);
  const SIZE steps[] = {{3, 1}, {-10, 4}, {22, 9}};
  for (const SIZE& s : steps) stepped.MoveHandle(2, &s);
  const SIZE total{15, 14};
  once.MoveHandle(2, &total);
  EXPECT_EQ(PointsOf(stepped), PointsOf(once));
  // Two-point and point-list objects move the one point; the hand marker does not move.
  CLineObj line(1);
  line.OnLButtonDown(POINT{0, 0});
  line.OnLButtonUp(POINT{10, 10});
  const SIZE d{5, -5};
  line.MoveHandle(1, &d);
  // Point 1 goes from (10,10) by (5,-5) to (15,5); the line's other point stays put.
  EXPECT_EQ(line.GetPoints()[1], (POINT{15, 5}));
  CIconObj icon(1);
  const POINT anchor{100, 100};
  icon.SetIcon(102, &anchor);
  const auto before = PointsOf(icon);
  icon.MoveHandle(0, &d);
  EXPECT_EQ(PointsOf(icon), before);
  // A text's font height follows its box.
  CTextObj text(1);
  const RECT tr{0, 0, 100, 40};
  text.SetBounds(&tr);
  const SIZE down{0, 12};
  text.MoveHandle(5, &down);
  LOGFONTA f{};
  text.GetFont(&f);
  EXPECT_EQ(f.lfHeight, 52);
}

// The corner cursors follow where corner 0 lies relative to corner 4. Crossing on one axis swaps
// the two diagonals; crossing on both axes swaps them back. Handles 0 and 4 always share a cursor,
// as do handles 2 and 6.
TEST(Geometry, CrossedCornersKeepANormalBoundAndFlipTheCornerCursor) {
  struct Case {
    SIZE drag;
    int cursor0, cursor2;
  } cases[] = {
      {{0, 0}, kCursorNwSe, kCursorNeSw},
      {{150, 0}, kCursorNeSw, kCursorNwSe},   // corner 0 right of corner 4, still above
      {{0, 150}, kCursorNeSw, kCursorNwSe},   // below, still left
      {{150, 150}, kCursorNwSe, kCursorNeSw}, // crossed both ways
  };
  for (const Case& c : cases) {
    CRectObj o(1);
    SetBox(o);
    o.MoveHandle(0, &c.drag);
    EXPECT_EQ(o.GetHandleCursor(0), c.cursor0) << c.drag.cx << "," << c.drag.cy;
    EXPECT_EQ(o.GetHandleCursor(4), c.cursor0);
    EXPECT_EQ(o.GetHandleCursor(2), c.cursor2);
    EXPECT_EQ(o.GetHandleCursor(6), c.cursor2);
    const RECT b = Bounds(o);
    EXPECT_LT(b.left, b.right);
    EXPECT_LT(b.top, b.bottom);
  }
  CRectObj crossed(1);
  SetBox(crossed);
  const SIZE drag{150, 0};
  crossed.MoveHandle(0, &drag);
  // Corner 0 dragged to (250,100) against corner 4 at (200,200) still gives an ordered bound,
  // 200..250 by 100..200, widened by one.
  EXPECT_EQ(Bounds(crossed), (RECT{199, 99, 251, 201}));
  CRectObj o(1);
  SetBox(o);
  // Edge handles get straight cursors; index 8 and all of the marker's handles fall back to the
  // arrow, and a line's end handle uses a diagonal.
  EXPECT_EQ(o.GetHandleCursor(1), kCursorNorthSouth);
  EXPECT_EQ(o.GetHandleCursor(7), kCursorWestEast);
  EXPECT_EQ(o.GetHandleCursor(8), kCursorArrow);
  CLineObj line(1);
  line.OnLButtonDown(POINT{0, 0});
  line.OnLButtonUp(POINT{5, 5});
  EXPECT_EQ(line.GetHandleCursor(1), kCursorNwSe);
  CIconObj icon(1);
  const POINT anchor{50, 50};
  icon.SetIcon(102, &anchor);
  EXPECT_EQ(icon.GetHandleCursor(0), kCursorArrow);
}

// The bounds (99,99,201,201) widened by ten give (89,89,211,211). After a 200 px move, the update
// joins the old place with the new one. A second call without a move covers only the new place.
TEST(Geometry, UpdateRectCoversTheOldAndNewPlace) {
  CRectObj o(1);
  SetBox(o);
  RECT u;
  o.GetUpdateRect(&u);
  EXPECT_EQ(u, (RECT{89, 89, 211, 211}));
  const SIZE move{200, 0};
  o.Offset(&move);
  o.GetUpdateRect(&u);
  EXPECT_EQ(u, (RECT{89, 89, 411, 211}));
  o.GetUpdateRect(&u);
  EXPECT_EQ(u, (RECT{289, 89, 411, 211}));
  // Without points: an empty part, so only the previous bounds (here none) count.
  CPencilObj empty(1);
  RECT e{1, 2, 3, 4};
  EXPECT_FALSE(empty.GetBoundRect(&e));
  EXPECT_EQ(e, (RECT{1, 2, 3, 4}));  // untouched
  empty.GetUpdateRect(&e);
  EXPECT_EQ(e, (RECT{-10, -10, 10, 10}));
}

// The pen width widens the segment: at width 4, a rectangle reaching y=98 under a line at y=100
// hits, and one reaching 97 does not. A segment lying wholly inside the rectangle counts as a hit,
// and reversed rectangle corners are accepted.
TEST(Geometry, SegmentHitsRect) {
  struct Case {
    const char* what;
    RECT r;
    POINT p0, p1;
    int width;
    bool hit;
  } cases[] = {
      {"width 4, click 3 px above", {49, 96, 51, 98}, {0, 100}, {200, 100}, 4, true},
      {"width 4, click 4 px above", {49, 95, 51, 97}, {0, 100}, {200, 100}, 4, false},
      {"vertical, click beside", {100, 49, 102, 51}, {100, 0}, {100, 200}, 1, true},
      {"vertical, click away", {110, 49, 112, 51}, {100, 0}, {100, 200}, 1, false},
      {"diagonal, on it", {49, 49, 51, 51}, {0, 0}, {100, 100}, 1, true},
      {"diagonal, off it", {49, 59, 51, 61}, {0, 0}, {100, 100}, 1, false},
      {"steep, on it", {24, 99, 26, 101}, {0, 0}, {50, 200}, 1, true},
      {"steep, off it", {40, 99, 42, 101}, {0, 0}, {50, 200}, 1, false},
      {"segment inside the rectangle", {-10, -10, 300, 300}, {0, 0}, {100, 37}, 1, true},
      {"rectangle given reversed", {51, 51, 49, 49}, {0, 0}, {100, 100}, 1, true},
      {"boxes apart", {500, 500, 510, 510}, {0, 0}, {100, 37}, 9, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SegmentHitsRect(c.r, c.p0, c.p1, c.width), c.hit) << c.what;

  CLineObj line(1);
  // A line with no points is never hit.
  EXPECT_FALSE(line.HitTest(POINT{0, 0}));
  line.SetPenWidth(4);
  line.OnLButtonDown(POINT{0, 100});
  line.OnLButtonUp(POINT{200, 100});
  EXPECT_TRUE(line.HitTest(POINT{50, 97}));
  EXPECT_FALSE(line.HitTest(POINT{50, 90}));
  const RECT eraser{90, 80, 110, 120};
  EXPECT_TRUE(line.IntersectsRect(&eraser));
}

// The area a stroke's points enclose, for the eraser and the selection rectangle.
TEST(Geometry, StrokeAreaTests) {
  // Builds a payload by hand: a zero colour, pen style 0 and width 1, then a little-endian 32-bit
  // point count and each point as two little-endian 32-bit coordinates. It then decodes that
  // payload into the given object.
  auto stroke = [](std::unique_ptr<CDrawObj> o, const std::vector<POINT>& pts) {
    const std::vector<uint8_t> head = {0, 0, 0, 0, 0, 1};
    std::vector<uint8_t> b(head);
    const uint32_t n = uint32_t(pts.size());
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(n >> (8 * i)));
    for (const POINT& p : pts)
      for (int32_t v : {p.x, p.y})
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    o->Decode(b.data(), int(b.size()));
    return o;
  };
  // A closed loop of a pencil around (0,0)-(400,400), and an L-shaped one.
  std::vector<POINT> ring;
  // A square ring of 81 points 20 px apart whose first and last points are both (0,0).
  for (int x = 0; x <= 400; x += 20) ring.push_back({x, 0});
  for (int y = 20; y <= 400; y += 20) ring.push_back({400, y});
  for (int x = 380; x >= 0; x -= 20) ring.push_back({x, 400});
  for (int y = 380; y >= 0; y -= 20) ring.push_back({0, y});
  const std::vector<POINT> ell = {{0, 0}, {400, 0}, {400, 100}, {100, 100}, {100, 400}, {0, 400}, {0, 0}};
  struct Case {
    const char* what;
    int32_t type;
    const std::vector<POINT>* points;
    RECT r;
    bool hit;
  } cases[] = {
      {"inside the loop", kDrawPencil, &ring, {190, 190, 210, 210}, true},
      {"across the loop's edge", kDrawPencil, &ring, {390, 190, 450, 210}, true},
      {"outside the loop", kDrawPencil, &ring, {450, 450, 460, 460}, false},
      {"covering the whole stroke", kDrawPencil, &ring, {-5, -5, 405, 405}, true},
      {"inside the L", kDrawPen, &ell, {20, 200, 40, 220}, true},
      {"in the L's box but outside it", kDrawPen, &ell, {250, 250, 300, 300}, false},
      {"polygon: inside the L", kDrawPoly, &ell, {20, 200, 40, 220}, true},
  };
  // Rectangle tests on strokes use the enclosed area. A rectangle inside the ring touches no
  // segment yet hits, while one inside the L's bounding box but outside its shape misses.
  for (const Case& c : cases) {
    auto o = stroke(CreateDrawObj(c.type, 1), *c.points);
    EXPECT_EQ(o->IntersectsRect(&c.r), c.hit) << c.what;
    EXPECT_TRUE(o->HitTest(POINT{200, 5}));  // the point test is the bounding box
  }
  // Three-point polygons and two-point strokes use the segment of their first two points.
  const std::vector<POINT> triangle = {{0, 0}, {100, 0}, {50, 100}};
  auto poly = stroke(CreateDrawObj(kDrawPoly, 1), triangle);
  const RECT insideTriangle{45, 30, 55, 40}, nearFirstSide{45, -2, 55, 2};
  EXPECT_FALSE(poly->IntersectsRect(&insideTriangle));
  EXPECT_TRUE(poly->IntersectsRect(&nearFirstSide));
  auto pen = stroke(CreateDrawObj(kDrawPen, 1), triangle);
  EXPECT_TRUE(pen->IntersectsRect(&insideTriangle));
  auto twoPoints = stroke(CreateDrawObj(kDrawPencil, 1), {{0, 0}, {100, 100}});
  const RECT offDiagonal{60, 20, 70, 30};
  EXPECT_FALSE(twoPoints->IntersectsRect(&offDiagonal));
  EXPECT_FALSE(CreateDrawObj(kDrawPencil, 1)->IntersectsRect(&offDiagonal));
}

// The copy keeps its own id 9 and takes colour, width and points. A capacity of 4 holds the three
// clicked points plus the polygon's closing slot.
TEST(Geometry, CopyFromTakesEverythingButTheId) {
  CPolyObj source(5);
  const COLORREF c = 0xABCDEF;
  source.SetColor(&c);
  source.SetPenWidth(7);
  Click(source, {{1, 1}, {50, 1}, {50, 50}});
  source.OnRButtonDown(POINT{0, 0});
  CPolyObj copy(9);
  copy.CopyFrom(&source);
  EXPECT_EQ(copy.GetId(), 9);
  EXPECT_EQ(copy.GetColor(), c);
  EXPECT_EQ(copy.GetPenWidth(), 7);
  EXPECT_EQ(PointsOf(copy), PointsOf(source));
  EXPECT_EQ(copy.GetCapacity(), 4u);  // the polygon keeps its closing slot
  CTextObj text(1);
  text.SetText("a\r\nb");
  CTextObj textCopy(2);
  textCopy.CopyFrom(&text);
  EXPECT_STREQ(textCopy.GetText(), "a\r\nb");
  CIconObj icon(1);
  const POINT anchor{10, 20};
  icon.SetIcon(102, &anchor);
  CIconObj iconCopy(2);
  iconCopy.CopyFrom(&icon);
  EXPECT_EQ(iconCopy.GetIconId(), 102);
  EXPECT_EQ(PointsOf(iconCopy), PointsOf(icon));
}

// Each "\r\n" starts a new line, even at the end, and empty text still counts as one line; a lone
// "\r" does not.
TEST(Geometry, TextLineCount) {
  struct Case {
    const char* text;
    int lines;
  } cases[] = {{"", 1}, {"one", 1}, {"one\r\ntwo", 2}, {"one\r\n", 2}, {"one\r", 1}, {"a\r\nb\r\nc", 3}};
  for (const Case& c : cases) {
    CTextObj t(1);
    t.SetText(c.text);
    EXPECT_EQ(t.GetLineCount(), c.lines) << c.text;
  }
}

// The ids are expected to be built as (milliseconds << 16) + (thread id << 8) plus a counter, with
// the clock pinned for the scope of the test.
TEST(ObjectIds, TwoIdsInOneMillisecondOnOneThreadDifferByOne) {
  qv::os::ManualClock clock(0x12345);
  qv::os::ScopedClock scoped(clock);
  const uint32_t a = NewObjectId();
  const uint32_t b = NewObjectId();
  EXPECT_EQ(b - a, 1u);
  const uint32_t base = (0x12345u << 16) + (qv::os::CurrentThreadId() << 8);
  EXPECT_LT(a - base, 0x10000u);  // the counter part
  // One millisecond later, the id rises by 1 << 16 for the clock plus one for the counter, which
  // keeps counting.
  clock.Advance(1);
  EXPECT_EQ(NewObjectId() - b, (1u << 16) + 1u);
}

}  // namespace
}  // namespace qv::docshare
