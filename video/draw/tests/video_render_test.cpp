/*
 * Tests CVideoRender on headless and X11 windows. Init must pick a drawing method from the
 * window's pixel layout and from whether its left edge lies on the screen, and must settle the
 * picture format that GetFormat reports. Draw must then land pictures at the rectangle given to
 * SetDrawRect, either at their own size or stretched. Pictures are bottom-up quadrant patterns
 * built in the settled format. The window is read back with ReadWindowPixels and checked at probe
 * points, within a per-channel tolerance.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/x11/x11_test_window.h"
#include "platform/window/window.h"
#include "video/draw/video_render.h"
#include "testing/guarded_picture.h"

using namespace qv::win;

namespace {

// Colours are written as 0xRRGGBB, the form in which window pixels are compared below.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// This is the format a caller asks for, with biSize set to 52. The surface tests expect 52 to
// survive for 32-bit windows and to become 40 for 16-bit ones.
BITMAPINFO AskedFormat(int width, int height) {
  BITMAPINFO f{};
  f.bmiHeader = qv::picture::MakeBitmapHeader(width, height, 0, BI_RGB);
  f.bmiHeader.biSize = 52;
  return f;
}

// A bottom-up picture in the settled format whose quadrants are, top left, top right, bottom
// left, bottom right: red, green, blue, white.
std::vector<uint8_t> Quadrants(const BITMAPINFO& format) {
  const auto& h = format.bmiHeader;
  // Rows are padded to 4 bytes. For example, width 63 at 24 bits gives (1512 + 31) / 32 * 4 = 192
  // bytes, against 189 bytes of pixels.
  const int bpp = h.biBitCount / 8, stride = (h.biWidth * h.biBitCount + 31) / 32 * 4;
  std::vector<uint8_t> pic(size_t(stride) * h.biHeight);
  for (int y = 0; y < h.biHeight; ++y)
    for (int x = 0; x < h.biWidth; ++x) {
      const bool top = y < h.biHeight / 2, left = x < h.biWidth / 2;
      const uint32_t rgb = top ? (left ? kRed : kGreen) : (left ? kBlue : kWhite);
      uint32_t pixel = rgb;
      // Packs to 5-6-5. Red 0xFF0000 becomes 0xF800, green becomes 0x07E0 and blue becomes 0x001F;
      // only the low bpp bytes of pixel are copied.
      if (h.biBitCount == 16) pixel = ((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) | ((rgb >> 3) & 0x1F);
      // Row y counted from the top is stored at row height-1-y, because the picture is bottom-up.
      std::memcpy(pic.data() + size_t(h.biHeight - 1 - y) * stride + size_t(x) * bpp, &pixel, size_t(bpp));
    }
  return pic;
}

// Whether two colours differ by at most the rounding and dithering of a stretch (12 levels:
// one 5-bit step and a little; more for layouts of fewer bits).
::testing::AssertionResult Near(uint32_t got, uint32_t want, int tolerance = 12) {
  // Compares the three 8-bit channels one at a time, and ignores any bits above 24.
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = int((got >> shift) & 255) - int((want >> shift) & 255);
    if (d > tolerance || d < -tolerance) {
      char text[64];
      std::snprintf(text, sizeof text, "%06X is not near %06X", got, want);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether the quadrant colours lie at the centre of each quarter of the destination rectangle
// and at its corners, with nothing drawn just outside it.
::testing::AssertionResult QuadrantsIn(HWND hwnd, const RECT& r, int tolerance = 12) {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  if (!ReadWindowPixels(hwnd, &px, &w, &h)) return ::testing::AssertionFailure() << "no pixels";
  auto at = [&](int x, int y) { return px[size_t(y) * w + x]; };
  // Probes sit a quarter of the way in from each side. For dest {10,20,74,68}, qw=16 and qh=12, so
  // red is probed at 26,32 and white at 57,55; the corners are 10,20 and 73,67.
  const int qw = (r.right - r.left) / 4, qh = (r.bottom - r.top) / 4;
  const struct {
    int x, y;
    uint32_t rgb;
  } probes[] = {{r.left + qw, r.top + qh, kRed},          {r.right - qw - 1, r.top + qh, kGreen},
                {r.left + qw, r.bottom - qh - 1, kBlue},  {r.right - qw - 1, r.bottom - qh - 1, kWhite},
                {r.left, r.top, kRed},                    {r.right - 1, r.bottom - 1, kWhite}};
  for (const auto& p : probes)
    if (auto near = Near(at(p.x, p.y), p.rgb, tolerance); !near) return near << " at " << p.x << "," << p.y;
  // Only one column to the left and one row below are checked, and only where they lie inside the
  // window. "Drawn" means any pixel that is not exactly 0.
  if (r.left > 0 && at(r.left - 1, r.top + qh) != 0) return ::testing::AssertionFailure() << "drawn left of the rectangle";
  if (r.bottom < h && at(r.left + qw, r.bottom) != 0) return ::testing::AssertionFailure() << "drawn below the rectangle";
  return ::testing::AssertionSuccess();
}

class HeadlessDraw : public ::testing::TestWithParam<int> {
 protected:
  // The parameter is the window depth in bits, 32 or 16.
  void SetUp() override { hwnd_ = CreateHeadlessWindow(nullptr, 320, 240, GetParam()); }
  void TearDown() override { DestroyWindow(hwnd_); }
  HWND hwnd_ = 0;
};

TEST_P(HeadlessDraw, OnScreenWindowGetsItsOwnLayoutAndPicturesLandInPlace) {
  CVideoRender render;
  BITMAPINFO asked = AskedFormat(64, 48);
  ASSERT_TRUE(render.Init(hwnd_, &asked));
  EXPECT_EQ(render.DrawMethod(), CVideoRender::kSurface);
  BITMAPINFO f{};
  render.GetFormat(&f);
  EXPECT_EQ(f.bmiHeader.biBitCount, GetParam());
  // No row padding applies here: 64 pixels make 256 bytes at 32 bits and 128 bytes at 16 bits.
  EXPECT_EQ(f.bmiHeader.biSizeImage, uint32_t(64 * 48 * GetParam() / 8));
  if (GetParam() == 16) {
    EXPECT_EQ(f.bmiHeader.biSize, 40u);
    EXPECT_EQ(f.bmiHeader.biCompression, BI_BITFIELDS);
    EXPECT_EQ(f.bmiColors[0], 0xF800u);
    EXPECT_EQ(f.bmiColors[1], 0x07E0u);
    EXPECT_EQ(f.bmiColors[2], 0x001Fu);
  } else {
    EXPECT_EQ(f.bmiHeader.biSize, 52u);
    EXPECT_EQ(f.bmiHeader.biCompression, BI_RGB);
  }
  // Matching the picture's size takes the unstretched branch of the draw method.
  const RECT dest{10, 20, 74, 68};  // the picture's own size
  render.SetDrawRect(&dest);
  auto picture = Quadrants(f);
  ASSERT_TRUE(render.Draw(picture.data()));
  EXPECT_TRUE(QuadrantsIn(hwnd_, dest));
}

TEST_P(HeadlessDraw, PicturesAreStretchedToTheDestination) {
  CVideoRender render;
  BITMAPINFO asked = AskedFormat(32, 24);
  ASSERT_TRUE(render.Init(hwnd_, &asked));
  BITMAPINFO f{};
  render.GetFormat(&f);
  auto picture = Quadrants(f);
  // The first rectangle enlarges the picture five times (160x120). The second halves it (16x12).
  for (RECT dest : {RECT{40, 30, 200, 150}, RECT{0, 0, 16, 12}}) {
    render.SetDrawRect(&dest);
    ASSERT_TRUE(render.Draw(picture.data()));
    EXPECT_TRUE(QuadrantsIn(hwnd_, dest));
  }
}

using qv::testing::GuardedPicture;

// Stretching reads nothing past the caller's picture (libswscale reads ahead of each row).
TEST_P(HeadlessDraw, StretchReadsNothingPastThePicture) {
  CVideoRender render;
  // Rows are 20 bytes at 32 bits and 12 bytes at 16 bits.
  BITMAPINFO asked = AskedFormat(5, 7);  // narrow rows: the read-ahead passes the whole row
  ASSERT_TRUE(render.Init(hwnd_, &asked));
  BITMAPINFO f{};
  render.GetFormat(&f);
  GuardedPicture picture(Quadrants(f));
  ASSERT_NE(picture.data(), nullptr);
  // Twice the picture's size, so the stretch path runs.
  const RECT dest{0, 0, 10, 14};
  render.SetDrawRect(&dest);
  ASSERT_TRUE(render.Draw(picture.data()));
  EXPECT_TRUE(QuadrantsIn(hwnd_, dest));
}

TEST_P(HeadlessDraw, WindowRightOfTheScreenGets32BitPicturesConverted) {
  SIZE screen{};
  ASSERT_TRUE(GetScreenSize(hwnd_, &screen));
  // Init counts a window as on screen only if its left edge is less than the screen width, so an
  // edge exactly at screen.cx is off screen.
  ASSERT_TRUE(MoveWindow(hwnd_, screen.cx, 0, 320, 240));  // left edge at the screen's width
  CVideoRender render;
  BITMAPINFO asked = AskedFormat(64, 48);
  ASSERT_TRUE(render.Init(hwnd_, &asked));
  EXPECT_EQ(render.DrawMethod(), CVideoRender::kPicture);
  BITMAPINFO f{};
  render.GetFormat(&f);
  EXPECT_EQ(f.bmiHeader.biBitCount, 32);
  EXPECT_EQ(f.bmiHeader.biCompression, BI_RGB);
  EXPECT_EQ(f.bmiHeader.biSizeImage, 64u * 48 * 4);
  // 128x96 is twice the picture in each direction, so the picture path stretches before
  // converting.
  const RECT dest{100, 100, 228, 196};
  render.SetDrawRect(&dest);
  auto picture = Quadrants(f);
  ASSERT_TRUE(render.Draw(picture.data()));
  EXPECT_TRUE(QuadrantsIn(hwnd_, dest));

  // The method stays until the next Init, wherever the window goes.
  MoveWindow(hwnd_, 0, 0, 320, 240);
  EXPECT_EQ(render.DrawMethod(), CVideoRender::kPicture);
  ASSERT_TRUE(render.Init(hwnd_, &asked));
  EXPECT_EQ(render.DrawMethod(), CVideoRender::kSurface);
}

INSTANTIATE_TEST_SUITE_P(Depths, HeadlessDraw, ::testing::Values(32, 16));

TEST(VideoRender, NoWindowNoMethodAndNothingDrawn) {
  CVideoRender render;
  BITMAPINFO asked = AskedFormat(64, 48);
  std::vector<uint8_t> picture(64 * 48 * 4);
  EXPECT_FALSE(render.Draw(picture.data()));  // before Init
  // No window was created for this handle, so its layout is not found and no method is chosen.
  EXPECT_FALSE(render.Init(0x7FFFFFFF, &asked));
  EXPECT_EQ(render.DrawMethod(), CVideoRender::kNone);
  EXPECT_FALSE(render.Draw(picture.data()));

  HWND h = CreateHeadlessWindow(nullptr, 100, 100);
  ASSERT_TRUE(render.Init(h, &asked));
  // Close clears the method, so Draw fails until the next Init.
  render.Close();
  EXPECT_FALSE(render.Draw(picture.data()));
  // A zero width fails Init's size check, so no method is chosen.
  BITMAPINFO zero = AskedFormat(0, 48);
  EXPECT_FALSE(render.Init(h, &zero));
  DestroyWindow(h);
}

TEST(VideoRender, DestinationPartlyOutsideTheWindowIsClipped) {
  HWND h = CreateHeadlessWindow(nullptr, 100, 80);
  CVideoRender render;
  BITMAPINFO asked = AskedFormat(64, 48);
  ASSERT_TRUE(render.Init(h, &asked));
  BITMAPINFO f{};
  render.GetFormat(&f);
  auto picture = Quadrants(f);
  // In window coordinates, red covers x -32..31 and y -24..23, while white covers x 32..95 and y
  // 24..71. So 10,10 is red, 90,60 is white and row 75 lies below the destination.
  const RECT dest{-32, -24, 96, 72};  // twice the size, its centre at 32, 24
  render.SetDrawRect(&dest);
  ASSERT_TRUE(render.Draw(picture.data()));
  std::vector<uint32_t> px;
  int w = 0, hh = 0;
  ReadWindowPixels(h, &px, &w, &hh);
  EXPECT_TRUE(Near(px[size_t(10) * w + 10], kRed));
  EXPECT_TRUE(Near(px[size_t(60) * w + 90], kWhite));
  EXPECT_EQ(px[size_t(75) * w + 98], 0u);  // below the destination
  DestroyWindow(h);
}

TEST(VideoRenderX11, PictureDrawnIntoAnX11WindowReadsBackInPlace) {
  qv::testing::X11TestWindow xw(400, 300, 320, 240);
  // Skips rather than fails when no X display is available.
  if (!xw.Valid()) GTEST_SKIP() << "no X display";
  HWND h = AttachX11Window(xw.Id());
  ASSERT_NE(h, 0u);
  CVideoRender render;
  BITMAPINFO asked = AskedFormat(64, 48);
  ASSERT_TRUE(render.Init(h, &asked));
  EXPECT_EQ(render.DrawMethod(), CVideoRender::kSurface);
  BITMAPINFO f{};
  render.GetFormat(&f);
  auto picture = Quadrants(f);
  for (RECT dest : {RECT{16, 8, 80, 56}, RECT{100, 60, 300, 210}}) {
    render.SetDrawRect(&dest);
    // The draw happens inside the lambda, so every attempt redraws before it reads back.
    EXPECT_TRUE(xw.RetryWhileCovered([&] {
      if (!render.Draw(picture.data())) return ::testing::AssertionFailure() << "draw";
      return QuadrantsIn(h, dest);
    }));
  }
  DestroyWindow(h);
}

// Window layouts other than the two of headless windows: 24-bit B,G,R gets the surface method;
// every other layout gets 32-bit pictures through the conversion path (libswscale where it
// names the layout, else the colour masks), on screen or not, at the picture's size and
// stretched.
struct Layout {
  const char* name;
  // Holds the bits per pixel and three channel masks that the headless window is created with.
  PixelFormat format;
  // The method expected while on screen. Off screen, every layout expects kPicture.
  CVideoRender::Method onScreen;
  int tolerance;  // rounding of the layout's shallowest channel, plus the stretch's
};

class LayoutDraw : public ::testing::TestWithParam<Layout> {};

TEST_P(LayoutDraw, EveryLayoutGetsAPicture) {
  const Layout& l = GetParam();
  for (bool onScreen : {true, false})
    for (RECT dest : {RECT{10, 20, 73, 67}, RECT{40, 30, 200, 150}, RECT{0, 0, 16, 12}}) {
      SCOPED_TRACE(onScreen ? "on screen" : "right of the screen");
      SCOPED_TRACE(dest.right - dest.left);
      HWND hwnd = CreateHeadlessWindowOfFormat(nullptr, 320, 240, l.format);
      ASSERT_NE(hwnd, 0u);
      SIZE screen{};
      ASSERT_TRUE(GetScreenSize(hwnd, &screen));
      ASSERT_TRUE(MoveWindow(hwnd, onScreen ? 0 : screen.cx, 0, 320, 240));
      CVideoRender render;
      // At width 63, 24-bit rows hold 189 bytes padded to 192, 16-bit rows 126 padded to 128, and
      // 32-bit rows 252 with no padding.
      BITMAPINFO asked = AskedFormat(63, 47);  // odd rows: padded in 24-bit pictures
      ASSERT_TRUE(render.Init(hwnd, &asked));
      EXPECT_EQ(render.DrawMethod(), onScreen ? l.onScreen : CVideoRender::kPicture);
      BITMAPINFO f{};
      render.GetFormat(&f);
      EXPECT_EQ(f.bmiHeader.biSizeImage, qv::picture::PaddedRowBytes(63, f.bmiHeader.biBitCount) * 47);
      const auto picture = Quadrants(f);
      render.SetDrawRect(&dest);
      ASSERT_TRUE(render.Draw(picture.data()));
      EXPECT_TRUE(QuadrantsIn(hwnd, dest, l.tolerance));
      DestroyWindow(hwnd);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutDraw,
    ::testing::Values(Layout{"BGR24", {24, 0xFF0000, 0x00FF00, 0x0000FF}, CVideoRender::kSurface, 12},
                      Layout{"RGB24", {24, 0x0000FF, 0x00FF00, 0xFF0000}, CVideoRender::kPicture, 12},
                      Layout{"RGB0", {32, 0x0000FF, 0x00FF00, 0xFF0000}, CVideoRender::kPicture, 12},
                      Layout{"XRGB", {32, 0x00FF00, 0xFF0000, 0xFF000000}, CVideoRender::kPicture, 12},
                      Layout{"RGB555", {16, 0x7C00, 0x03E0, 0x001F}, CVideoRender::kPicture, 12},
                      Layout{"RGB444", {16, 0x0F00, 0x00F0, 0x000F}, CVideoRender::kPicture, 20},
                      Layout{"masks 6-5-5", {16, 0xFC00, 0x03E0, 0x001F}, CVideoRender::kPicture, 12},
                      Layout{"masks 10-10-10", {32, 0x3FF00000, 0x000FFC00, 0x000003FF}, CVideoRender::kPicture, 12}),
    [](const ::testing::TestParamInfo<Layout>& p) {
      std::string name;
      for (const char* c = p.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      return name;
    });

// Pictures of odd width whose colours vary along each row land exactly, row for row: the
// drawing reads rows at the picture's padded stride (a shear shows at once).
TEST(VideoRender, OddWidthRowsLandExactly) {
  for (int bits : {16, 32})
    for (int width : {63, 177}) {
      SCOPED_TRACE(bits);
      SCOPED_TRACE(width);
      const int height = 9;
      // The window is exactly the picture's size, so the read-back width equals width and the
      // pixels below can be compared index for index.
      HWND hwnd = CreateHeadlessWindow(nullptr, width, height, bits);
      CVideoRender render;
      BITMAPINFO asked = AskedFormat(width, height);
      ASSERT_TRUE(render.Init(hwnd, &asked));
      BITMAPINFO f{};
      render.GetFormat(&f);
      const size_t stride = qv::picture::PaddedRowBytes(width, bits);
      ASSERT_EQ(f.bmiHeader.biSizeImage, stride * height);
      // At 16 bits, width 63 leaves 2 padding bytes per row and width 177 leaves 2. Reading 0xEE
      // padding as pixels would shift colours along the row.
      std::vector<uint8_t> picture(stride * height, 0xEE);  // padding bytes are never drawn
      std::vector<uint32_t> want(size_t(width) * height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // Every channel changes from pixel to pixel, so any row shifted by even one pixel
          // mismatches. For example, x=1,y=0 gives 0x2505FC.
          const uint32_t rgb = uint32_t(x * 37 + y * 11) % 256 << 16 | uint32_t(x * 5 + 200 * y) % 256 << 8 |
                               uint32_t(255 - x * 3) % 256;
          uint8_t* px = picture.data() + size_t(height - 1 - y) * stride + size_t(x) * bits / 8;
          if (bits == 32) {
            std::memcpy(px, &rgb, 4);
            // The top byte is dropped because the read-back pixel is compared without it.
            want[size_t(y) * width + x] = rgb & 0xFFFFFF;
          } else {
            const uint16_t v = uint16_t((rgb >> 8 & 0xF800) | (rgb >> 5 & 0x07E0) | (rgb >> 3 & 0x1F));
            std::memcpy(px, &v, 2);
            // Each channel is expanded by integer scaling, so red 16 becomes 16*255/31 = 131. The
            // check demands exact equality, so the drawing must expand channels the same way.
            want[size_t(y) * width + x] = (v >> 11) * 255 / 31 << 16 | (v >> 5 & 63) * 255 / 63 << 8 | (v & 31) * 255 / 31;
          }
        }
      const RECT dest{0, 0, width, height};
      render.SetDrawRect(&dest);
      ASSERT_TRUE(render.Draw(picture.data()));
      std::vector<uint32_t> px;
      int w = 0, h = 0;
      ASSERT_TRUE(ReadWindowPixels(hwnd, &px, &w, &h));
      int wrong = 0;
      for (size_t i = 0; i < want.size(); ++i) wrong += px[i] != want[i];
      EXPECT_EQ(wrong, 0);
      DestroyWindow(hwnd);
    }
}

}  // namespace
