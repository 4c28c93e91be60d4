/*
 * Checks CVideoTextOverlay and CVideoTextList against their rules: lines becoming mask rows, font
 * height chosen from picture size and lumora.ini, the shared colour, painting in each supported
 * format, clipping, pulling the corner inside the picture, the length check, and relative
 * positions across format changes. The fixture writes lumora.ini where the overlay reads it.
 * Painting tests fill guarded buffers with 0x80, so any write outside the mask or past the picture
 * shows up.
 */
#include "video/pixels/text_overlay.h"

#include <gtest/gtest.h>

#include "platform/os/text.h"
#include "testing/program_dir.h"
#include "testing/temp_dir.h"
#include "video/pixels/tests/pixels_test_util.h"

namespace qv::pixels {
namespace {

using test::Guarded;
using test::Header;
using test::Rgb;

class TextOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a font, TextRaster::Create gives nullptr and every mask stays empty, so each test
    // would fail for that reason alone; a fatal failure here skips the test body.
    ASSERT_FALSE(OverlayFontFile().empty()) << "no CJK font found through fontconfig";
  }
  // Replaces the whole file; the overlay reads it only at SetText, so a loop must call this before
  // each SetText.
  void Ini(const std::string& text) { qv::testing::WriteFile(dir_.File("lumora.ini"), text); }

  // Mask bytes are 0 or 1, so this is the number of pixels a complete paint must change.
  int MaskOnes(const CVideoTextOverlay& o) { return int(std::count(o.Mask().begin(), o.Mask().end(), 1)); }

  qv::testing::ScopedProgramDir dir_;
};

// One line's height is the unit: "AB\nCD" gives two lines, while "AB\n" gives one because the
// trailing line feed only ends the first line.
TEST_F(TextOverlayTest, LineFeedsSplitTheTextIntoLines) {
  CVideoTextOverlay one, two, trailing;
  one.SetText("AB");
  two.SetText("AB\nCD");
  trailing.SetText("AB\n");
  ASSERT_GT(one.MaskHeight(), 0);
  EXPECT_EQ(two.MaskHeight(), 2 * one.MaskHeight());
  EXPECT_EQ(trailing.MaskHeight(), one.MaskHeight());
  EXPECT_EQ(one.MaskWidth() % 2, 0);
  EXPECT_EQ(int(one.Mask().size()), one.MaskWidth() * one.MaskHeight());
}

TEST_F(TextOverlayTest, TwoLineChineseTextLandsInBothHalvesOfTheMask) {
  CVideoTextOverlay o;
  // SetText expects GBK, so the UTF-8 literal is converted first.
  o.SetText(os::Utf8ToGbk("你好\n世界").c_str());
  const int w = o.MaskWidth(), h = o.MaskHeight();
  ASSERT_GT(w, 0);
  // Mask values are 0 or 1, so these sums count text pixels in the upper and the lower half of the
  // rows.
  int top = 0, bottom = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) (r < h / 2 ? top : bottom) += o.Mask()[size_t(r) * w + c];
  EXPECT_GT(top, 20);
  EXPECT_GT(bottom, 20);
  // Two wide glyphs per line: wider than two Latin letters at the same size.
  CVideoTextOverlay latin;
  latin.SetText("ii");
  EXPECT_GT(w, latin.MaskWidth());
}

TEST_F(TextOverlayTest, NullTextHoldsNoMaskAndPaintsNothing) {
  CVideoTextOverlay o;
  const BITMAPINFOHEADER f = Rgb(16, 16, 24);
  o.SetFormat(&f);
  o.SetText("A");
  // The null text clears the mask made from "A"; Draw then returns before touching the 16 rows of
  // 48 bytes, and length 0 skips the size check.
  o.SetText(nullptr);
  EXPECT_TRUE(o.Mask().empty());
  Guarded pic(16 * 48, 0x80);
  o.Draw(pic.data(), 0);
  EXPECT_EQ(std::count(pic.data(), pic.data() + pic.size(), 0x80), ptrdiff_t(pic.size()));
}

TEST_F(TextOverlayTest, FontHeightFollowsThePictureSizeAndTheIni) {
  // 640x480 is a listed size, so with no ini its height is the missing "640*480" key's default 0.
  // 500x400 is not listed and keeps 30. A nonzero AutoSize overrides both, and "352*288" gives 18.
  // FontHeight reports 0 unchanged, yet the mask is never empty because the rasteriser treats 0 as
  // its default height.
  struct {
    const char* ini;
    int w, h;
    int expect;
  } cases[] = {
      {"", 640, 480, 0},
      {"", 500, 400, 30},
      {"[VideoTextSize]\nAutoSize=24\n", 640, 480, 24},
      {"[VideoTextSize]\nAutoSize=24\n", 500, 400, 24},
      {"[VideoTextSize]\n352*288=18\n", 352, 288, 18},
  };
  for (const auto& c : cases) {
    Ini(c.ini);
    CVideoTextOverlay o;
    const BITMAPINFOHEADER f = Rgb(c.w, c.h, 24);
    o.SetFormat(&f);
    o.SetText("A");
    EXPECT_EQ(o.FontHeight(), c.expect) << c.ini << c.w;
    EXPECT_GT(o.MaskHeight(), 0);
  }
  CVideoTextOverlay unformatted;
  unformatted.SetText("A");
  // Without SetFormat no size lookup happens, so the height stays 30.
  EXPECT_EQ(unformatted.FontHeight(), 30);
}

TEST_F(TextOverlayTest, ColourComesFromTheIniAtEverySetText) {
  CVideoTextOverlay o;
  o.SetText("A");
  // With no ini, red defaults to 255 and green and blue to 0.
  EXPECT_EQ(VideoFx_TextColour(), 0x00FF0000u);
  // Each component keeps its low byte: 300 becomes 0x2C and 16 becomes 0x10.
  Ini("[VideoTextColor]\nred=0\ngreen=300\nblue=16\n");
  o.SetText("A");
  EXPECT_EQ(VideoFx_TextColour(), 0x00002C10u);  // 300 & 0xFF = 0x2C
}

// RGB cases are bottom-up with rows padded to 4 bytes; packed YUV is top-down at 2 bytes per
// pixel. Even and odd columns differ only for YUV, where the chroma byte is U or V.
struct PaintCase {
  const char* name;
  BITMAPINFOHEADER format;
  int bytesPerPixel;
  bool bottomUp;
  // Expected bytes of a painted pixel at even and at odd x.
  std::vector<BYTE> even, odd;
};

class OverlayPaintTest : public TextOverlayTest, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(OverlayPaintTest, PaintsEveryMaskPixelAndNothingElse) {
  const PaintCase& p = GetParam();
  CVideoTextOverlay o;
  o.SetFormat(&p.format);
  o.SetText("Hi");
  ASSERT_GT(o.MaskWidth(), 0);
  const int W = p.format.biWidth, H = p.format.biHeight;
  // 61 pixels at 24 bits is 183 bytes, padded to 184; at 16 bits 122 becomes 124; YUV at 62 pixels
  // is 124.
  const int stride = p.bottomUp ? (W * p.bytesPerPixel + 3) & ~3 : W * 2;
  Guarded pic(size_t(stride) * H, 0x80);
  o.Draw(pic.data(), int(pic.size()));
  EXPECT_TRUE(pic.GuardsIntact());
  int painted = 0;
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      // SetText alone leaves the corner at (0, 0), so mask row r is picture row r from the top,
      // stored as row H - 1 - r when bottom-up.
      const int row = p.bottomUp ? H - 1 - r : r;
      const BYTE* px = pic.data() + size_t(row) * stride + size_t(c) * p.bytesPerPixel;
      const bool inMask = r < o.MaskHeight() && c < o.MaskWidth() && o.Mask()[size_t(r) * o.MaskWidth() + c] == 1;
      const std::vector<BYTE>& want = (c & 1) ? p.odd : p.even;
      bool matches = true, untouched = true;
      for (int k = 0; k < p.bytesPerPixel; ++k) {
        matches = matches && px[k] == want[k];
        untouched = untouched && px[k] == 0x80;
      }
      if (inMask) {
        EXPECT_TRUE(matches) << p.name << " at " << r << "," << c;
        ++painted;
      } else {
        EXPECT_TRUE(untouched) << p.name << " at " << r << "," << c;
      }
    }
  // The counts agree only if every mask pixel fell inside the picture and was painted.
  EXPECT_EQ(painted, MaskOnes(o));
}

// rgb32 expects the default colour 0x00FF0000 written low byte first. rgb16 and rgb24 expect the
// fixed bytes Draw writes, and BI_BITFIELDS 16 is painted like BI_RGB 16. YUV widths are even, so
// column pairs are complete.
INSTANTIATE_TEST_SUITE_P(
    Formats, OverlayPaintTest,
    ::testing::Values(
        PaintCase{"rgb16", Rgb(61, 40, 16), 2, true, {0xFF, 0x00}, {0xFF, 0x00}},
        PaintCase{"bitfields16", [] { auto h = Rgb(61, 40, 16); h.biCompression = BI_BITFIELDS; return h; }(), 2, true,
                  {0xFF, 0x00}, {0xFF, 0x00}},
        PaintCase{"rgb24", Rgb(61, 40, 24), 3, true, {255, 0, 0}, {255, 0, 0}},
        PaintCase{"rgb32", Rgb(61, 40, 32), 4, true, {0, 0, 255, 0}, {0, 0, 255, 0}},
        PaintCase{"yuy2", Header("YUY2", 62, 40, 16), 2, false, {0x23, 0xED}, {0x23, 0x6E}},
        PaintCase{"uyvy", Header("UYVY", 62, 40, 16), 2, false, {0xED, 0x23}, {0x6E, 0x23}}),
    [](const ::testing::TestParamInfo<PaintCase>& case_info) { return std::string(case_info.param.name); });

TEST_F(TextOverlayTest, TextWiderAndTallerThanThePictureIsClippedToIt) {
  // At (500, 500) the text is larger than the 13 by 9 picture both ways, so Draw pulls the corner
  // to (0, 0) and clips.
  for (const BITMAPINFOHEADER& f : {Rgb(13, 9, 24), Rgb(13, 9, 32), Header("YUY2", 13, 9, 16)}) {
    CVideoTextOverlay o;
    o.SetFormat(&f);
    o.SetTextAt("WWWWWWWW\nWWWWWWWW", 500, 500);
    ASSERT_GT(o.MaskWidth(), 13);
    ASSERT_GT(o.MaskHeight(), 9);
    const int bpp = f.biBitCount / 8;
    // 24 bits: 39 bytes padded to 40; 32 bits: 52; YUY2: 26 with no padding.
    const int stride = f.biCompression == BI_RGB ? (13 * bpp + 3) & ~3 : 26;
    Guarded pic(size_t(stride) * 9, 0x80);
    o.Draw(pic.data(), int(pic.size()));
    EXPECT_TRUE(pic.GuardsIntact());
    for (int r = 0; r < 9; ++r)  // row padding stays as it was
      for (int k = 13 * (f.biCompression == BI_RGB ? bpp : 2); k < stride; ++k)
        EXPECT_EQ(pic.data()[r * stride + k], 0x80);
    EXPECT_NE(std::count(pic.data(), pic.data() + pic.size(), 0x80), ptrdiff_t(pic.size()));
  }
}

TEST_F(TextOverlayTest, CornerPositionIsPulledInsideThePicture) {
  CVideoTextOverlay o;
  const BITMAPINFOHEADER f = Header("YUY2", 200, 100, 16);
  o.SetFormat(&f);
  // SetTextAt records 1000 / 200 = 5.0 but keeps x at 1000; only Draw pulls the corner in, to (199
  // - cx, 99 - cy).
  o.SetTextAt("Hi", 1000, 1000);
  const int cx = o.MaskWidth(), cy = o.MaskHeight();
  Guarded pic(200 * 2 * 100, 0x80);
  o.Draw(pic.data(), int(pic.size()));
  EXPECT_TRUE(pic.GuardsIntact());
  // Painting starts at (W - cx - 1, H - cy - 1): the last column and row stay untouched.
  for (int r = 0; r < 100; ++r) EXPECT_EQ(pic.data()[r * 400 + 398], 0x80);
  // Row 99 lies below the painted block, so all 400 of its bytes keep 0x80; byte 398 above is the
  // Y of the last column.
  for (int c = 0; c < 400; ++c) EXPECT_EQ(pic.data()[99 * 400 + c], 0x80);
  int painted = 0;
  // Y bytes sit at even offsets in YUY2; the count must equal the mask's 1s.
  for (int r = 100 - cy - 1; r < 99; ++r)
    for (int c = 200 - cx - 1; c < 199; ++c) painted += pic.data()[r * 400 + 2 * c] == 0x23;
  EXPECT_EQ(painted, MaskOnes(o));
}

TEST_F(TextOverlayTest, ShortPictureLengthPaintsNothing) {
  CVideoTextOverlay o;
  const BITMAPINFOHEADER f = Rgb(32, 32, 32);
  o.SetFormat(&f);
  o.SetText("Hi");
  Guarded pic(32 * 32 * 4, 0x80);
  // One byte short of 4096 fails the size check.
  o.Draw(pic.data(), 32 * 32 * 4 - 1);
  EXPECT_EQ(std::count(pic.data(), pic.data() + pic.size(), 0x80), ptrdiff_t(pic.size()));
}

TEST_F(TextOverlayTest, UnsupportedFormatIsNeverPainted) {
  CVideoTextOverlay o;
  // I420 leaves Merge::None, so Draw returns at once.
  const BITMAPINFOHEADER f = Header("I420", 32, 32, 12);
  o.SetFormat(&f);
  o.SetText("Hi");
  Guarded pic(32 * 32 * 2, 0x80);
  o.Draw(pic.data(), 0);
  EXPECT_EQ(std::count(pic.data(), pic.data() + pic.size(), 0x80), ptrdiff_t(pic.size()));
}

TEST_F(TextOverlayTest, RelativePositionFollowsFormatChanges) {
  CVideoTextOverlay o;
  const BITMAPINFOHEADER small = Rgb(320, 240, 24), big = Rgb(640, 480, 24);
  o.SetFormat(&small);
  // The first placement on a formatted overlay records 160 / 320 = 0.5 and 60 / 240 = 0.25.
  o.SetTextAt("A", 160, 60);
  EXPECT_EQ(o.X(), 160);
  EXPECT_EQ(o.Y(), 60);
  // The recorded fractions give 0.5 * 640 = 320 and 0.25 * 480 = 120.
  o.SetFormat(&big);
  EXPECT_EQ(o.X(), 320);
  EXPECT_EQ(o.Y(), 120);
}

TEST_F(TextOverlayTest, TextListReplacesRemovesAndFormatsItsEntries) {
  CVideoTextList list;
  const BITMAPINFOHEADER f = Rgb(64, 48, 24);
  list.SetFormat(&f);
  list.Set("A", 2, 3);
  // The same position replaces "A"; (20, 3) adds a second entry.
  list.Set("B", 2, 3);
  list.Set("C", 20, 3);
  EXPECT_EQ(list.Count(), 2);
  // A null text only removes the entry at (2, 3).
  list.Set(nullptr, 2, 3);
  EXPECT_EQ(list.Count(), 1);
  // 64 pixels of 3 bytes make 192-byte rows, already a multiple of 4.
  Guarded pic(64 * 3 * 48, 0x80);
  list.Draw(pic.data(), int(pic.size()));
  EXPECT_NE(std::count(pic.data(), pic.data() + pic.size(), 0x80), ptrdiff_t(pic.size()));
  EXPECT_TRUE(pic.GuardsIntact());
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace qv::pixels
