// The X11 back end against a private X server of a known size: nothing else draws there.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <thread>

#include "outside/display/display.h"
#include "testing/private_xvfb.h"
#include "testing/x11/x11_test_window.h"

namespace qv::display {
namespace {

using qv::testing::PrivateXvfb;
using qv::testing::X11TestWindow;

// Starts a private 1366 x 768 X server at depth 24 for each test and skips the test when it cannot
// start. display_ is opened with the shared-memory path.
class X11DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<PrivateXvfb>(1366, 768, 24);
    if (!xvfb_->Running()) GTEST_SKIP() << "Xvfb could not be started";
    display_ = Open();
    ASSERT_TRUE(display_);
  }
  // shm chooses between the two grab paths the tests compare.
  std::unique_ptr<IDisplay> Open(bool shm = true) { return OpenX11Display({xvfb_->Name().c_str(), shm}); }
  X11TestWindow::Options Opts(uint32_t fill = 0, bool framed = false) {
    X11TestWindow::Options o;
    o.display = xvfb_->Name().c_str();
    o.fill = fill;
    o.framed = framed;
    return o;
  }
  // Reads a pixel from a full-screen 32-bit frame whose pitch is 1366 x 4 bytes.
  uint32_t PixelAt(const std::vector<uint8_t>& frame, int x, int y) {
    uint32_t v;
    std::memcpy(&v, frame.data() + (size_t(y) * 1366 + size_t(x)) * 4, 4);
    return v;
  }

  std::unique_ptr<PrivateXvfb> xvfb_;
  std::unique_ptr<IDisplay> display_;
};

TEST_F(X11DisplayTest, FormatIsThePrimaryDisplayInBGRX) {
  const DisplayFormat f = display_->Format();
  EXPECT_EQ(f.width, 1366);
  EXPECT_EQ(f.height, 768);
  EXPECT_EQ(f.originX, 0);
  // A depth-24 server is delivered at 32 bits per pixel.
  EXPECT_EQ(f.bitsPerPixel, 32);
  EXPECT_EQ(f.redMask, 0xFF0000u);
  EXPECT_EQ(f.greenMask, 0xFF00u);
  EXPECT_EQ(f.blueMask, 0xFFu);
  EXPECT_TRUE(f.trueColour);
}

TEST_F(X11DisplayTest, GrabsShowWindowColoursAtTheirPlaceThroughBothPaths) {
  X11TestWindow blue(100, 50, 40, 30, Opts(0x0000FF));
  X11TestWindow red(300, 400, 20, 10, Opts(0xFF0000));
  // Placed at (1346, 758) with size 20 x 10, it reaches the display's last pixel at (1365, 767).
  X11TestWindow green(1346, 758, 20, 10, Opts(0x00FF00));  // at the bottom-right corner
  ASSERT_TRUE(blue.Valid() && red.Valid() && green.Valid());
  blue.Fill(0x0000FF);
  red.Fill(0xFF0000);
  green.Fill(0x00FF00);
  // Both grab paths must give the same pixels.
  for (bool shm : {true, false}) {
    auto display = Open(shm);
    std::vector<uint8_t> frame(size_t(1366) * 768 * 4, 0xAA);
    ASSERT_TRUE(display->Grab({0, 0, 1366, 768}, frame.data(), 1366 * 4, 1366, 768));
    // (100, 50) is the blue window's top-left and (139, 79) its bottom-right pixel, since 100 + 40
    // - 1 = 139; x = 140 is just past it.
    EXPECT_EQ(PixelAt(frame, 100, 50) & 0xFFFFFF, 0x0000FFu) << shm;  // blue stays blue
    EXPECT_EQ(PixelAt(frame, 139, 79) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(PixelAt(frame, 140, 79) & 0xFFFFFF, 0u);
    // The first byte of a blue pixel is 0xFF, which shows the B, G, R, X byte order.
    EXPECT_EQ(frame[(size_t(50) * 1366 + 100) * 4], 0xFF);  // byte order B, G, R, X
    EXPECT_EQ(PixelAt(frame, 310, 405) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(PixelAt(frame, 1365, 767) & 0xFFFFFF, 0x00FF00u);
    // A part grabbed into its place in a smaller buffer, clipped to the buffer.
    std::vector<uint8_t> part(size_t(120) * 60 * 4 + 4, 0xAA);
    // The grab {90, 40, 200, 100} is clipped to the 120 x 60 buffer at screen coordinates, leaving
    // columns 90 to 119 and rows 40 to 59. (110, 55) lies in the blue window; four spare bytes
    // guard the end.
    ASSERT_TRUE(display->Grab({90, 40, 200, 100}, part.data(), 120 * 4, 120, 60));
    uint32_t v;
    std::memcpy(&v, part.data() + (size_t(55) * 120 + 110) * 4, 4);
    EXPECT_EQ(v & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(part.back(), 0xAA);
    // (10, 10) lies outside the grabbed rectangle, so it keeps the 0xAA prefill.
    std::memcpy(&v, part.data() + (size_t(10) * 120 + 10) * 4, 4);
    EXPECT_EQ(v, 0xAAAAAAAAu);  // outside the grabbed rectangle
    // Outside the display nothing is read.
    EXPECT_FALSE(display->Grab({1366, 0, 1400, 10}, frame.data(), 1366 * 4, 1366, 768));
  }
}

TEST_F(X11DisplayTest, DrawingGivesDrawnNoticesCoveringItInScreenCoordinates) {
  X11TestWindow w(200, 150, 64, 32, Opts());
  ASSERT_TRUE(w.Valid());
  ASSERT_TRUE(display_->StartNotices());
  std::vector<Notice> drop;
  display_->WaitNotices(&drop, 100);  // the window's own mapping
  w.FillRect(0, 0, 64, 32, 0x123456);
  // Every pixel of the window covered by some notice, and no notice far outside it.
  std::vector<bool> covered(64 * 32, false);
  // The grid covers the 64 x 32 window, indexed from its corner at (200, 150).
  auto allCovered = [&] { return std::find(covered.begin(), covered.end(), false) == covered.end(); };
  bool outside = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Notices can come in several batches, so the loop runs until every pixel is covered or 20 s
  // have passed.
  while (!allCovered() && std::chrono::steady_clock::now() < deadline) {
    std::vector<Notice> got;
    ASSERT_TRUE(display_->WaitNotices(&got, 200));
    for (const auto& n : got) {
      if (n.kind != Notice::kDrawn) continue;
      // Allows 10 pixels of slack around the window's 200..264 by 150..182 area.
      outside |= n.rect.left < 190 || n.rect.top < 140 || n.rect.right > 274 || n.rect.bottom > 192;
      // Each notice is clipped to the window before its pixels are marked.
      for (int y = std::max(n.rect.top, 150); y < std::min(n.rect.bottom, 182); ++y)
        for (int x = std::max(n.rect.left, 200); x < std::min(n.rect.right, 264); ++x)
          covered[size_t(y - 150) * 64 + size_t(x - 200)] = true;
    }
  }
  EXPECT_TRUE(allCovered());
  EXPECT_FALSE(outside);
}

TEST_F(X11DisplayTest, WindowListIsTopFirstWithProcessIdsFlagsAndShapes) {
  X11TestWindow a(10, 10, 100, 100, Opts());
  X11TestWindow b(50, 50, 100, 80, Opts());
  X11TestWindow c(400, 300, 60, 40, Opts());
  ASSERT_TRUE(a.Valid() && b.Valid() && c.Valid());
  a.SetPid(1111);
  a.SetAtoms("_NET_WM_STATE", {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_ABOVE"});
  b.SetPid(2222);
  b.SetAtoms("_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_UTILITY"});
  b.SetProperty32("WM_TRANSIENT_FOR", "WINDOW", {a.Id()});
  c.SetPid(3333);
  c.SetAtoms("_NET_WM_STATE", {"_NET_WM_STATE_MAXIMIZED_VERT"});  // one direction only: not maximised
  c.SetShape({{0, 0, 60, 10}, {20, 10, 40, 40}});
  const auto list = display_->TopLevelWindows(true);
  ASSERT_EQ(list.size(), 3u);
  // The last window created is on top, and the list is top first: c, b, a.
  EXPECT_EQ(list[0].id, c.TopLevel());
  EXPECT_EQ(list[1].id, b.TopLevel());
  EXPECT_EQ(list[2].id, a.TopLevel());
  EXPECT_EQ(list[2].processId, 1111u);
  // Maximised in both directions and ABOVE together give maximized and topMost.
  EXPECT_TRUE(list[2].maximized && list[2].topMost && !list[2].tool);
  EXPECT_EQ(list[1].processId, 2222u);
  EXPECT_TRUE(list[1].tool && !list[1].maximized);
  // WM_TRANSIENT_FOR names a, so b's owner is a's top-level.
  EXPECT_EQ(list[1].owner, a.TopLevel());
  EXPECT_EQ(list[0].processId, 3333u);
  EXPECT_FALSE(list[0].maximized);
  EXPECT_EQ(list[0].rect.left, 400);
  // 300 + 40.
  EXPECT_EQ(list[0].rect.bottom, 340);
  EXPECT_TRUE(list[0].visible);
  ASSERT_EQ(list[0].shape.size(), 2u);
  EXPECT_EQ(list[0].shape[1].left, 20);
  EXPECT_EQ(list[0].shape[1].bottom, 40);
  EXPECT_TRUE(list[1].shape.empty());  // a plain rectangle
  // The shape decides which window a point belongs to.
  EXPECT_EQ(display_->WindowAt({405, 305}), c.TopLevel());
  // (405, 335) is inside c's rectangle but at local (5, 35), which neither shape rectangle covers.
  // No other window lies there, so the answer is 0.
  EXPECT_EQ(display_->WindowAt({405, 335}), 0u);
  // (60, 60) lies in both a and b, and b is above a.
  EXPECT_EQ(display_->WindowAt({60, 60}), b.TopLevel());
}

TEST_F(X11DisplayTest, FramedClientIsListedWithTheFrameRectangleAndTheClientPid) {
  X11TestWindow framed(100, 100, 200, 150, Opts(0, true));
  ASSERT_TRUE(framed.Valid());
  framed.SetPid(4242);
  framed.SetAtoms("_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_TOOLBAR"});
  const auto list = display_->TopLevelWindows();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, framed.TopLevel());
  // The listed top-level is the frame, not the client window.
  EXPECT_NE(list[0].id, framed.Id());
  // The process id is still the one set on the client.
  EXPECT_EQ(list[0].processId, 4242u);
  EXPECT_TRUE(list[0].tool);
  EXPECT_EQ(list[0].rect.left, 100);
  EXPECT_EQ(list[0].rect.top, 100);
  EXPECT_EQ(list[0].rect.right, 310);   // frame borders of 5
  EXPECT_EQ(list[0].rect.bottom, 275);  // title 20, border 5
  WindowInfo info;
  ASSERT_TRUE(display_->GetWindowInfo(framed.TopLevel(), &info));
  EXPECT_EQ(info.processId, 4242u);
  // An id that names no window gives false.
  EXPECT_FALSE(display_->GetWindowInfo(0x7FFFFFF0, &info));
}

TEST_F(X11DisplayTest, ForegroundFollowsTheActiveWindowProperty) {
  X11TestWindow one(10, 10, 50, 50, Opts());
  X11TestWindow two(100, 10, 50, 50, Opts(0, true));
  ASSERT_TRUE(one.Valid() && two.Valid());
  // Sets _NET_ACTIVE_WINDOW on the root through the helper's connection. XSync makes sure the
  // server has the change before display_ reads it.
  auto setActive = [&](unsigned long w) {
    Display* d = one.Connection();
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    XChangeProperty(d, DefaultRootWindow(d), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&w), 1);
    XSync(d, False);
  };
  setActive(one.Id());
  EXPECT_EQ(display_->ForegroundWindow(), one.TopLevel());
  setActive(two.Id());  // the client: its frame is the top-level
  EXPECT_EQ(display_->ForegroundWindow(), two.TopLevel());
  // Without the property: the focus window's top-level.
  Display* d = one.Connection();
  // With the property gone, ForegroundWindow falls back to the input focus.
  XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
  XSetInputFocus(d, one.Id(), RevertToParent, CurrentTime);
  XSync(d, False);
  EXPECT_EQ(display_->ForegroundWindow(), one.TopLevel());
}

TEST_F(X11DisplayTest, PointerGivesPositionCursorImageWithHotspotAndShapeNotices) {
  X11TestWindow helper(0, 0, 1, 1, Opts());
  ASSERT_TRUE(helper.Valid());
  Display* d = helper.Connection();
  const Window root = DefaultRootWindow(d);
  ASSERT_TRUE(display_->StartNotices());
  // A 16 x 16 cursor with its hotspot at (3, 5) on the root window.
  const Pixmap bits = XCreatePixmap(d, root, 16, 16, 1);
  // A 1-bit pixmap of all ones is both source and mask, so the cursor is fully opaque white:
  // argb[0] is 0xFFFFFFFF.
  GC gc = XCreateGC(d, bits, 0, nullptr);
  XSetForeground(d, gc, 1);
  XFillRectangle(d, bits, gc, 0, 0, 16, 16);
  XColor fg{}, bg{};
  fg.red = fg.green = fg.blue = 0xFFFF;
  const Cursor cursor = XCreatePixmapCursor(d, bits, bits, &fg, &bg, 3, 5);
  XDefineCursor(d, root, cursor);
  // Moves the pointer to (700, 500) on the root.
  XWarpPointer(d, None, root, 0, 0, 0, 0, 700, 500);
  XSync(d, False);
  POINT p{};
  ASSERT_TRUE(display_->CursorPosition(&p));
  EXPECT_EQ(p.x, 700);
  EXPECT_EQ(p.y, 500);
  CursorImage image;
  ASSERT_TRUE(display_->GetCursorImage(&image));
  EXPECT_EQ(image.width, 16);
  EXPECT_EQ(image.height, 16);
  EXPECT_EQ(image.hotX, 3);
  EXPECT_EQ(image.hotY, 5);
  // 16 x 16 = 256 ARGB values.
  EXPECT_EQ(image.argb.size(), 256u);
  EXPECT_EQ(image.argb[0], 0xFFFFFFFFu);
  EXPECT_NE(image.id, 0u);
  EXPECT_EQ(display_->CurrentCursor(), image.id);
  std::vector<Notice> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool sawCursor = false;
  // The kCursor notice for this id may come after other notices, so batches are read for up to 20
  // s.
  while (!sawCursor && std::chrono::steady_clock::now() < deadline) {
    got.clear();
    display_->WaitNotices(&got, 200);
    for (const auto& n : got) sawCursor |= n.kind == Notice::kCursor && n.cursor == image.id;
  }
  EXPECT_TRUE(sawCursor);
  XFreeCursor(d, cursor);
  XFreeGC(d, gc);
  XFreePixmap(d, bits);
}

TEST_F(X11DisplayTest, MalformedProcessIdsReadAsZero) {
  X11TestWindow w(10, 10, 20, 20, Opts());
  ASSERT_TRUE(w.Valid());
  const uint16_t shortPid[1] = {77};
  const unsigned long twoPids[2] = {77, 78};
  // Each case replaces _NET_WM_PID with a wrong format, type or item count, and each must read as
  // 0. The well-formed value set afterwards shows the property is read at all.
  struct Case {
    const char* name;
    std::function<void()> set;
  } cases[] = {
      {"text", [&] { w.SetPropertyRaw("_NET_WM_PID", "STRING", 8, "77", 2); }},
      {"16-bit", [&] { w.SetPropertyRaw("_NET_WM_PID", "CARDINAL", 16, shortPid, 1); }},
      {"two items", [&] { w.SetPropertyRaw("_NET_WM_PID", "CARDINAL", 32, twoPids, 2); }},
      {"no items", [&] { w.SetPropertyRaw("_NET_WM_PID", "CARDINAL", 32, twoPids, 0); }},
      {"wrong type", [&] { w.SetPropertyRaw("_NET_WM_PID", "WINDOW", 32, twoPids, 1); }},
  };
  for (const auto& c : cases) {
    c.set();
    const auto list = display_->TopLevelWindows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].processId, 0u) << c.name;
  }
  w.SetPid(77);
  // A well-formed 32-bit CARDINAL of one item is read as it is.
  EXPECT_EQ(display_->TopLevelWindows()[0].processId, 77u);
}

TEST_F(X11DisplayTest, ScreenSaverCanBeSuspendedAndReleased) {
  EXPECT_TRUE(display_->SuspendScreenSaver(true));
  EXPECT_TRUE(display_->SuspendScreenSaver(false));
}

TEST_F(X11DisplayTest, WakeEndsAWaitFromAnotherThread) {
  ASSERT_TRUE(display_->StartNotices());
  std::vector<Notice> got;
  // Clears notices already queued, so the next wait has nothing to return early.
  display_->WaitNotices(&got, 100);
  std::thread waker([&] {
    // The 50 ms delay makes it likely the wait is already under way when the wake comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    display_->WakeNotices();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(display_->WaitNotices(&got, 60000));
  waker.join();
  // Far below the 60 s timeout, so the wake ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

// A depth-16 server keeps its 5-6-5 values at 2 bytes each, little-endian.
TEST(X11Display16, Depth16ReportsFiveSixFiveMasksAndGrabsThem) {
  PrivateXvfb xvfb(320, 240, 16);
  if (!xvfb.Running()) GTEST_SKIP() << "Xvfb could not be started";
  auto display = OpenX11Display({xvfb.Name().c_str(), true});
  ASSERT_TRUE(display);
  const DisplayFormat f = display->Format();
  EXPECT_EQ(f.bitsPerPixel, 16);
  EXPECT_EQ(f.redMask, 0xF800u);
  EXPECT_EQ(f.greenMask, 0x7E0u);
  EXPECT_EQ(f.blueMask, 0x1Fu);
  X11TestWindow::Options o;
  o.display = xvfb.Name().c_str();
  X11TestWindow w(10, 10, 8, 8, o);
  ASSERT_TRUE(w.Valid());
  w.Fill(0xF800);  // red
  // 320 pixels x 2 bytes gives the pitch of 640.
  std::vector<uint8_t> frame(size_t(320) * 240 * 2);
  ASSERT_TRUE(display->Grab({0, 0, 320, 240}, frame.data(), 640, 320, 240));
  // (12, 12) is inside the 8 x 8 window at (10, 10); red 0xF800 is stored as the bytes 00 F8.
  EXPECT_EQ(frame[(12 * 320 + 12) * 2], 0x00);
  EXPECT_EQ(frame[(12 * 320 + 12) * 2 + 1], 0xF8);
}

}  // namespace
}  // namespace qv::display
