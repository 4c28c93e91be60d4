/*
 * Checks the window tree's lifecycle and geometry: the order of creation and destruction messages,
 * creation refused in WM_CREATE, class registration per module, z-order, how a
 * WM_WINDOWPOSCHANGING handler can alter a move, coordinate mapping through borders and parents,
 * window text and longs, subclassing, stale handles and show/enable state. The tests build windows
 * through UiTest's Top and Child and assert against the recorder armed by Watch.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ui/tests/ui_test_support.h"

using namespace qv::win;
using qv::win::testing::Pump;
using qv::win::testing::UiTest;

namespace {

using Tree = UiTest;

TEST_F(Tree, CreationAndDestructionFollowTheWindowsOrder) {
  Watch({WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_PARENTNOTIFY, WM_DESTROY, WM_NCDESTROY});
  HWND top = Top(10, 10, 200, 100);
  HWND a = Child(top, 1, 0, 0, 50, 50);
  HWND b = Child(a, 2, 0, 0, 10, 10);
  // Each window gets NCCREATE, CREATE, SIZE and MOVE, and only then does its parent get
  // WM_PARENTNOTIFY.
  const std::vector<std::pair<HWND, UINT>> created{
      {top, WM_NCCREATE}, {top, WM_CREATE}, {top, WM_SIZE},         {top, WM_MOVE},
      {a, WM_NCCREATE},   {a, WM_CREATE},   {a, WM_SIZE},           {a, WM_MOVE},
      {top, WM_PARENTNOTIFY}, {b, WM_NCCREATE}, {b, WM_CREATE},     {b, WM_SIZE},
      {b, WM_MOVE},       {a, WM_PARENTNOTIFY}};
  EXPECT_EQ(Seq(), created);
  Watch({WM_DESTROY, WM_NCDESTROY});
  ASSERT_TRUE(DestroyWindow(top));
  // WM_DESTROY runs from the parent down, and WM_NCDESTROY from the deepest child back up.
  const std::vector<std::pair<HWND, UINT>> destroyed{{top, WM_DESTROY},   {a, WM_DESTROY},   {b, WM_DESTROY},
                                                     {b, WM_NCDESTROY},   {a, WM_NCDESTROY}, {top, WM_NCDESTROY}};
  EXPECT_EQ(Seq(), destroyed);
  for (HWND h : {top, a, b}) EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(GetParent(b), 0u);
}

TEST_F(Tree, CreateRefusedByWmCreateLeavesNoWindow) {
  // A null window here makes the handler apply while the top window is being created; returning -1
  // refuses creation.
  On(0, WM_CREATE, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return -1; });
  Watch({WM_DESTROY, WM_NCDESTROY});
  EXPECT_EQ(Top(0, 0, 10, 10), 0u);
  // A refused window still gets exactly one WM_NCDESTROY.
  EXPECT_EQ(Of(WM_NCDESTROY).size(), 1u);
  EXPECT_EQ(FindWindowA("UiTestClass", "top"), 0u);
}

TEST_F(Tree, ClassesAreRegisteredPerModule) {
  HINSTANCE other = reinterpret_cast<HINSTANCE>(uintptr_t(0x1234000));
  WNDCLASSA wc{};
  int otherCalls = 0;
  // The procedure captures otherCalls, so this layer's WNDPROC accepts capturing lambdas.
  wc.lpfnWndProc = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    ++otherCalls;
    return DefWindowProcA(h, m, w, l);
  };
  wc.hInstance = other;
  wc.lpszClassName = "UiTestClass";
  ASSERT_NE(RegisterClassA(&wc), 0);
  // Registering the same name twice in one module fails with 0.
  EXPECT_EQ(RegisterClassA(&wc), 0);  // twice in one module
  HWND mine = Top(0, 0, 10, 10);
  EXPECT_EQ(otherCalls, 0);
  // The lower-case name still finds the class, so class lookup ignores case; passing other selects
  // that module's registration.
  HWND theirs = CreateWindowExA(0, "uitestclass", "", WS_POPUP, 0, 0, 5, 5, 0, nullptr, other, nullptr);
  ASSERT_NE(theirs, 0u);
  EXPECT_GT(otherCalls, 0);
  EXPECT_NE(mine, theirs);
  DestroyWindow(theirs);
  EXPECT_TRUE(UnregisterClassA("UiTestClass", other));
  // An unregistered class name makes creation fail with 0.
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 5, 5, 0, nullptr, module(), nullptr), 0u);
}

TEST_F(Tree, ZOrderFollowsSetWindowPos) {
  HWND top = Top(0, 0, 100, 100);
  HWND a = Child(top, 1, 0, 0, 10, 10), b = Child(top, 2, 0, 0, 10, 10), c = Child(top, 3, 0, 0, 10, 10);
  // New children go on top.
  EXPECT_EQ(GetWindow(top, GW_CHILD), c);
  EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);
  // HWND_BOTTOM moves c below a, so the order becomes b, a, c.
  SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetWindow(top, GW_CHILD), b);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), c);
  // Inserting after b gives b, c, a.
  SetWindowPos(c, b, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // just below b
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), c);
  BringWindowToTop(a);
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  // Top-level: a topmost window stays above a window raised later.
  HWND t1 = Top(0, 0, 10, 10), t2 = Top(0, 0, 10, 10);
  // t1 stays first even after t2 is raised later, because it is topmost.
  SetWindowPos(t1, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  BringWindowToTop(t2);
  EXPECT_EQ(GetTopWindow(0), t1);
  EXPECT_EQ(GetWindow(t1, GW_HWNDNEXT), t2);
}

TEST_F(Tree, WindowPosChangingHandlerDecidesTheSize) {
  HWND top = Top(0, 0, 100, 100);
  On(top, WM_WINDOWPOSCHANGING, [](HWND, UINT, WPARAM, LPARAM l) -> LRESULT {
    // The handler overrides the requested 200 height with 30, and the window keeps the 30.
    reinterpret_cast<WINDOWPOS*>(l)->cy = 30;  // the handler keeps its own height
    return 0;
  });
  Watch({WM_SIZE, WM_WINDOWPOSCHANGED});
  SetWindowPos(top, 0, 5, 6, 80, 200, SWP_NOZORDER);
  RECT r;
  GetWindowRect(top, &r);
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.top, 6);
  EXPECT_EQ(r.right - r.left, 80);
  EXPECT_EQ(r.bottom - r.top, 30);
  ASSERT_EQ(Of(WM_SIZE).size(), 1u);
  EXPECT_EQ(Of(WM_SIZE)[0].lParam, MAKELPARAM(80, 30));
  // The window layer's geometry agrees.
  RECT client;
  ASSERT_TRUE(GetClientRect(top, &client));
  EXPECT_EQ(client.bottom, 30);
}

TEST_F(Tree, GeometryThroughBordersAndParents) {
  HWND top = Top(100, 50, 300, 200);
  HWND panel = Child(top, 1, 10, 20, 100, 80, WS_VISIBLE | WS_BORDER);
  HWND leaf = Child(panel, 2, 5, 5, 20, 20);
  RECT r;
  GetClientRect(panel, &r);
  // WS_BORDER takes one pixel from each side, so the 100-wide panel has a client width of 98.
  EXPECT_EQ(r.right, 98);  // one-pixel border on each side
  POINT p{0, 0};
  ClientToScreen(leaf, &p);
  // The screen x adds top's 100, the panel's 10, the border's 1 and the leaf's 5, giving 116.
  EXPECT_EQ(p.x, 100 + 10 + 1 + 5);
  EXPECT_EQ(p.y, 50 + 20 + 1 + 5);
  POINT q{3, 4};
  MapWindowPoints(leaf, top, &q, 1);
  // Mapping into top drops top's screen origin: 10+1+5+3=19.
  EXPECT_EQ(q.x, 10 + 1 + 5 + 3);
  EXPECT_EQ(q.y, 20 + 1 + 5 + 4);
  ScreenToClient(leaf, &p);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(GetParent(leaf), panel);
  EXPECT_EQ(GetAncestor(leaf, GA_ROOT), top);
  EXPECT_TRUE(IsChild(top, leaf));
  EXPECT_EQ(GetDlgItem(panel, 2), leaf);
  EXPECT_EQ(GetDlgCtrlID(leaf), 2);
  uint32_t pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(leaf, &pid), qv::os::CurrentThreadId());
  EXPECT_NE(pid, 0u);
  EXPECT_TRUE(GetWindowRect(GetDesktopWindow(), &r));
  // The desktop reports a width of 1024.
  EXPECT_EQ(r.right, 1024);
}

TEST_F(Tree, TextLongsAndSubclassing) {
  HWND top = Top(0, 0, 10, 10);
  const char* gbk = "\xD6\xD0\xCE\xC4";  // two Chinese characters in GBK
  ASSERT_TRUE(SetWindowTextA(top, gbk));
  char buf[8];
  // The text is counted in bytes, 4 for two double-byte characters.
  EXPECT_EQ(GetWindowTextA(top, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, gbk);
  // A 3-byte buffer holds 2 bytes plus the terminator, and 2 is returned.
  EXPECT_EQ(GetWindowTextA(top, buf, 3), 2);  // cut to the buffer
  EXPECT_EQ(GetWindowTextLengthA(top), 4);
  EXPECT_EQ(FindWindowA(nullptr, gbk), top);
  SetWindowLongPtrA(top, GWLP_USERDATA, 77);
  EXPECT_EQ(GetWindowLongPtrA(top, GWLP_USERDATA), 77);
  Watch({WM_STYLECHANGED});
  SetWindowLongPtrA(top, GWL_STYLE, WS_POPUP | WS_VISIBLE | WS_BORDER);
  EXPECT_EQ(Of(WM_STYLECHANGED).size(), 1u);
  EXPECT_TRUE(GetWindowLongPtrA(top, GWL_STYLE) & WS_BORDER);

  std::vector<UINT> order;
  // Passing null reads out the current procedure; the next call replaces it at once.
  WNDPROC old = SubclassWindow(top, nullptr);
  SubclassWindow(top, [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    // Every other message goes straight to the saved procedure.
    if (m != WM_USER + 5) return CallWindowProc(old, h, m, w, l);
    order.push_back(1);
    const LRESULT r = CallWindowProc(old, h, m, w, l);
    order.push_back(3);
    return r + 1;
  });
  On(top, WM_USER + 5, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    order.push_back(2);
    return 40;
  });
  // The handler from On runs inside the old procedure and returns 40; the subclass adds one,
  // giving 41 and the order 1, 2, 3.
  EXPECT_EQ(SendMessage(top, WM_USER + 5, 0, 0), 41);
  EXPECT_EQ(order, (std::vector<UINT>{1, 2, 3}));
  SubclassWindow(top, old);  // the subclass refers to this test's locals
}

TEST_F(Tree, StaleHandlesFailQuietly) {
  HWND top = Top(0, 0, 10, 10);
  DestroyWindow(top);
  RECT r;
  EXPECT_FALSE(GetWindowRect(top, &r));
  EXPECT_FALSE(SetWindowPos(top, 0, 0, 0, 1, 1, 0));
  EXPECT_FALSE(ShowWindow(top, SW_SHOW));
  EXPECT_EQ(GetWindowLongPtrA(top, GWL_STYLE), 0);
  EXPECT_FALSE(SetWindowTextA(top, "x"));
  EXPECT_EQ(GetDC(top), nullptr);
  // A destroyed parent also makes child creation fail.
  EXPECT_EQ(CreateWindowExA(0, "UiTestClass", "", WS_CHILD, 0, 0, 1, 1, top, nullptr, module(), nullptr), 0u);
}

TEST_F(Tree, ShowEnableAndVisibility) {
  HWND top = Top(0, 0, 100, 100, WS_POPUP);
  HWND child = Child(top, 1, 0, 0, 10, 10);
  // The child's own style is visible, but a hidden parent makes it invisible.
  EXPECT_FALSE(IsWindowVisible(child));  // parent hidden
  Watch({WM_SHOWWINDOW, WM_ENABLE});
  // ShowWindow returns the earlier visibility, false the first time and true the second, when
  // nothing changes or is sent.
  EXPECT_FALSE(ShowWindow(top, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(ShowWindow(top, SW_SHOW));  // already visible: nothing sent
  // EnableWindow returns true only if the window was disabled before, so disabling an enabled
  // child returns false.
  EXPECT_FALSE(EnableWindow(child, false));
  EXPECT_FALSE(IsWindowEnabled(child));
  EXPECT_TRUE(EnableWindow(child, true));
  // Only one WM_SHOWWINDOW appears; the repeated show sent nothing.
  EXPECT_EQ(Seq(), (std::vector<std::pair<HWND, UINT>>{{top, WM_SHOWWINDOW}, {child, WM_ENABLE}, {child, WM_ENABLE}}));
}

}  // namespace
