#include "screencapture/capture/screen_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "outside/display/fake_display.h"
#include "screencapture/capture/desktop_capture.h"

namespace qv::screencap {
namespace {

using qv::display::FakeScreen;

std::string Text(const CRegion& r) {
  std::vector<RECT> v;
  r.GetRects(v, true, true);
  std::string s;
  for (const auto& x : v)
    s += "{" + std::to_string(x.left) + "," + std::to_string(x.top) + "," + std::to_string(x.right) + "," +
         std::to_string(x.bottom) + "}";
  return s;
}

// A desktop capture and its screen buffer over a fake screen.
class Capture {
 public:
  Capture(int width, int height, int bits) : screen(width, height, bits) {
    previous_ = qv::display::SetDisplayFactory(screen.Factory());
    desktop.SetFormatListener([this] { ++formats; });
    ok = desktop.InitDisplay() && buffer.Attach(&desktop);
  }
  ~Capture() {
    desktop.ShutdownDisplay();
    qv::display::SetDisplayFactory(previous_);
  }
  // One pass over rect: grab, then compare, with the row parts reset as the capture thread does.
  std::string Pass(const RECT& rect, int rowParts = 4) {
    buffer.SetRowParts(rowParts);
    CRegion changed;
    buffer.GrabRect(rect);
    buffer.CompareRect(rect, changed);
    return Text(changed);
  }

  FakeScreen screen;
  CDesktopCapture desktop;
  CScreenBuffer buffer;
  int formats = 0;
  bool ok = false;

 private:
  qv::display::DisplayFactory previous_;
};

struct BlockCase {
  const char* name;
  int bits;
  RECT rect;
  POINT pixel;  // the one pixel that changes
  const char* expected;
};

TEST(ScreenBuffer, BlockComparisonReportsChangedBlocks) {
  const BlockCase cases[] = {
      {"10 wide: 8x8 blocks from the first differing row", 32, {0, 0, 10, 16}, {3, 5}, "{0,5,8,8}"},
      {"10 wide: the cut last block", 32, {0, 0, 10, 16}, {9, 12}, "{8,12,10,16}"},
      {"20 wide: whole 16x16 blocks", 32, {0, 0, 20, 32}, {3, 5}, "{0,0,16,16}"},
      {"20 wide: the cut corner block", 32, {0, 0, 20, 32}, {18, 20}, "{16,16,20,32}"},
      {"40 wide: 32x32 blocks", 32, {0, 0, 40, 40}, {33, 33}, "{32,32,40,40}"},
      {"8 bits: x = 13 compared from 12", 8, {13, 0, 21, 8}, {14, 2}, "{12,2,20,8}"},
      {"16 bits: x = 13 compared from 12", 16, {13, 0, 21, 8}, {14, 2}, "{12,2,20,8}"},
      {"8 bits: a block narrower than the parts", 8, {60, 0, 62, 8}, {61, 3}, "{60,3,62,8}"},
      {"outside the rectangle", 32, {0, 0, 10, 16}, {12, 5}, ""},
  };
  for (const auto& c : cases) {
    Capture cap(64, 48, c.bits);
    ASSERT_TRUE(cap.ok) << c.name;
    cap.screen.SetPixel(c.pixel.x, c.pixel.y, 0xFFFF);
    EXPECT_EQ(cap.Pass(c.rect, 1), c.expected) << c.name;
  }
}

TEST(ScreenBuffer, AChangeIsReportedOnce) {
  Capture cap(64, 48, 32);
  cap.screen.Fill({5, 5, 9, 9}, 0x123456);
  EXPECT_EQ(cap.Pass({0, 0, 64, 48}, 1), "{0,0,32,32}");
  EXPECT_EQ(cap.Pass({0, 0, 64, 48}, 1), "");
  cap.screen.Fill({5, 5, 9, 9}, 0);  // back to black: a change again
  EXPECT_EQ(cap.Pass({0, 0, 64, 48}, 1), "{0,0,32,32}");
}

TEST(ScreenBuffer, AnUnsampledQuarterIsMissedAndFoundByALaterPass) {
  Capture cap(64, 8, 32);
  // Row 0 of the block at x = 32, last quarter (pixels 56..63).
  cap.screen.SetPixel(60, 0, 0xFF);
  // Compared alone, the block's first row is sampled in its first quarter: missed.
  EXPECT_EQ(cap.Pass({32, 0, 64, 4}), "");
  // After the block on its left, the rotating part index has reached the last quarter.
  EXPECT_EQ(cap.Pass({0, 0, 64, 4}), "{32,0,64,4}");
}

TEST(ScreenBuffer, AfterFillReferenceWithOnesEveryBlockNotAllOnesIsReported) {
  Capture cap(64, 32, 32);
  cap.screen.Fill({32, 0, 64, 32}, 0x01010101);
  cap.buffer.GrabRect({0, 0, 64, 32});
  cap.buffer.FillReferenceWithOnes();
  CRegion changed;
  cap.buffer.SetRowParts(4);
  cap.buffer.CompareRect({0, 0, 64, 32}, changed);
  EXPECT_EQ(Text(changed), "{0,0,32,32}");
}

TEST(ScreenBuffer, TouchingBandsAreGrabbedAsOneBox) {
  Capture cap(64, 64, 32);
  const int before = cap.screen.Grabs();
  CRegion region(RECT{4, 2, 10, 10});
  region |= CRegion(RECT{20, 10, 30, 20});  // touches the first band
  region |= CRegion(RECT{0, 30, 5, 35});    // a band of its own
  cap.buffer.GrabRegion(region);
  EXPECT_EQ(cap.screen.Grabs() - before, 2);
  EXPECT_EQ(cap.screen.GrabbedPixels(), 26 * 18 + 5 * 5);  // the bounding box of the touching bands
}

TEST(ScreenBuffer, PollFindsAChangedWindowOnce) {
  Capture cap(64, 64, 32);
  qv::display::WindowInfo w;
  w.id = 7;
  w.rect = {8, 8, 40, 72};  // reaches past the bottom
  w.visible = true;
  cap.screen.SetWindows({w});
  cap.screen.Fill({8, 8, 40, 40}, 0xFFFFFF);
  CRegion region;
  cap.buffer.Poll(region, {0, 0, 64, 64});
  EXPECT_EQ(Text(region), "{8,8,40,64}");
  // The reference is left alone: the next comparison confirms the change.
  CRegion changed;
  cap.buffer.SetRowParts(1);
  cap.buffer.CompareRegion(region, changed);
  EXPECT_FALSE(changed.IsEmpty());
}

TEST(ScreenBuffer, FormatChangesResizeAndBroadcast) {
  Capture cap(64, 48, 32);
  EXPECT_EQ(cap.formats, 1);
  EXPECT_EQ(cap.buffer.RowBytes(), 256);
  cap.screen.SetMode(32, 16, 16);
  cap.desktop.ShutdownDisplay();
  ASSERT_TRUE(cap.desktop.InitDisplay());
  cap.screen.SetPixel(1, 1, 0xF800);
  EXPECT_EQ(cap.Pass({0, 0, 32, 16}, 1), "{0,0,32,16}");  // the refresh check re-sized first
  EXPECT_EQ(cap.formats, 2);
  EXPECT_EQ(cap.buffer.RowBytes(), 64);
  EXPECT_EQ(cap.buffer.ReadPixel(cap.buffer.ScreenCopy(), 1, 1), 0xF800u);
}

}  // namespace
}  // namespace qv::screencap
