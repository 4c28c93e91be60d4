// Under a real X server: our top-level windows as X11 windows, clicks and keys through XTest,
// shaped windows, and the pixels the server shows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "platform/ui/tests/demo_window.h"
#include "platform/ui/tests/ui_test_support.h"
#include "testing/private_xvfb.h"
#include "testing/wait_until.h"

// Xlib's macros (None, Bool, Status) come after every C++ header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace qv::win;
using qv::win::testing::Pump;
using qv::win::testing::UiTest;

namespace {

// A private X server for this program: on the shared one, windows of other tests running at
// the same time could take the clicks. It stops when the process exits; the X connection that
// then breaks ends the process with the tests' own result.
int ExitWithTheResult(Display*) { _exit(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1); }

void UsePrivateServer() {
  static qv::testing::PrivateXvfb* server = [] {
    auto* s = new qv::testing::PrivateXvfb(1280, 1024, 24);
    if (s->Running()) {
      setenv("DISPLAY", s->Name().c_str(), 1);
      XSetIOErrorHandler(ExitWithTheResult);
    }
    std::atexit([] { delete server; });
    return s;
  }();
}

class X11 : public UiTest {
 protected:
  void SetUp() override {
    UsePrivateServer();
    UiTest::SetUp();
    if (!std::getenv("DISPLAY") || !(display_ = XOpenDisplay(nullptr))) GTEST_SKIP() << "no X display";
    SetHeadlessWindows(false);
    int w = DisplayWidth(display_, DefaultScreen(display_)), h = DisplayHeight(display_, DefaultScreen(display_));
    SetVirtualScreenSize(w, h);
  }
  void TearDown() override {
    UiTest::TearDown();
    SetHeadlessWindows(true);
    if (display_) XCloseDisplay(display_);
  }
  // Pumps this thread's messages until pred holds (real time, generous for loaded machines).
  template <typename Pred>
  bool PumpUntil(Pred pred, int ms = 10000) {
    return qv::testing::WaitUntil([&] {
      PumpPendingMessages();
      return pred();
    }, ms);
  }
  void Click(int x, int y) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, 0);
    XTestFakeButtonEvent(display_, 1, True, 0);
    XTestFakeButtonEvent(display_, 1, False, 0);
    XSync(display_, False);
  }
  // Raises the window and waits until the server shows it (mapped and viewable).
  bool Shown(HWND hwnd) {
    const Window xid = Window(GetWindowXid(hwnd));
    if (!xid) return false;
    XRaiseWindow(display_, xid);
    XSync(display_, False);
    return PumpUntil([&] {
      XWindowAttributes a{};
      return XGetWindowAttributes(display_, xid, &a) && a.map_state == IsViewable;
    });
  }
  Display* display_ = nullptr;
};

TEST_F(X11, ClickReachesTheClientPoint) {
  HWND top = Top(300, 200, 200, 150);
  HWND child = Child(top, 1, 20, 30, 100, 80);
  ASSERT_NE(GetWindowXid(top), 0u);
  ASSERT_TRUE(Shown(top));
  Watch({WM_LBUTTONDOWN});
  Click(300 + 20 + 7, 200 + 30 + 9);
  ASSERT_TRUE(PumpUntil([&] { return !Of(WM_LBUTTONDOWN).empty(); }));
  EXPECT_EQ(Of(WM_LBUTTONDOWN)[0].hwnd, child);
  EXPECT_EQ(Of(WM_LBUTTONDOWN)[0].lParam, MAKELPARAM(7, 9));
}

TEST_F(X11, KeyArrivesAsItsVirtualKey) {
  HWND top = Top(320, 220, 120, 80);
  ASSERT_TRUE(Shown(top));
  SetFocus(top);
  XSetInputFocus(display_, Window(GetWindowXid(top)), RevertToParent, CurrentTime);
  XTestFakeMotionEvent(display_, DefaultScreen(display_), 340, 240, 0);
  Watch({WM_KEYDOWN, WM_KEYUP});
  const KeyCode a = XKeysymToKeycode(display_, XK_a), f5 = XKeysymToKeycode(display_, XK_F5);
  for (KeyCode k : {a, f5}) {
    XTestFakeKeyEvent(display_, k, True, 0);
    XTestFakeKeyEvent(display_, k, False, 0);
  }
  XSync(display_, False);
  ASSERT_TRUE(PumpUntil([&] { return Of(WM_KEYUP).size() >= 2; }));
  ASSERT_EQ(Of(WM_KEYDOWN).size(), 2u);
  EXPECT_EQ(Of(WM_KEYDOWN)[0].wParam, WPARAM('A'));
  EXPECT_EQ(Of(WM_KEYDOWN)[1].wParam, WPARAM(VK_F1 + 4));
}

TEST_F(X11, ShapedPopupTakesNoClickOutsideItsRegion) {
  HWND below = Top(300, 200, 200, 200);
  HWND popup = Top(300, 200, 200, 200);
  SetWindowRgn(popup, CreateEllipticRgn(0, 0, 200, 200), true);
  ASSERT_TRUE(Shown(below));
  ASSERT_TRUE(Shown(popup));
  Watch({WM_LBUTTONDOWN});
  Click(303, 203);  // the corner, outside the ellipse
  ASSERT_TRUE(PumpUntil([&] { return !Of(WM_LBUTTONDOWN).empty(); }));
  EXPECT_EQ(Of(WM_LBUTTONDOWN)[0].hwnd, below);
  Click(400, 300);  // the centre
  ASSERT_TRUE(PumpUntil([&] { return Of(WM_LBUTTONDOWN).size() >= 2; }));
  EXPECT_EQ(Of(WM_LBUTTONDOWN)[1].hwnd, popup);
}

TEST_F(X11, TopLevelOfAHostWindowIsItsX11Child) {
  XSetWindowAttributes a{};
  a.override_redirect = True;
  const Window hostXid = XCreateWindow(display_, DefaultRootWindow(display_), 50, 60, 300, 200, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect, &a);
  XMapWindow(display_, hostXid);
  XSync(display_, False);
  HWND host = AttachX11Window(hostXid);
  ASSERT_NE(host, 0u);
  HWND inside = CreateWindowExA(0, "UiTestClass", "", WS_POPUP | WS_VISIBLE, 10, 20, 100, 50, host, nullptr,
                                module(), nullptr);
  ASSERT_NE(inside, 0u);
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(display_, Window(GetWindowXid(inside)), &root, &parent, &children, &count));
  if (children) XFree(children);
  EXPECT_EQ(parent, hostXid);
  RECT r;
  GetWindowRect(inside, &r);  // screen place: the host's origin plus ours
  EXPECT_EQ(r.left, 60);
  EXPECT_EQ(r.top, 80);
  DestroyWindow(inside);
  DestroyWindow(host);
  XDestroyWindow(display_, hostXid);
  XSync(display_, False);
}

TEST_F(X11, ServerShowsWhatTheHeadlessWindowDraws) {
  SetHeadlessWindows(true);
  HWND headless = qv::win::testing::MakeDemoWindow(0, 0);
  made_.push_back(headless);
  Pump();
  std::vector<uint32_t> expected;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadWindowPixels(headless, &expected, &w, &h));
  SetHeadlessWindows(false);
  HWND real = qv::win::testing::MakeDemoWindow(350, 250);
  made_.push_back(real);
  ASSERT_TRUE(Shown(real));
  const Window xid = Window(GetWindowXid(real));
  // Compare what the server holds (read back from the X11 window) within a small tolerance.
  int mismatched = 0;
  std::vector<uint32_t> shown(expected.size());
  const bool same = PumpUntil([&] {
    XRaiseWindow(display_, xid);
    XImage* image = XGetImage(display_, xid, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return false;
    mismatched = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t a = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF, b = expected[size_t(y) * w + x];
        shown[size_t(y) * w + x] = a;
        for (int s = 0; s < 24; s += 8)
          if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 2) {
            ++mismatched;
            break;
          }
      }
    XDestroyImage(image);
    return mismatched <= w * h / 200;
  });
  const std::string path = ::testing::TempDir() + "ui_x11_demo_window.png";
  WritePng(path.c_str(), shown, w, h);
  EXPECT_TRUE(same) << mismatched << " pixels differ; the server's picture is in " << path;
}

}  // namespace
