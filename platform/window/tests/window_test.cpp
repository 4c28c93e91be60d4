/*
 * Tests the handle registry: what a destroyed window stops doing, handle reuse, thread ownership,
 * case-insensitive properties, registered message ids, geometry and argument checks.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/window/window.h"

using namespace qv::win;

namespace {

TEST(Window, DestroyedWindowIsNoLongerAWindow) {
  std::vector<UINT> seen;
  HWND h = CreateHeadlessWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    seen.push_back(msg);
    return 1;
  }, 16, 16);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(IsWindow(h));
  SetTimer(h, 1, 10);
  PostMessage(h, WM_USER, 0, 0);
  SetProp(h, "x", &seen);
  ASSERT_TRUE(DestroyWindow(h));
  // Only WM_DESTROY reached the procedure, because the posted WM_USER and the timer were never
  // pumped.
  EXPECT_EQ(seen, std::vector<UINT>{WM_DESTROY});

  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
  // 0, not the procedure's 1, since the handle is gone.
  EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);
  EXPECT_EQ(SetTimer(h, 1, 10), 0u);
  EXPECT_EQ(GetProp(h, "x"), nullptr);
  RECT r;
  EXPECT_FALSE(GetClientRect(h, &r));
  EXPECT_FALSE(DestroyWindow(h));
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));  // its posted message went with it
  EXPECT_FALSE(IsWindow(0));
}

TEST(Window, HandlesAreDistinctAndNotReusedAtOnce) {
  HWND a = CreateHeadlessWindow(nullptr, 1, 1);
  DestroyWindow(a);
  HWND b = CreateHeadlessWindow(nullptr, 1, 1);
  // A new handle differs from the freed one because handles count up in RegisterWindow.
  EXPECT_NE(a, b);
  EXPECT_FALSE(IsWindow(a));
  DestroyWindow(b);
}

TEST(Window, OnlyTheOwnerThreadDestroysAndThreadEndDestroysItsWindows) {
  HWND h = 0;
  std::thread t([&] { h = CreateHeadlessWindow(nullptr, 4, 4); });
  t.join();
  // The thread's window went when the thread ended.
  EXPECT_FALSE(IsWindow(h));

  HWND mine = CreateHeadlessWindow(nullptr, 4, 4);
  bool destroyed = true;
  // DestroyWindow refuses a caller whose queue is not the owner's.
  std::thread other([&] { destroyed = DestroyWindow(mine); });
  other.join();
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(IsWindow(mine));
  EXPECT_EQ(GetWindowThreadId(mine), qv::os::CurrentThreadId());
  DestroyWindow(mine);
}

TEST(Window, PropertiesAreNamedCaseInsensitively) {
  HWND h = CreateHeadlessWindow(nullptr, 4, 4);
  int a = 0, b = 0;
  EXPECT_TRUE(SetProp(h, "Owner", &a));
  EXPECT_EQ(GetProp(h, "OWNER"), &a);
  EXPECT_TRUE(SetProp(h, "owner", &b));
  EXPECT_EQ(GetProp(h, "Owner"), &b);
  EXPECT_EQ(RemoveProp(h, "oWnEr"), &b);
  EXPECT_EQ(GetProp(h, "Owner"), nullptr);
  EXPECT_EQ(RemoveProp(h, "Owner"), nullptr);
  // SetProp refuses an empty name.
  EXPECT_FALSE(SetProp(h, "", &a));
  DestroyWindow(h);
}

TEST(Window, RegisteredMessagesArePerNameAndInTheirRange) {
  UINT a = RegisterWindowMessage("QvTestMessageA");
  UINT b = RegisterWindowMessage("QvTestMessageB");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterWindowMessage("qvtestmessagea"), a);
  UINT fromThread = 0;
  std::thread t([&] { fromThread = RegisterWindowMessage("QVTESTMESSAGEB"); });
  t.join();
  // Ids are process-wide, so another thread gets the same id for the name in another case.
  EXPECT_EQ(fromThread, b);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
  EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);
}

TEST(Window, ClientRectFollowsMoveAndTheProcedureGetsWmSize) {
  LPARAM sized = 0;
  HWND h = CreateHeadlessWindow([&](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
    if (msg == WM_SIZE) sized = l;
    return 0;
  }, 320, 240);
  RECT r{};
  ASSERT_TRUE(GetClientRect(h, &r));
  EXPECT_EQ(r.right, 320);
  EXPECT_EQ(r.bottom, 240);
  ASSERT_TRUE(MoveWindow(h, 100, 50, 200, 100));
  // MAKELPARAM packs width low and height high: 200 | 100 << 16.
  EXPECT_EQ(sized, MAKELPARAM(200, 100));
  GetClientRect(h, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 100);
  POINT p{5, 6};
  ASSERT_TRUE(ClientToScreen(h, &p));
  // The client origin is the moved position, so 5,6 becomes 105,56.
  EXPECT_EQ(p.x, 105);
  EXPECT_EQ(p.y, 56);
  SIZE screen{};
  ASSERT_TRUE(GetScreenSize(h, &screen));
  EXPECT_GT(screen.cx, 0);
  DestroyWindow(h);
}

TEST(Window, CreateRefusesBadArguments) {
  // Refused: a negative width, 24 bits (only 32 or 16 are allowed here), and a width over 16384.
  EXPECT_EQ(CreateHeadlessWindow(nullptr, -1, 4), 0u);
  EXPECT_EQ(CreateHeadlessWindow(nullptr, 4, 4, 24), 0u);
  EXPECT_EQ(CreateHeadlessWindow(nullptr, 100000, 4), 0u);
}

}  // namespace
