/*
 * Checks how the window layer routes mouse and keyboard input, using the UiTest fixture to build
 * windows with Top and Child, feed input with the Inject functions and dispatch it with Pump. The
 * fixture's recorder (Watch to choose messages, Seq for the ordered pairs, Of for one message's
 * records) is what each test asserts against. The tests cover hit testing, click delivery and
 * activation, capture, caption dragging, leave and hover tracking, double clicks, focus, key
 * translation and the wheel. Input injected before a Pump stays queued, so the order of Inject and
 * Pump calls decides what a handler has already done when later input is routed.
 */
#include <gtest/gtest.h>

#include "platform/os/clock.h"
#include "platform/ui/tests/ui_test_support.h"

using namespace qv::win;
using qv::win::testing::Pump;
using qv::win::testing::UiTest;

namespace {

using Input = UiTest;

// Presses and releases at one screen point, then pumps once so both messages are dispatched before
// the caller looks at the record.
void Click(int x, int y, MouseButton b = MouseButton::Left) {
  InjectMouseButton(b, true, x, y);
  InjectMouseButton(b, false, x, y);
  Pump();
}

// Children made later sit above earlier ones, so each probe point falls inside one of the three
// special children and also inside under, which is the window expected to win.
TEST_F(Input, HitTestsSkipHiddenDisabledAndTransparentWindows) {
  HWND top = Top(0, 0, 200, 200);
  HWND under = Child(top, 1, 10, 10, 100, 100);
  HWND hidden = Child(top, 2, 10, 10, 50, 50, 0);
  HWND disabled = Child(top, 3, 60, 10, 40, 40, WS_VISIBLE | WS_DISABLED);
  HWND transparent = Child(top, 4, 10, 60, 40, 40);
  // Answering HTTRANSPARENT makes the search continue to whatever lies beneath this child.
  On(transparent, WM_NCHITTEST, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return HTTRANSPARENT; });
  struct Case {
    POINT at;
    HWND expected;
  } cases[] = {
      {{20, 20}, under},    // the hidden window above is skipped
      {{70, 20}, under},    // disabled child: the window beneath gets it
      {{20, 70}, under},    // HTTRANSPARENT passes to the window beneath
      {{150, 150}, top},    // no child there
      {{300, 300}, 0},      // outside every window
  };
  // The streamed coordinates name the failing case, because the loop gives no other hint.
  for (const Case& c : cases) EXPECT_EQ(WindowFromPoint(c.at), c.expected) << c.at.x << "," << c.at.y;
  (void)hidden;
  (void)disabled;
  // A window region cuts the hit area: the corner of a round region is not the window.
  HRGN round = CreateEllipticRgn(0, 0, 100, 100);
  // The ellipse is in window coordinates and under starts at screen 10,10. So screen 12,12 is
  // local 2,2, outside the ellipse, and falls through to top. Screen 60,60 is local 50,50, the
  // centre, and still hits under.
  SetWindowRgn(under, round, true);
  EXPECT_EQ(WindowFromPoint(POINT{12, 12}), top);
  EXPECT_EQ(WindowFromPoint(POINT{60, 60}), under);
}

TEST_F(Input, ClicksReachTheClientPointAndActivate) {
  HWND top = Top(100, 100, 200, 200);
  HWND child = Child(top, 1, 20, 30, 50, 50);
  // Clearing activation first forces the click to activate top, which is what produces the
  // WM_MOUSEACTIVATE and WM_ACTIVATE entries below.
  SetActiveWindow(0);
  Watch({WM_LBUTTONDOWN, WM_LBUTTONUP, WM_SETCURSOR, WM_MOUSEACTIVATE, WM_ACTIVATE});
  // Screen 125,137 minus top's origin 100,100 and the child's offset 20,30 gives client 5,7 in the
  // child.
  Click(100 + 20 + 5, 100 + 30 + 7);
  // The child's default handling offers WM_SETCURSOR and WM_MOUSEACTIVATE to its parent first.
  EXPECT_EQ(Seq(), (std::vector<std::pair<HWND, UINT>>{{child, WM_SETCURSOR},
                                                        {top, WM_SETCURSOR},
                                                        {child, WM_MOUSEACTIVATE},
                                                        {top, WM_MOUSEACTIVATE},
                                                        {top, WM_ACTIVATE},
                                                        {child, WM_LBUTTONDOWN},
                                                        {child, WM_SETCURSOR},
                                                        {top, WM_SETCURSOR},
                                                        {child, WM_LBUTTONUP}}));
  ASSERT_EQ(Of(WM_LBUTTONDOWN).size(), 1u);
  // MAKELPARAM packs x in the low word and y in the high word, so this checks the client point 5,7
  // worked out above.
  EXPECT_EQ(Of(WM_LBUTTONDOWN)[0].lParam, MAKELPARAM(5, 7));
  // Activation lands on the top-level window, not on the child that was clicked.
  EXPECT_EQ(GetActiveWindow(), top);
}

TEST_F(Input, CaptureTakenOnButtonDownGetsTheReleaseOutside) {
  HWND top = Top(0, 0, 300, 300);
  HWND button = Child(top, 1, 10, 10, 50, 50);
  Child(top, 2, 100, 100, 50, 50);
  On(button, WM_LBUTTONDOWN, [](HWND h, UINT, WPARAM, LPARAM) -> LRESULT {
    SetCapture(h);
    return 0;
  });
  Watch({WM_LBUTTONUP});
  InjectMouseButton(MouseButton::Left, true, 20, 20);
  // 120,120 lies over the second child, which spans 100 to 150. Capture still routes the release
  // to button, with client point 110,110, which is 120 minus button's origin of 10.
  InjectMouseButton(MouseButton::Left, false, 120, 120);  // routed after the press was handled
  Pump();
  ASSERT_EQ(Of(WM_LBUTTONUP).size(), 1u);
  EXPECT_EQ(Of(WM_LBUTTONUP)[0].hwnd, button);
  EXPECT_EQ(Of(WM_LBUTTONUP)[0].lParam, MAKELPARAM(110, 110));
  // Releasing capture keeps it from outliving this test.
  ReleaseCapture();
}

TEST_F(Input, CaptionDragMovesTheTopLevelWindow) {
  HWND top = Top(100, 100, 200, 100);
  // Turning every client hit into HTCAPTION makes a press anywhere in the client start a window
  // move.
  On(top, WM_NCHITTEST, [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    const LRESULT r = DefWindowProcA(h, m, w, l);
    return r == HTCLIENT ? HTCAPTION : r;
  });
  InjectMouseButton(MouseButton::Left, true, 110, 110);
  // The press is dispatched, so the drag is under way before the moves are injected.
  Pump();
  InjectMouseMove(140, 125);
  InjectMouseMove(160, 130);
  InjectMouseButton(MouseButton::Left, false, 160, 130);
  Pump();
  RECT r;
  GetWindowRect(top, &r);
  // The pointer travelled from 110,110 to 160,130, a shift of 50,20, so the window moves from
  // 100,100 to 150,120.
  EXPECT_EQ(r.left, 150);
  EXPECT_EQ(r.top, 120);
  // A move after the release must leave the window where it is.
  InjectMouseMove(200, 200);  // the drag ended with the release
  Pump();
  GetWindowRect(top, &r);
  EXPECT_EQ(r.left, 150);
}

TEST_F(Input, CaptureRoutesMovesOutsideTheWindow) {
  HWND top = Top(0, 0, 300, 300);
  HWND a = Child(top, 1, 0, 0, 50, 50), b = Child(top, 2, 100, 100, 50, 50);
  Watch({WM_MOUSEMOVE, WM_CAPTURECHANGED});
  // Child a sits at 0,0, so its client coordinates equal screen coordinates. That is why the
  // expected lParams below repeat the injected points.
  SetCapture(a);
  // 120,130 is over b, but the capture sends the move to a.
  InjectMouseMove(120, 130);
  InjectMouseMove(500, 500);  // outside every window
  Pump();
  ASSERT_EQ(Of(WM_MOUSEMOVE).size(), 2u);
  EXPECT_EQ(Of(WM_MOUSEMOVE)[0].hwnd, a);
  EXPECT_EQ(Of(WM_MOUSEMOVE)[0].lParam, MAKELPARAM(120, 130));
  EXPECT_EQ(Of(WM_MOUSEMOVE)[1].lParam, MAKELPARAM(500, 500));
  ReleaseCapture();
  // ReleaseCapture tells the old capture window with exactly one WM_CAPTURECHANGED.
  EXPECT_EQ(Of(WM_CAPTURECHANGED).size(), 1u);
  InjectMouseMove(120, 130);
  Pump();
  // With capture gone, hit testing applies again and the same point reaches b.
  EXPECT_EQ(Of(WM_MOUSEMOVE).back().hwnd, b);
}

TEST_F(Input, LeavingATrackedChildGivesOneMouseLeave) {
  HWND top = Top(0, 0, 300, 300);
  HWND child = Child(top, 1, 10, 10, 50, 50);
  // Leave tracking is re-armed on every move inside the child, so only a real exit can end it.
  On(child, WM_MOUSEMOVE, [](HWND h, UINT, WPARAM, LPARAM) -> LRESULT {
    TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE, h, 0};
    TrackMouseEvent(&t);
    return 0;
  });
  Watch({WM_MOUSELEAVE});
  InjectMouseMove(20, 20);
  InjectMouseMove(25, 25);
  Pump();
  EXPECT_TRUE(Of(WM_MOUSELEAVE).empty());
  // The first move outside the child ends tracking with a leave. The later moves, one over top and
  // one off every window, must not add a second one.
  InjectMouseMove(200, 200);
  InjectMouseMove(210, 210);
  InjectMouseMove(900, 900);
  Pump();
  ASSERT_EQ(Of(WM_MOUSELEAVE).size(), 1u);
  EXPECT_EQ(Of(WM_MOUSELEAVE)[0].hwnd, child);
}

TEST_F(Input, HoverComesAfterTheHoverTimeOnTheManualClock) {
  // Installing a ManualClock through ScopedClock means hover timing advances only by
  // clock.Advance, not by wall time.
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  HWND top = Top(0, 0, 100, 100);
  TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_HOVER, top, 300};
  TrackMouseEvent(&t);
  Watch({WM_MOUSEHOVER});
  InjectMouseMove(10, 10);
  Pump();
  // 299 ms is one short of the 300 ms hover time given to TrackMouseEvent, so nothing may fire
  // yet.
  clock.Advance(299);
  Pump();
  EXPECT_TRUE(Of(WM_MOUSEHOVER).empty());
  clock.Advance(1);
  Pump();
  ASSERT_EQ(Of(WM_MOUSEHOVER).size(), 1u);
  // The hover point is reported in client coordinates; top is at 0,0, so they match the move.
  EXPECT_EQ(Of(WM_MOUSEHOVER)[0].lParam, MAKELPARAM(10, 10));
}

TEST_F(Input, DoubleClickNeedsTheClassStyleAndTheTime) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  HWND plain = Top(0, 0, 100, 100);
  // The second window uses a class other than plain's; the cases rely on that class allowing
  // double clicks and plain's not.
  HWND dbl = Top(200, 0, 100, 100, WS_POPUP | WS_VISIBLE, "UiTestDbl");
  struct Case {
    HWND hwnd;
    int x;
    uint64_t gap;
    int dx;
    bool expectDouble;
  } cases[] = {
      {dbl, 210, 100, 0, true},
      {dbl, 210, 501, 0, false},  // too slow
      {dbl, 210, 100, 5, false},  // moved too far
      {plain, 10, 100, 0, false},  // no CS_DBLCLKS
  };
  for (const Case& c : cases) {
    // A 5000 ms jump keeps the previous case's last click from pairing with this case's first
    // click.
    clock.Advance(5000);  // forget the previous click
    // Calling Watch again restarts the record, so each case counts only its own two clicks.
    Watch({WM_LBUTTONDOWN, WM_LBUTTONDBLCLK});
    Click(c.x, 10);
    clock.Advance(c.gap);
    Click(c.x + c.dx, 10);
    EXPECT_EQ(Of(WM_LBUTTONDBLCLK).size(), c.expectDouble ? 1u : 0u) << c.x << " gap " << c.gap;
    // A recognised double click replaces the second WM_LBUTTONDOWN, so a double click leaves one
    // down and a miss leaves two.
    EXPECT_EQ(Of(WM_LBUTTONDOWN).size(), c.expectDouble ? 1u : 2u);
  }
}

TEST_F(Input, FocusAndActivationOrder) {
  HWND first = Top(0, 0, 100, 100);
  HWND second = Top(200, 0, 100, 100);
  HWND edit = Child(second, 1, 0, 0, 10, 10);
  SetActiveWindow(first);
  Watch({WM_ACTIVATE, WM_NCACTIVATE, WM_SETFOCUS, WM_KILLFOCUS});
  // Focusing a child of the inactive window first moves activation from first to second. Focus
  // then moves from first to second and from second to edit, as the sequence shows.
  SetFocus(edit);
  EXPECT_EQ(Seq(), (std::vector<std::pair<HWND, UINT>>{{first, WM_NCACTIVATE},
                                                        {first, WM_ACTIVATE},
                                                        {second, WM_NCACTIVATE},
                                                        {second, WM_ACTIVATE},
                                                        {first, WM_KILLFOCUS},
                                                        {second, WM_SETFOCUS},
                                                        {second, WM_KILLFOCUS},
                                                        {edit, WM_SETFOCUS}}));
  EXPECT_EQ(GetFocus(), edit);
  // WM_SETFOCUS carries the window that lost focus in wParam; for edit that was second.
  EXPECT_EQ(Of(WM_SETFOCUS).back().wParam, WPARAM(second));
  // Activation comes back to the focused child.
  SetActiveWindow(first);
  SetActiveWindow(second);
  EXPECT_EQ(GetFocus(), edit);
  // A disabled window refuses the focus; disabling the focus window drops it.
  EnableWindow(edit, false);
  // Disabling the focused window drops focus entirely, and SetFocus on the disabled window is
  // refused with 0.
  EXPECT_EQ(GetFocus(), 0u);
  EXPECT_EQ(SetFocus(edit), 0u);
}

TEST_F(Input, KeysGoToTheFocusAndTranslateToGbkCharacters) {
  HWND top = Top(0, 0, 100, 100);
  SetFocus(top);
  Watch({WM_KEYDOWN, WM_KEYUP, WM_CHAR});
  // TranslateMessage runs on each message before dispatch so key downs generate WM_CHAR.
  auto pumpTranslated = [] {
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
  };
  InjectKey(VK_SHIFT, true);
  InjectKey('A', true);
  InjectKey('A', false);
  InjectKey(VK_SHIFT, false);
  InjectKey('B', true);
  InjectKey(VK_RETURN, true);
  // The third argument supplies the text the key delivers; the character check below expects it as
  // the two bytes 0xD6 and 0xD0, one WM_CHAR each.
  InjectKey(VK_SPACE, true, "\xE4\xB8\xAD");  // an input method typed one Chinese character
  pumpTranslated();
  std::vector<WPARAM> chars;
  for (const auto& s : Of(WM_CHAR)) chars.push_back(s.wParam);
  // Shift held gives 'A', the unshifted B gives 'b', and Return gives '\r'.
  EXPECT_EQ(chars, (std::vector<WPARAM>{'A', 'b', '\r', 0xD6, 0xD0}));
  // Index 0 is VK_SHIFT; the virtual key for A is 'A' whether or not Shift is down.
  EXPECT_EQ(Of(WM_KEYDOWN)[1].wParam, WPARAM('A'));
  // B was pressed but not released, so the high bit of its key state is set and the value is
  // negative.
  EXPECT_TRUE(GetKeyState('B') < 0);
  EXPECT_FALSE(GetKeyState(VK_SHIFT) < 0);
  InjectKey('B', false);
  pumpTranslated();
  EXPECT_FALSE(GetKeyState('B') < 0);
}

TEST_F(Input, WheelGoesToTheFocusAndUpToTheParent) {
  HWND top = Top(0, 0, 100, 100);
  HWND child = Child(top, 1, 0, 0, 50, 50);
  SetFocus(child);
  Watch({WM_MOUSEWHEEL});
  // 80,80 lies outside the 50x50 child, yet the wheel goes to the focus window, not to the window
  // under the pointer.
  InjectMouseWheel(-WHEEL_DELTA, 80, 80);
  Pump();
  ASSERT_EQ(Of(WM_MOUSEWHEEL).size(), 2u);  // the child's default handling passes it up
  EXPECT_EQ(Of(WM_MOUSEWHEEL)[0].hwnd, child);
  EXPECT_EQ(Of(WM_MOUSEWHEEL)[1].hwnd, top);
  // The high word of wParam is the signed delta; -WHEEL_DELTA reads back as -120.
  EXPECT_EQ(int16_t(Of(WM_MOUSEWHEEL)[0].wParam >> 16), -120);
}

}  // namespace
