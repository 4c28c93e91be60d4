/*
 * Tests FakeScreen through its connections: grabs at 8, 16 and 32 bits per pixel with pitch and
 * clipping, the window list and hit testing, the order and targeting of notices, waits ended from
 * another thread, and the screen saver and factory counters. Each test builds its own screen, so
 * counters start at zero.
 */
#include "outside/display/fake_display.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::display {
namespace {

struct GrabCase {
  int bitsPerPixel;
  uint32_t value;
};

TEST(FakeDisplay, GrabsCopyTheRectangleAtItsPlaceAndClip) {
  // One value per depth: a byte, a 5-6-5 word and a 32-bit pixel.
  for (const GrabCase c : {GrabCase{8, 0xE3}, GrabCase{16, 0xF81F}, GrabCase{32, 0x00FF8040}}) {
    FakeScreen screen(64, 48, c.bitsPerPixel);
    auto display = screen.Connect();
    const DisplayFormat f = display->Format();
    EXPECT_EQ(f.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(f.trueColour, c.bitsPerPixel != 8);
    EXPECT_EQ(f.palette.size(), c.bitsPerPixel == 8 ? 256u : 0u);
    screen.Fill({10, 5, 20, 9}, c.value);
    // The pitch is 8 bytes more than a row of the display, which checks that Grab steps rows by
    // the given pitch.
    const int b = c.bitsPerPixel / 8, pitch = 64 * b + 8;  // rows wider than the display
    std::vector<uint8_t> buffer(size_t(pitch) * 48, 0x55);
    // The rectangle is written at its own coordinates in the buffer, not at the buffer's corner.
    ASSERT_TRUE(display->Grab({8, 4, 22, 10}, buffer.data(), pitch, 64, 48));
    auto at = [&](int x, int y) {
      uint32_t v = 0;
      memcpy(&v, buffer.data() + y * pitch + x * b, size_t(b));
      return v;
    };
    EXPECT_EQ(at(10, 5), c.value) << c.bitsPerPixel;
    EXPECT_EQ(at(19, 8), c.value);
    // Inside the grab but outside the fill, so the grab wrote black.
    EXPECT_EQ(at(9, 5), 0u);          // grabbed, black
    // x = 22 is the grab's exclusive right edge, so the byte keeps its 0x55 prefill.
    EXPECT_EQ(at(22, 5) & 0xFF, 0x55u);  // outside the rectangle: untouched
    // Clipped to the buffer and the display: nothing is written past either.
    std::vector<uint8_t> small(size_t(16) * 16 * b + 1, 0x55);
    // The buffer holds exactly 16 x 16 pixels plus one guard byte; the rectangle passes beyond
    // both the buffer and the display.
    EXPECT_TRUE(display->Grab({-5, -5, 100, 100}, small.data(), 16 * b, 16, 16));
    EXPECT_EQ(small.back(), 0x55);
    // The rectangle starts at x = 70, past the display's width of 64, so there is nothing to grab.
    EXPECT_FALSE(display->Grab({70, 0, 80, 10}, small.data(), 16 * b, 16, 16));
    // The failed grab is not counted.
    EXPECT_EQ(screen.Grabs(), 2);
    // 14 x 6 pixels for the first grab plus 16 x 16 for the clipped one.
    EXPECT_EQ(screen.GrabbedPixels(), 14 * 6 + 16 * 16);
  }
}

TEST(FakeDisplay, WindowsComeTopFirstWithFlagsAndShapesOnRequest) {
  FakeScreen screen(200, 100, 32);
  WindowInfo top{1, 100, {0, 0, 50, 50}, true, 0, true, false, false, {{0, 0, 10, 10}}};
  WindowInfo hidden{2, 200, {0, 0, 200, 100}, false, 0, false, false, false, {}};
  WindowInfo back{3, 300, {0, 0, 200, 100}, true, 1, false, true, true, {}};
  screen.SetWindows({top, hidden, back});
  screen.SetForeground(3);
  auto display = screen.Connect();
  auto list = display->TopLevelWindows();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, 1u);
  EXPECT_TRUE(list[0].tool);
  // Shapes are left empty unless they are asked for.
  EXPECT_TRUE(list[0].shape.empty());
  EXPECT_EQ(list[2].owner, 1u);
  EXPECT_TRUE(list[2].topMost && list[2].maximized);
  EXPECT_EQ(screen.ShapeReads(), 0);
  list = display->TopLevelWindows(true);
  EXPECT_EQ(list[0].shape.size(), 1u);
  // One shape read per listed window, the hidden one included, so 3.
  EXPECT_EQ(screen.ShapeReads(), 3);
  // The point inside the top window's rectangle but outside its shape belongs to the window
  // below it; invisible windows are passed over.
  EXPECT_EQ(display->WindowAt({5, 5}), 1u);
  EXPECT_EQ(display->WindowAt({20, 20}), 3u);
  // A point outside every window gives 0.
  EXPECT_EQ(display->WindowAt({500, 20}), 0u);
  EXPECT_EQ(display->ForegroundWindow(), 3u);
  // A change made on the screen shows through a connection opened before it.
  screen.SetWindowRect(3, {10, 10, 60, 60});
  WindowInfo info;
  ASSERT_TRUE(display->GetWindowInfo(3, &info));
  EXPECT_EQ(info.rect.left, 10);
  // An unknown id is reported as false.
  EXPECT_FALSE(display->GetWindowInfo(9, &info));
}

TEST(FakeDisplay, NoticesArriveInOrderAtListeningConnections) {
  FakeScreen screen(100, 100, 32);
  // An origin of (1000, 0) moves drawn rectangles to screen coordinates on x only.
  screen.SetOrigin(1000, 0);
  auto listener = screen.Connect();
  auto other = screen.Connect();
  ASSERT_TRUE(listener->StartNotices());
  screen.Draw({1, 2, 3, 4}, 0xFFFFFF);
  screen.SetCursor({7, 1, 1, 0, 0, {0xFF000000}});
  screen.SetMode(50, 40, 16);
  std::vector<Notice> got;
  // A timeout of 0 returns what is queued without waiting.
  ASSERT_TRUE(listener->WaitNotices(&got, 0));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, Notice::kDrawn);
  EXPECT_EQ(got[0].rect.left, 1001);  // screen coordinates
  EXPECT_EQ(got[0].rect.bottom, 4);
  EXPECT_EQ(got[1].kind, Notice::kCursor);
  EXPECT_EQ(got[1].cursor, 7u);
  EXPECT_EQ(got[2].kind, Notice::kDisplayChanged);
  EXPECT_EQ(listener->Format().width, 50);
  // After the mode change, Format reports the 5-6-5 masks of a 16-bit screen.
  EXPECT_EQ(listener->Format().greenMask, 0x7E0u);
  std::vector<Notice> none;
  // A connection that never started notices gets an empty list and still succeeds.
  EXPECT_TRUE(other->WaitNotices(&none, 0));
  EXPECT_TRUE(none.empty());
  listener->StopNotices();
  screen.Draw({1, 2, 3, 4}, 0);
  // After StopNotices, drawing is no longer queued for this connection.
  EXPECT_TRUE(listener->WaitNotices(&none, 0));
  EXPECT_TRUE(none.empty());
}

TEST(FakeDisplay, WaitEndsOnANoticeOrAWakeFromAnotherThread) {
  FakeScreen screen(10, 10, 32);
  auto display = screen.Connect();
  display->StartNotices();
  std::vector<Notice> got;
  // The draw may land before or after the wait starts, so the loop waits until the notice is
  // there.
  std::thread drawer([&] { screen.Draw({0, 0, 1, 1}, 1); });
  while (got.empty()) display->WaitNotices(&got, 60000);
  drawer.join();
  EXPECT_EQ(got.size(), 1u);
  got.clear();
  std::thread waker([&] { display->WakeNotices(); });
  EXPECT_TRUE(display->WaitNotices(&got, 60000));  // returns at the wake, not after a minute
  waker.join();
  // A wake ends the wait without any notice.
  EXPECT_TRUE(got.empty());
}

TEST(FakeDisplay, ScreenSaverCallsAndFactoryAreCounted) {
  FakeScreen screen(10, 10, 32);
  // Makes OpenDisplay connect to this screen; the previous factory is put back at the end.
  auto previous = SetDisplayFactory(screen.Factory());
  {
    auto display = OpenDisplay();
    ASSERT_TRUE(display);
    EXPECT_EQ(screen.Connections(), 1);
    EXPECT_TRUE(display->SuspendScreenSaver(true));
    EXPECT_TRUE(screen.SaverSuspended());
    EXPECT_TRUE(display->SuspendScreenSaver(false));
    screen.SetScreenSaverWorks(false);
    EXPECT_FALSE(display->SuspendScreenSaver(true));
    EXPECT_FALSE(screen.SaverSuspended());
    // All three calls are counted, including the one that failed.
    EXPECT_EQ(screen.SaverCalls(), 3);
  }
  // Destroying the display lowers the connection count back to zero.
  EXPECT_EQ(screen.Connections(), 0);
  SetDisplayFactory(previous);
}

}  // namespace
}  // namespace qv::display
