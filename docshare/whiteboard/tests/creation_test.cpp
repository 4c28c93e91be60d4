// Scripted creation under the mouse: results 1 finished, 0 in progress, -1 abandoned.
#include <gtest/gtest.h>

#include "docshare/whiteboard/tests/model_test_support.h"

namespace qv::docshare {
namespace {

using namespace qv::docshare::test;

// The five mouse events a script can send; Send maps each one to the matching handler on the
// object.
enum class Ev { kLDown, kMove, kLUp, kRDown, kRUp };

// One scripted event: what is sent, where, and the value the handler must return for the step to
// pass.
struct Step {
  Ev ev;
  POINT p;
  int result;
};

int Send(CDrawObj& o, Ev ev, POINT p) {
  switch (ev) {
    case Ev::kLDown: return o.OnLButtonDown(p);
    case Ev::kMove: return o.OnMouseMove(p);
    case Ev::kLUp: return o.OnLButtonUp(p);
    case Ev::kRDown: return o.OnRButtonDown(p);
    case Ev::kRUp: return o.OnRButtonUp(p);
  }
  // Reached only if ev holds a value outside the enum; 99 matches no expected result, so such a
  // step would fail.
  return 99;
}

// Each run makes a fresh object of its type with id 1, sends its steps in order, checks every
// return value, then compares the points left behind.
TEST(Creation, ScriptedRuns) {
  struct Run {
    const char* what;
    int32_t type;
    std::vector<Step> steps;
    std::vector<POINT> points;  // afterwards (rectangle-like: corners 0 and 4 only)
  } runs[] = {
      {"rectangle spans press to release",
       kDrawRect,
       {{Ev::kLDown, {100, 100}, 0}, {Ev::kMove, {300, 50}, 0}, {Ev::kLUp, {40, 160}, 1}},
       {{40, 100}, {100, 160}}},
      {"a second press on a shape does nothing", kDrawEllipseFill,
       {{Ev::kLDown, {1, 1}, 0}, {Ev::kLUp, {9, 9}, 1}, {Ev::kLDown, {50, 50}, 0}, {Ev::kMove, {60, 60}, -1}},
       {{1, 1}, {9, 9}}},
      {"right click abandons a rectangle", kDrawRoundRect, {{Ev::kLDown, {5, 5}, 0}, {Ev::kRDown, {6, 6}, -1}}, {}},
      {"moves before a press abandon", kDrawRect, {{Ev::kMove, {5, 5}, -1}, {Ev::kLUp, {5, 5}, -1}}, {}},
      {"line", kDrawLine,
       {{Ev::kLDown, {10, 10}, 0}, {Ev::kMove, {20, 30}, 0}, {Ev::kLUp, {40, 50}, 1}, {Ev::kMove, {1, 1}, -1}},
       {{10, 10}, {40, 50}}},
      {"arrow right click", kDrawArrow, {{Ev::kLDown, {10, 10}, 0}, {Ev::kRUp, {10, 10}, -1}}, {}},
      {"polygon of two clicks", kDrawPoly,
       {{Ev::kLDown, {10, 10}, 0}, {Ev::kLUp, {10, 10}, 0}, {Ev::kMove, {30, 30}, 0}, {Ev::kLDown, {40, 10}, 0},
        {Ev::kLUp, {40, 10}, 0}, {Ev::kMove, {70, 70}, 0}, {Ev::kRDown, {70, 70}, 1}},
       {{10, 10}, {40, 10}}},
      {"polygon of one click is abandoned", kDrawPoly,
       {{Ev::kLDown, {10, 10}, 0}, {Ev::kMove, {50, 50}, 0}, {Ev::kRDown, {50, 50}, -1}}, {{10, 10}}},
      {"pen of three clicks", kDrawPen,
       {{Ev::kLDown, {1, 1}, 0}, {Ev::kLDown, {2, 2}, 0}, {Ev::kLDown, {3, 3}, 0}, {Ev::kRDown, {9, 9}, 1},
        {Ev::kRDown, {9, 9}, 1}, {Ev::kRUp, {9, 9}, -1}},
       {{1, 1}, {2, 2}, {3, 3}}},
      {"pencil keeps points more than 5 px apart and ends at the release", kDrawPencil,
       {{Ev::kLDown, {0, 0}, 0}, {Ev::kMove, {3, 2}, 0}, {Ev::kMove, {3, 3}, 0}, {Ev::kMove, {20, 0}, 0},
        {Ev::kLUp, {25, 1}, 1}},
       {{0, 0}, {3, 3}, {25, 1}}},
      {"pencil right click", kDrawPencil, {{Ev::kLDown, {0, 0}, 0}, {Ev::kRDown, {0, 0}, -1}}, {{0, 0}}},
      {"text never creates itself", kDrawText,
       {{Ev::kLDown, {0, 0}, 1}, {Ev::kMove, {0, 0}, 0}, {Ev::kLUp, {0, 0}, 0}, {Ev::kRDown, {0, 0}, 1},
        {Ev::kRUp, {0, 0}, 0}},
       {}},
      {"hand marker finishes at once", kDrawIcon,
       {{Ev::kLDown, {0, 0}, 1}, {Ev::kMove, {0, 0}, 1}, {Ev::kLUp, {0, 0}, 1}, {Ev::kRDown, {0, 0}, -1}}, {}},
  };
  for (const Run& run : runs) {
    // Labels every failure inside the loop with the run's description, since all runs share the
    // same assertions.
    SCOPED_TRACE(run.what);
    auto o = CreateDrawObj(run.type, 1);
    for (size_t i = 0; i < run.steps.size(); ++i)
      EXPECT_EQ(Send(*o, run.steps[i].ev, run.steps[i].p), run.steps[i].result) << "step " << i;
    // Rectangle-like objects hold eight handle points, so a two-point expectation is checked
    // against corners 0 and 4 only. For example, pressing at (100,100) and releasing at (40,160)
    // must leave corner 0 at (40,100) and corner 4 at (100,160): the corners come out ordered, and
    // the move to (300,50) in between does not count.
    if (o->GetPointCount() == 8 && run.points.size() == 2) {
      EXPECT_EQ(o->GetPoints()[0], run.points[0]);
      EXPECT_EQ(o->GetPoints()[4], run.points[1]);
    } else if (!run.points.empty()) {
      EXPECT_EQ(PointsOf(*o), run.points);
    }
  }
}

// Both objects take 25 presses, and the test checks capacity after each one rather than only at
// the end.
TEST(Creation, PenAndPolygonGrowInStepsOfTen) {
  CPenObj pen(1);
  CPolyObj poly(1);
  for (int i = 0; i < 25; ++i) {
    pen.OnLButtonDown(POINT{i, i});
    poly.OnLButtonDown(POINT{i, i});
    EXPECT_EQ(pen.GetCapacity() % 10, 0u);
    EXPECT_LE(pen.GetPointCount(), pen.GetCapacity());
    EXPECT_LT(poly.GetPointCount(), poly.GetCapacity());  // the spare slot for the closing point
  }
  // After 25 presses the pen reports 26 points, and both objects end at capacity 30, the first
  // multiple of ten that holds them.
  EXPECT_EQ(pen.GetPointCount(), 26u);
  EXPECT_EQ(pen.GetCapacity(), 30u);
  EXPECT_EQ(poly.GetCapacity(), 30u);
}

// The pencil stops at 451 points: the next move shows the warning once and finishes the
// stroke; moves while the warning is up finish it without a second warning.
struct WarningProbe {
  // The pencil the hook re-enters; the test sets it before installing the hook.
  CPencilObj* pencil = nullptr;
  // How often the hook ran; the test requires exactly one call even though a nested move follows.
  int calls = 0;
  // What the nested move returned; 99 matches no handler result, so it shows whether the hook ran
  // at all.
  int innerResult = 99;
  // Whether the pencil reported its warning as shown while the hook was running.
  bool flagWhileShown = false;
};

// The warning hook, called with the probe as user data. It sends a nested move while the warning
// is up, the way a message box's loop passes on mouse events.
void Warn(void* user) {
  auto* w = static_cast<WarningProbe*>(user);
  ++w->calls;
  w->flagWhileShown = w->pencil->IsWarningShown();
  w->innerResult = w->pencil->OnMouseMove(POINT{-500, -500});  // the box's loop passes a move on
}

// One press and 450 moves 6 px apart, each far enough to be kept, give 451 points in a capacity of
// 460. The 451st move must finish the stroke with a single warning. The payload then stays at 10 +
// 8 * 451 = 3618 bytes.
TEST(Creation, PencilIsCappedWithOneWarning) {
  CPencilObj pencil(1);
  WarningProbe probe;
  probe.pencil = &pencil;
  // The hook holds a pointer to the local probe, so it is cleared below before the probe goes out
  // of scope.
  SetStrokeWarningHook(&Warn, &probe);
  ASSERT_EQ(pencil.OnLButtonDown(POINT{0, 0}), 0);
  for (int i = 1; i <= 450; ++i) ASSERT_EQ(pencil.OnMouseMove(POINT{6 * i, 0}), 0) << i;
  EXPECT_EQ(pencil.GetPointCount(), 451u);
  EXPECT_EQ(pencil.GetCapacity(), 460u);
  EXPECT_EQ(probe.calls, 0);
  // The move past the cap adds no point and returns 1; the nested move inside the hook also
  // returns 1 without a second call.
  EXPECT_EQ(pencil.OnMouseMove(POINT{5000, 0}), 1);
  EXPECT_EQ(probe.calls, 1);
  EXPECT_TRUE(probe.flagWhileShown);
  EXPECT_EQ(probe.innerResult, 1);
  EXPECT_FALSE(pencil.IsWarningShown());
  EXPECT_EQ(pencil.GetPointCount(), 451u);
  EXPECT_EQ(pencil.Encode(nullptr, 0), 10 + 8 * 451);
  SetStrokeWarningHook(nullptr, nullptr);
  // Without a hook the warning is only logged.
  EXPECT_EQ(pencil.OnMouseMove(POINT{6000, 0}), 1);
}

}  // namespace
}  // namespace qv::docshare
