/*
 * Tests CDesktopCapture over a simulated screen that is installed as the display factory. The
 * tests cover MakeCaptureFormat's derivation of channel maximums and shifts from colour masks, the
 * reporting of a moved foreground window as a copy, and the drawing and clipping of the cursor.
 * The DesktopTest fixture installs the factory before InitDisplay and restores the previous one
 * after ShutdownDisplay, so each test starts on a 200x100 32-bit screen.
 */
#include "screencapture/capture/desktop_capture.h"

#include <gtest/gtest.h>

#include <string>

#include "outside/display/fake_display.h"
#include "screencapture/capture/screen_buffer.h"

namespace qv::screencap {
namespace {

using qv::display::DisplayFormat;
using qv::display::FakeScreen;
using qv::display::WindowInfo;

// expected is compared as a whole; the maximums and shifts come from the masks, e.g. 0xF800
// shifted right by 11 gives 0x1F, so red has maximum 31 and shift 11.
struct FormatCase {
  const char* name;
  int bits;
  uint32_t red, green, blue;
  bool trueColour;
  bool ok;
  CaptureFormat expected;
};

// A 24-bit depth is reported as 32 bits, 16 bits without masks defaults to 5-5-5 (maximums 31 and
// shifts 10, 5, 0), an 8-bit palette is accepted with zero maximums, and 8-bit true colour and 4
// bits are rejected.
TEST(CaptureFormat, MasksGiveShiftsAndMaximums) {
  const FormatCase cases[] = {
      {"32 bits", 32, 0xFF0000, 0xFF00, 0xFF, true, true, {640, 480, 32, 32, 0, 1, 255, 255, 255, 16, 8, 0}},
      {"24 bits reported as 32", 24, 0xFF0000, 0xFF00, 0xFF, true, true, {640, 480, 32, 32, 0, 1, 255, 255, 255, 16, 8, 0}},
      {"16 bits 5-6-5", 16, 0xF800, 0x7E0, 0x1F, true, true, {640, 480, 16, 16, 0, 1, 31, 63, 31, 11, 5, 0}},
      {"16 bits without masks: 5-5-5", 16, 0, 0, 0, true, true, {640, 480, 16, 16, 0, 1, 31, 31, 31, 10, 5, 0}},
      {"8 bits palette", 8, 0, 0, 0, false, true, {640, 480, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"8 bits true colour", 8, 0xE0, 0x1C, 0x3, true, false, {}},
      {"4 bits", 4, 0, 0, 0, false, false, {}},
  };
  for (const auto& c : cases) {
    DisplayFormat d;
    d.width = 640, d.height = 480, d.bitsPerPixel = c.bits;
    d.redMask = c.red, d.greenMask = c.green, d.blueMask = c.blue, d.trueColour = c.trueColour;
    CaptureFormat f;
    EXPECT_EQ(MakeCaptureFormat(d, &f), c.ok) << c.name;
    // Rejected cases carry an empty expected format, which is not compared.
    if (c.ok) {
      EXPECT_TRUE(f == c.expected) << c.name;
    }
  }
}

class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest() : screen(200, 100, 32) {}
  void SetUp() override {
    // SetDisplayFactory returns the factory it replaces; TearDown puts it back.
    previous_ = qv::display::SetDisplayFactory(screen.Factory());
    ASSERT_TRUE(desktop.InitDisplay());
  }
  void TearDown() override {
    desktop.ShutdownDisplay();
    qv::display::SetDisplayFactory(previous_);
  }
  FakeScreen screen;
  CDesktopCapture desktop;
  qv::display::DisplayFactory previous_;
};

// Records each report as text showing only the region's bounding box.
class Recorder : public CUpdateSink {
 public:
  void AddChanged(const CRegion& r) override { calls.push_back("changed " + Text(r)); }
  void AddCopied(const CRegion& r, const POINT& d) override {
    calls.push_back("copied " + Text(r) + " by " + std::to_string(d.x) + "," + std::to_string(d.y));
  }
  static std::string Text(const CRegion& r) {
    const RECT b = r.Bounds();
    return "{" + std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) + "," +
           std::to_string(b.bottom) + "}";
  }
  std::vector<std::string> calls;
};

TEST_F(DesktopTest, MovedForegroundWindowIsReportedAsACopyOfWhatStaysOnScreen) {
  WindowInfo w;
  w.id = 5;
  w.rect = {10, 10, 60, 40};
  w.visible = true;
  screen.SetWindows({w});
  screen.SetForeground(5);
  Recorder r;
  EXPECT_EQ(desktop.CheckForegroundWindowMove(r), 0);  // first sight: remembered
  // The top-left corner is unchanged, so a resize is not a move and nothing is reported.
  screen.SetWindowRect(5, {10, 10, 80, 60});            // a pure resize
  EXPECT_EQ(desktop.CheckForegroundWindowMove(r), 0);
  screen.SetWindowRect(5, {30, 20, 100, 70});  // moved by (20, 10)
  EXPECT_EQ(desktop.CheckForegroundWindowMove(r), 1);
  // The new rectangle reaches x 240 on a 200-wide screen, so the copied destination is clipped to
  // {170,20,200,70}.
  screen.SetWindowRect(5, {170, 20, 240, 70});  // moved partly off screen by (140, 0)
  EXPECT_EQ(desktop.CheckForegroundWindowMove(r), 1);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"copied {30,20,100,70} by 20,10", "copied {170,20,200,70} by 140,0"}));
  // With no foreground window there is nothing to compare and the result is 0.
  screen.SetForeground(0);
  EXPECT_EQ(desktop.CheckForegroundWindowMove(r), 0);
}

TEST_F(DesktopTest, CursorIsDrawnAtItsHotspotAndNotWithoutAHandle) {
  CScreenBuffer buffer;
  ASSERT_TRUE(buffer.Attach(&desktop));
  qv::display::CursorImage image;
  image.id = 3;
  image.width = 4, image.height = 4, image.hotX = 1, image.hotY = 2;
  image.argb.assign(16, 0xFFFFFFFF);
  image.argb[0] = 0;  // transparent corner
  screen.SetCursor(image);
  screen.SetCursorPosition({50, 50});
  // The cursor image has id 3, and nothing is drawn until SetCursorHandle names that id.
  buffer.DrawCursor();  // no handle yet: nothing drawn
  EXPECT_EQ(buffer.ReadPixel(buffer.ScreenCopy(), 50, 50), 0u);
  desktop.SetCursorHandle(3);
  buffer.DrawCursor();
  // Position (50,50) minus hotspot (1,2) puts the image's top-left at (49,48), where argb[0] is
  // transparent, so the pixel stays 0.
  EXPECT_EQ(buffer.ReadPixel(buffer.ScreenCopy(), 49, 48), 0u);  // transparent
  EXPECT_EQ(buffer.ReadPixel(buffer.ScreenCopy(), 50, 48) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(buffer.ReadPixel(buffer.ScreenCopy(), 52, 51) & 0xFFFFFF, 0xFFFFFFu);
  // The 4-wide image covers x 49..52, so x 53 lies outside it.
  EXPECT_EQ(buffer.ReadPixel(buffer.ScreenCopy(), 53, 51), 0u);
  const RECT c = desktop.CursorRect();
  EXPECT_EQ(c.left, 49);
  EXPECT_EQ(c.top, 48);
  EXPECT_EQ(c.right, 53);
  EXPECT_EQ(c.bottom, 52);
  // At the screen's corner the cursor rectangle is clipped and nothing is written outside.
  screen.SetCursorPosition({199, 99});
  // The top-left is now (198,97), so the rectangle would end at (202,101) and is clipped to the
  // screen's 200x100.
  buffer.DrawCursor();
  EXPECT_EQ(desktop.CursorRect().right, 200);
  EXPECT_EQ(desktop.CursorRect().bottom, 100);
}

}  // namespace
}  // namespace qv::screencap
