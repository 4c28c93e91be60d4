/*
 * Tests that images copied into a window's surface land at the right client position and read back
 * with the expected colours. Block builds a one-colour image in a surface's format. BlockAt then
 * probes the drawn block in the ReadWindowPixels output: its corners and centre must have the
 * colour, and its outside neighbours must not. Headless tests run once at 32 and once at 16 bits
 * per pixel, and one more test checks a custom 24-bit layout. X11 tests run on a real display
 * twice, once through shared memory and once with QV_NO_XSHM set, and they are skipped when
 * DISPLAY is unset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "testing/x11/x11_test_window.h"
#include "platform/window/window.h"

using namespace qv::win;

namespace {

// A top-down block of one colour in the given format.
std::vector<uint8_t> Block(const PixelFormat& f, int w, int h, uint32_t rgb) {
  // Bytes per pixel, despite the name: 4 for 32 bits, 2 for 16.
  const int bpp = f.bitsPerPixel / 8;
  uint32_t pixel = 0;
  // At 16 bits the 0x00RRGGBB colour is packed as 5-6-5 by keeping each channel's top bits:
  // 0xFF0000 gives 0xF800, 0x00FF00 gives 0x07E0, 0x0000FF gives 0x001F.
  if (f.bitsPerPixel == 16)
    pixel = ((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) | ((rgb >> 3) & 0x1F);
  else
    pixel = rgb;  // 0x00RRGGBB in both 24- and 32-bit layouts here
  std::vector<uint8_t> out(size_t(w) * h * bpp);
  // out.size() is a whole number of pixels, so each copy of the first bpp bytes of pixel stays in
  // bounds; on a little-endian host those are its low-order bytes.
  for (size_t i = 0; i < out.size(); i += bpp) std::memcpy(&out[i], &pixel, bpp);
  return out;
}

// Whether the block of colour rgb lies at x, y (its corners and centre) and its neighbours
// outside it have another colour.
::testing::AssertionResult BlockAt(HWND h, int x, int y, int w, int hgt, uint32_t rgb) {
  std::vector<uint32_t> px;
  int width = 0, height = 0;
  if (!ReadWindowPixels(h, &px, &width, &height)) return ::testing::AssertionFailure() << "no pixels";
  auto at = [&](int cx, int cy) { return px[size_t(cy) * width + cx]; };
  // For a 10x6 block at 20,30 the inside probes are 20,30, 29,35 and 25,33, and the outside ones
  // are 19,30, 20,29, 30,30 and 20,36.
  const struct {
    int x, y;
    bool inside;
  } probes[] = {{x, y, true}, {x + w - 1, y + hgt - 1, true}, {x + w / 2, y + hgt / 2, true}, {x - 1, y, false},
                {x, y - 1, false}, {x + w, y, false}, {x, y + hgt, false}};
  for (const auto& p : probes) {
    // Probes off the client area are skipped, so a block clipped at an edge is still checked by
    // its other probes.
    if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height) continue;
    if ((at(p.x, p.y) == rgb) != p.inside)
      return ::testing::AssertionFailure() << "pixel " << p.x << "," << p.y << " is " << at(p.x, p.y) << ", block colour " << rgb;
  }
  return ::testing::AssertionSuccess();
}

// The parameter is the bits per pixel given to CreateHeadlessWindow.
class HeadlessSurface : public ::testing::TestWithParam<int> {};

TEST_P(HeadlessSurface, PutImageLandsAtItsPlaceAndReadsBack) {
  HWND h = CreateHeadlessWindow(nullptr, 64, 48, GetParam());
  PixelFormat f{};
  ASSERT_TRUE(GetWindowPixelFormat(h, &f));
  EXPECT_EQ(f.bitsPerPixel, GetParam());
  auto red = Block(f, 10, 6, 0xFF0000);
  // The pitch is one packed row: 10 pixels of 4 or 2 bytes gives 40 or 20.
  ASSERT_TRUE(PutImage(h, 20, 30, 10, 6, red.data(), 10 * f.bitsPerPixel / 8));
  EXPECT_TRUE(BlockAt(h, 20, 30, 10, 6, 0xFF0000));
  DestroyWindow(h);
}

TEST_P(HeadlessSurface, PutImageIsClippedToTheClientArea) {
  HWND h = CreateHeadlessWindow(nullptr, 32, 32, GetParam());
  PixelFormat f{};
  GetWindowPixelFormat(h, &f);
  auto green = Block(f, 20, 20, 0x00FF00);
  const int pitch = 20 * f.bitsPerPixel / 8;
  // On the 32x32 client this clips to left 0, top 22, right 10, bottom 32, so a 10x10 part lands
  // at 0,22, starting 10 columns into each source row.
  ASSERT_TRUE(PutImage(h, -10, 22, 20, 20, green.data(), pitch));
  EXPECT_TRUE(BlockAt(h, 0, 22, 10, 10, 0x00FF00));
  // Returns true because clipping leaves left 40 >= right 32.
  EXPECT_TRUE(PutImage(h, 40, 40, 20, 20, green.data(), pitch));  // wholly outside: nothing
  // The pitch is one byte shorter than a 20-pixel row, so the call is refused.
  EXPECT_FALSE(PutImage(h, 0, 0, 20, 20, green.data(), pitch - 1));
  EXPECT_FALSE(PutImage(h, 0, 0, 20, 20, nullptr, pitch));
  // A bottom-up picture walked with a negative pitch: its last row in memory lands on top.
  auto blue = Block(f, 4, 2, 0x0000FF);
  auto white = Block(f, 4, 1, 0xFFFFFF);
  // white.size() is one 4-pixel row, so this overwrites the second row of the 4x2 blue image.
  std::copy(white.begin(), white.end(), blue.begin() + ptrdiff_t(white.size()));  // second row white
  // Starting at the second row with pitch minus one row, client row 2 gets the white row and row 3
  // gets the blue one.
  ASSERT_TRUE(PutImage(h, 2, 2, 4, 2, blue.data() + white.size(), -int(white.size())));
  EXPECT_TRUE(BlockAt(h, 2, 2, 4, 1, 0xFFFFFF));
  EXPECT_TRUE(BlockAt(h, 2, 3, 4, 1, 0x0000FF));
  DestroyWindow(h);
}

INSTANTIATE_TEST_SUITE_P(Depths, HeadlessSurface, ::testing::Values(32, 16));

TEST(HeadlessSurfaceOfFormat, KeepsItsLayoutAndRefusesImpossibleOnes) {
  const PixelFormat rgb24{24, 0x0000FF, 0x00FF00, 0xFF0000};
  HWND h = CreateHeadlessWindowOfFormat(nullptr, 8, 4, rgb24);
  ASSERT_NE(h, 0u);
  PixelFormat f{};
  ASSERT_TRUE(GetWindowPixelFormat(h, &f));
  EXPECT_EQ(f.bitsPerPixel, 24);
  EXPECT_EQ(f.redMask, 0x0000FFu);
  const uint8_t rgb[3] = {0x10, 0x20, 0x30};  // red, green, blue bytes
  ASSERT_TRUE(PutImage(h, 1, 1, 1, 1, rgb, 3));
  std::vector<uint32_t> px;
  int w = 0, ht = 0;
  ASSERT_TRUE(ReadWindowPixels(h, &px, &w, &ht));
  // Pixel 1,1 is at index w + 1; the red, green and blue bytes read back as 0x102030.
  EXPECT_EQ(px[size_t(w) + 1], 0x102030u);
  DestroyWindow(h);
  // Each is refused: 8 bits per pixel; a zero blue mask; green 0x0FE0 overlapping red 0xF800 at
  // 0x0800; red 0x1F800 lying outside the 16-bit word 0xFFFF.
  for (const PixelFormat& bad : {PixelFormat{8, 0xE0, 0x1C, 0x03}, PixelFormat{16, 0xF800, 0x07E0, 0},
                                 PixelFormat{16, 0xF800, 0x0FE0, 0x001F}, PixelFormat{16, 0x1F800, 0x07E0, 0x001F}})
    EXPECT_EQ(CreateHeadlessWindowOfFormat(nullptr, 8, 4, bad), 0u) << bad.bitsPerPixel;
}

// Pictures go through MIT-SHM, or through XPutImage when it is switched off.
class X11Surface : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The true case forces the XPutImage path; the value is overwritten if it is already set.
    if (GetParam()) setenv("QV_NO_XSHM", "1", 1);
  }
  // Unset after each case so later tests get the default path.
  void TearDown() override { unsetenv("QV_NO_XSHM"); }
};

TEST_P(X11Surface, PictureReadsBackWithTheRightColoursAtTheRightPlace) {
  qv::testing::X11TestWindow xw(30, 40, 160, 120);
  if (!xw.Valid()) GTEST_SKIP() << "no X display";
  HWND h = AttachX11Window(xw.Id());
  ASSERT_NE(h, 0u);
  RECT r{};
  ASSERT_TRUE(GetClientRect(h, &r));
  EXPECT_EQ(r.right, 160);
  EXPECT_EQ(r.bottom, 120);
  POINT p{0, 0};
  // Client 0,0 maps to the X window's screen position, 30,40.
  ClientToScreen(h, &p);
  EXPECT_EQ(p.x, 30);
  EXPECT_EQ(p.y, 40);
  PixelFormat f{};
  ASSERT_TRUE(GetWindowPixelFormat(h, &f));
  ASSERT_TRUE(f.bitsPerPixel == 32 || f.bitsPerPixel == 16) << f.bitsPerPixel;
  auto blue = Block(f, 16, 8, 0x0000FF);
  EXPECT_TRUE(xw.RetryWhileCovered([&] {
    if (!PutImage(h, 100, 90, 16, 8, blue.data(), 16 * f.bitsPerPixel / 8)) return ::testing::AssertionFailure() << "put";
    return BlockAt(h, 100, 90, 16, 8, 0x0000FF);
  }));
  // A larger picture afterwards (the shared segment grows) still lands.
  auto white = Block(f, 150, 50, 0xFFFFFF);
  EXPECT_TRUE(xw.RetryWhileCovered([&] {
    if (!PutImage(h, 5, 5, 150, 50, white.data(), 150 * f.bitsPerPixel / 8)) return ::testing::AssertionFailure() << "put";
    return BlockAt(h, 5, 5, 150, 50, 0xFFFFFF);
  }));
  DestroyWindow(h);
}

INSTANTIATE_TEST_SUITE_P(Paths, X11Surface, ::testing::Values(false, true),
                         [](const auto& case_info) { return case_info.param ? "PutImage" : "SharedMemory"; });

TEST(X11Attach, RefusesAnIdThatIsNoWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  EXPECT_EQ(AttachX11Window(0x7FFFFFF0), 0u);
}

}  // namespace

namespace {

TEST(X11Attach, WindowDestroyedByTheHostFailsQuietly) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  // Keeps a connection open so the server does not reset when xw closes its own.
  qv::testing::X11TestWindow keepServerUp(0, 0, 8, 8);
  HWND h = 0;
  {
    qv::testing::X11TestWindow xw(10, 10, 64, 64);
    ASSERT_TRUE(xw.Valid());
    h = AttachX11Window(xw.Id());
    ASSERT_NE(h, 0u);
  }  // the host's window is gone; our handle still exists
  PixelFormat f{};
  ASSERT_TRUE(GetWindowPixelFormat(h, &f));
  std::vector<uint8_t> pixels(size_t(16) * 16 * 4);
  RECT r{1, 1, 1, 1};
  EXPECT_TRUE(GetClientRect(h, &r));
  EXPECT_EQ(r.right, 0);  // no client area left: pictures are clipped away
  PutImage(h, 0, 0, 16, 16, pixels.data(), 64);  // no X error reaches the process
  std::vector<uint32_t> read;
  int w = 0, hh = 0;
  // With the X window gone there are no pixels to read.
  EXPECT_FALSE(ReadWindowPixels(h, &read, &w, &hh));
  EXPECT_TRUE(DestroyWindow(h));
}

}  // namespace
