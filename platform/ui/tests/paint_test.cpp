/*
 * Checks painting and drawing in the window layer: how invalidations merge and in what order
 * parents and children paint, class-brush erasing and sibling clipping, scrolling, drawing through
 * DCs from other threads or after destruction, and the queue's pollable descriptor. It also covers
 * a PNG round trip of a demo window and drawing from another thread while the tree is reshaped.
 * Paint extends UiTest with PixelOf, which reads the composed client pixels, so tests check what
 * reaches the screen rather than which messages ran.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>

#include <thread>

#include "platform/os/clock.h"
#include "platform/ui/tests/demo_window.h"
#include "platform/ui/tests/ui_test_support.h"

using namespace qv::win;
using qv::win::testing::Pump;
using qv::win::testing::UiTest;

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255);

class Paint : public UiTest {
 protected:
  // Pixel of a window's client area, as 0x00RRGGBB.
  static uint32_t PixelOf(HWND hwnd, int x, int y) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    // 0xFFFFFFFF is returned when the read fails or the point lies past the right or bottom edge;
    // it can never equal a 0x00RRGGBB pixel.
    if (!ReadWindowPixels(hwnd, &px, &w, &h) || x >= w || y >= h) return 0xFFFFFFFF;
    // Rows are stored one after another, so in a 60-wide client the pixel 5,5 is at index
    // 5*60+5=305.
    return px[size_t(y) * w + x];
  }
};

TEST_F(Paint, TwoInvalidationsGiveOnePaint) {
  HWND top = Top(0, 0, 100, 100);
  // This flushes the paint left over from creation, so only the invalidations below are counted.
  Pump();
  Watch({WM_PAINT, WM_ERASEBKGND});
  InvalidateRect(top, nullptr, true);
  RECT part{10, 10, 20, 20};
  InvalidateRect(top, &part, false);
  // A paint is pending, yet the posted message must be retrieved first.
  PostMessage(top, WM_USER, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER);  // posted messages come before paint
  Pump();
  // Both invalidations merge into one update region, giving one WM_PAINT. Only the first asked for
  // erasing, and that yields one WM_ERASEBKGND.
  EXPECT_EQ(Of(WM_PAINT).size(), 1u);
  EXPECT_EQ(Of(WM_ERASEBKGND).size(), 1u);
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_NOREMOVE));  // validated
}

TEST_F(Paint, ParentPaintsBeforeTheChildrenItOverlaps) {
  HWND top = Top(0, 0, 100, 100);
  HWND child = Child(top, 1, 10, 10, 30, 30);
  HWND aside = Child(top, 2, 60, 60, 30, 30);
  Pump();
  Watch({WM_PAINT});
  // The child covers 10 to 40, inside the parent's 0 to 50 rectangle; aside, at 60 to 90, lies
  // outside it and must not paint.
  InvalidateRect(child, nullptr, true);  // the child first...
  RECT r{0, 0, 50, 50};
  InvalidateRect(top, &r, true);  // ...then the parent over it
  Pump();
  EXPECT_EQ(Seq(), (std::vector<std::pair<HWND, UINT>>{{top, WM_PAINT}, {child, WM_PAINT}}));
  (void)aside;
  // With WS_CLIPCHILDREN the parent's invalidation leaves the children alone.
  SetWindowLongPtrA(top, GWL_STYLE, GetWindowLongPtrA(top, GWL_STYLE) | WS_CLIPCHILDREN);
  Watch({WM_PAINT});
  InvalidateRect(top, &r, true);
  Pump();
  EXPECT_EQ(Seq(), (std::vector<std::pair<HWND, UINT>>{{top, WM_PAINT}}));
}

TEST_F(Paint, EraseUsesTheClassBrushAndChildrenClipSiblings) {
  Register("UiTestRed", 0, CreateSolidBrush(kRed));
  Register("UiTestBlue", 0, CreateSolidBrush(kBlue));
  // Top is 60x40 and red. Low covers x 0 to 30 in blue; high covers x 20 to 50 in red and, created
  // later, sits above low.
  HWND top = Top(0, 0, 60, 40, WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, "UiTestRed");
  HWND low = Child(top, 1, 0, 0, 30, 30, WS_VISIBLE | WS_CLIPSIBLINGS, "UiTestBlue");
  HWND high = Child(top, 2, 20, 0, 30, 30, WS_VISIBLE | WS_CLIPSIBLINGS, "UiTestRed");
  Pump();
  // 55,35 is outside both children, so it shows top's own red brush.
  EXPECT_EQ(PixelOf(top, 55, 35), 0xFF0000u);
  EXPECT_EQ(PixelOf(top, 5, 5), 0x0000FFu);
  // 25,5 is inside both children; high is above, so its red shows.
  EXPECT_EQ(PixelOf(top, 25, 5), 0xFF0000u);  // the higher sibling covers the lower one
  // PutImage into the lower child stays out of the higher sibling's area.
  std::vector<uint32_t> green(30 * 30, 0x00FF00);
  // The stride is 30 pixels times 4 bytes, 120 bytes per row.
  ASSERT_TRUE(PutImage(low, 0, 0, 30, 30, green.data(), 30 * 4));
  EXPECT_EQ(PixelOf(top, 5, 5), 0x00FF00u);
  // The green image covered low entirely, yet the overlap still shows high's red, because
  // WS_CLIPSIBLINGS keeps low's drawing out of it.
  EXPECT_EQ(PixelOf(top, 25, 5), 0xFF0000u);
  EXPECT_EQ(PixelOf(low, 5, 5), 0x00FF00u);
  (void)high;
  UnregisterClassA("UiTestRed", module());
}

TEST_F(Paint, ScrollWindowExInvalidatesTheUncoveredStrip) {
  HWND top = Top(0, 0, 50, 40);
  Pump();
  HDC dc = GetDC(top);
  RECT row{0, 10, 50, 11};
  HBRUSH red = CreateSolidBrush(kRed);
  FillRect(dc, &row, red);
  ReleaseDC(top, dc);
  RECT update{};
  // Scrolling 5 pixels up in a 40-high client uncovers the strip from 35 to 40 across the full
  // 50-pixel width. One rectangle is a simple region, so the call returns SIMPLEREGION.
  EXPECT_EQ(ScrollWindowEx(top, 0, -5, nullptr, nullptr, nullptr, &update, SW_INVALIDATE), SIMPLEREGION);
  EXPECT_EQ(update.top, 35);
  EXPECT_EQ(update.bottom, 40);
  EXPECT_EQ(update.left, 0);
  EXPECT_EQ(update.right, 50);
  // The red row was drawn at y 10; after the scroll it sits at y 5.
  EXPECT_EQ(PixelOf(top, 3, 5), 0xFF0000u);  // the row moved up by 5
  RECT pending{};
  // SW_INVALIDATE puts the uncovered strip into the update region, so it is still pending.
  EXPECT_TRUE(GetUpdateRect(top, &pending, false));
  EXPECT_EQ(pending.top, 35);
  DeleteObject(red);
}

TEST_F(Paint, DrawingThroughGetDcFromAnotherThreadShows) {
  HWND top = Top(0, 0, 40, 40);
  HWND child = Child(top, 1, 10, 10, 20, 20);
  Pump();
  std::thread([child] {
    HDC dc = GetDC(child);
    HBRUSH blue = CreateSolidBrush(kBlue);
    RECT r{0, 0, 5, 5};
    FillRect(dc, &r, blue);
    ReleaseDC(child, dc);
    DeleteObject(blue);
  }).join();
  // The child starts at 10,10 in top, so the 5x5 fill lands at top's 10,10; 9,9 is just outside
  // the child and keeps its value of 0.
  EXPECT_EQ(PixelOf(top, 10, 10), 0x0000FFu);
  EXPECT_EQ(PixelOf(top, 9, 9), 0u);
  DestroyWindow(child);
  // A destroyed window hands out no DC.
  HDC stale = GetDC(child);
  EXPECT_EQ(stale, nullptr);
}

TEST_F(Paint, DcOfADestroyedWindowFails) {
  HWND top = Top(0, 0, 40, 40);
  HDC dc = GetDC(top);
  ASSERT_NE(dc, nullptr);
  DestroyWindow(top);
  RECT r{0, 0, 5, 5};
  // A DC taken before its window was destroyed stops drawing: FillRect returns 0 and GetPixel
  // returns CLR_INVALID.
  EXPECT_EQ(FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
  EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
  // ReleaseDC still returns 1 for that DC.
  EXPECT_EQ(ReleaseDC(top, dc), 1);
}

TEST_F(Paint, QueueDescriptorWakesPollForPostTimerAndInput) {
  // The queue's timer watcher thread lives on after the test and may still read this clock.
  static qv::os::ManualClock& clock = *new qv::os::ManualClock;
  qv::os::ScopedClock scoped(clock);
  HWND top = Top(0, 0, 40, 40);
  Pump();
  const int fd = GetQueueDescriptor();
  ASSERT_GE(fd, 0);
  // True only if the descriptor became readable within ms milliseconds.
  auto readable = [fd](int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
  };
  // Drains whatever is queued so the descriptor starts out quiet.
  PumpPendingMessages();
  EXPECT_FALSE(readable(0));
  PostMessage(top, WM_USER, 0, 0);
  // A single post must wake the descriptor; the 5000 ms timeout only bounds a failure.
  EXPECT_TRUE(readable(5000));
  // Exactly the one posted message is dispatched, after which the descriptor is quiet again.
  EXPECT_EQ(PumpPendingMessages(), 1);
  EXPECT_FALSE(readable(0));
  SetTimer(top, 7, 1000);
  PumpPendingMessages();
  // The timer is due only on the manual clock, so advancing by its 1000 ms period wakes the
  // descriptor with no real wait.
  clock.Advance(1000);
  EXPECT_TRUE(readable(5000));
  Watch({WM_TIMER, WM_MOUSEMOVE});
  PumpPendingMessages();
  EXPECT_EQ(Of(WM_TIMER).size(), 1u);
  // The timer is killed so it cannot fire again and add to the WM_TIMER count.
  KillTimer(top, 7);
  PumpPendingMessages();
  // Injected input wakes the descriptor too, the same way posts and timers do.
  InjectMouseMove(5, 5);
  EXPECT_TRUE(readable(5000));
  PumpPendingMessages();
  EXPECT_EQ(Of(WM_MOUSEMOVE).size(), 1u);
}

}  // namespace

namespace {

TEST_F(Paint, SnapshotOfADemoWindowRoundTripsThroughPng) {
  HWND top = qv::win::testing::MakeDemoWindow(0, 0);
  made_.push_back(top);
  Pump();
  std::vector<uint32_t> px, back;
  int w = 0, h = 0, bw = 0, bh = 0;
  ASSERT_TRUE(ReadWindowPixels(top, &px, &w, &h));
  const std::string path = ::testing::TempDir() + "ui_demo_window.png";
  ASSERT_TRUE(SaveWindowPng(top, path.c_str()));
  // The PNG is read back into a separate buffer so it can be compared pixel for pixel with the
  // live read.
  ASSERT_TRUE(ReadPng(path.c_str(), &back, &bw, &bh));
  EXPECT_EQ(bw, 250);
  EXPECT_EQ(bh, 160);
  EXPECT_EQ(back, px);
  // With the 250-pixel width checked above, row 120 column 10 sits at index 120*250+10=30010.
  EXPECT_EQ(px[size_t(120) * w + 10], 0x000000u);  // the first child's one-pixel border
  EXPECT_EQ(px[size_t(120) * w + 12], 0xFFFFFFu);
}

}  // namespace

namespace {

TEST_F(Paint, OtherThreadsDrawWhileTheOwnerReshapesTheTree) {
  HWND top = Top(0, 0, 200, 200);
  HWND target = Child(top, 1, 10, 10, 80, 80);
  Pump();
  // The atomic flag lets the painter thread see the stop request without a data race.
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    std::vector<uint32_t> picture(80 * 80, 0x123456);
    // The painter draws both through PutImage and through a DC. GetDC may return null while the
    // window is being reshaped, and the if skips those passes.
    while (!stop) {
      PutImage(target, 0, 0, 80, 80, picture.data(), 80 * 4);
      if (HDC dc = GetDC(target)) {
        RECT r{0, 0, 40, 40};
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
        ReleaseDC(target, dc);
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    // For example, i=73 moves target to 23,13 and sizes it 53x43. 73%3 is 1, so top keeps its size
    // on that pass.
    SetWindowPos(target, 0, i % 50, i % 30, 40 + i % 60, 40 + i % 70, SWP_NOZORDER);
    HWND extra = Child(top, 2, i % 100, 0, 30, 30);
    if (i % 3 == 0) SetWindowPos(top, 0, 0, 0, 150 + i % 100, 150 + i % 80, SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    // The extra child is created and destroyed every pass, so the tree keeps changing under the
    // painter.
    DestroyWindow(extra);
  }
  // The painter is stopped and joined before the final check, so it cannot outlive target or the
  // locals it captured.
  stop = true;
  painter.join();
  RECT r;
  // The pass condition is only that target is still a live window after the race.
  EXPECT_TRUE(GetWindowRect(target, &r));
}

}  // namespace
