/*
 * Checks font metrics and text drawing on an offscreen canvas, with no windows involved.
 * TextCanvas owns a memory DC with a white bitmap and a selected font. Each test draws into it and
 * measures the box around non-white pixels with Inked, or asks DrawTextA for sizes through
 * DT_CALCRECT. Topics are the LOGFONT height rules, the face that renders Chinese text, ellipsis,
 * wrapping, vertical centring, prefix handling, alignment and opaque backgrounds.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ui/ui.h"

using namespace qv::win;

namespace {

constexpr char kSongTi[] = "\xCB\xCE\xCC\xE5";                  // 宋体
constexpr char kChinese[] = "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4";  // 中文测试

// A white memory DC with a font selected.
class TextCanvas {
 public:
  // The bitmap is selected before the white fill so the fill lands in it. Transparent background
  // mode makes text touch only glyph pixels, which keeps Inked a measure of the glyphs alone.
  TextCanvas(int w, int h, int height, const char* face = kSongTi) : w_(w), h_(h) {
    dc_ = CreateCompatibleDC(nullptr);
    bmp_ = CreateCompatibleBitmap(dc_, w, h);
    SelectObject(dc_, bmp_);
    RECT r{0, 0, w, h};
    FillRect(dc_, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWeight = FW_NORMAL;
    std::strcpy(lf.lfFaceName, face);
    font_ = CreateFontIndirectA(&lf);
    SelectObject(dc_, font_);
    SetBkMode(dc_, TRANSPARENT);
  }
  // The DC is deleted first, then the bitmap and font that were selected into it.
  ~TextCanvas() {
    DeleteDC(dc_);
    DeleteObject(bmp_);
    DeleteObject(font_);
  }
  HDC dc() const { return dc_; }
  // The box around every pixel that is not white (empty when none).
  RECT Inked() const {
    // The box starts inverted, left w and right 0, so with no ink its right stays 0. One inked
    // pixel at 3,4 gives 3,4,4,5.
    RECT b{w_, h_, 0, 0};
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        if (GetPixel(dc_, x, y) != RGB(255, 255, 255)) {
          b.left = std::min(b.left, x);
          b.top = std::min(b.top, y);
          b.right = std::max(b.right, x + 1);
          b.bottom = std::max(b.bottom, y + 1);
        }
    return b;
  }

 private:
  int w_, h_;
  HDC dc_;
  HBITMAP bmp_;
  HFONT font_;
};

// A negative lfHeight sets the character height: -12 needs tmHeight minus tmInternalLeading to be
// 12. A positive one sets the whole cell: 12 needs tmHeight to be 12.
TEST(Text, HeightsFollowTheFontRecordRules) {
  struct Case {
    int lfHeight;
    bool cell;  // positive: the cell height; negative: the character height
  } cases[] = {{-12, false}, {12, true}, {-16, false}, {20, true}};
  for (const Case& c : cases) {
    TextCanvas cv(10, 10, c.lfHeight);
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(cv.dc(), &tm));
    if (c.cell)
      EXPECT_EQ(tm.tmHeight, c.lfHeight) << c.lfHeight;
    else
      EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, -c.lfHeight) << c.lfHeight;
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    SIZE s{};
    ASSERT_TRUE(GetTextExtentPoint32A(cv.dc(), "Hello", 5, &s));
    // A single line's extent is exactly one cell high.
    EXPECT_EQ(s.cy, tm.tmHeight);
    EXPECT_GT(s.cx, 0);
  }
}

TEST(Text, SongTiDrawsChineseInWenQuanYiWithoutMissingGlyphs) {
  TextCanvas cv(120, 30, -12);
  // The requested face is drawn using this family; GetTextFaceA below still reports the requested
  // 4-byte name.
  EXPECT_EQ(GetFontFamilyInUse(cv.dc()), "WenQuanYi Micro Hei");
  EXPECT_EQ(CountMissingGlyphs(cv.dc(), kChinese, -1), 0);
  ASSERT_TRUE(TextOutA(cv.dc(), 2, 2, kChinese, int(std::strlen(kChinese))));
  const RECT ink = cv.Inked();
  EXPECT_GT(ink.right - ink.left, 30);  // four characters of about 12 pixels
  // Text starts at y 2, and 16 pixels is the room allowed for a 12-pixel character.
  EXPECT_LE(ink.bottom, 2 + 16);
  char face[40];
  EXPECT_EQ(GetTextFaceA(cv.dc(), sizeof face, face), 4);
  EXPECT_STREQ(face, kSongTi);
}

TEST(Text, EndEllipsisStaysInsideItsRectangle) {
  TextCanvas cv(200, 20, -12);
  RECT r{10, 0, 70, 20};
  const char* text = "A long line of text that does not fit";
  // DT_NOCLIP means only the ellipsis logic, not clipping, can keep the ink between 10 and 70.
  DrawTextA(cv.dc(), text, -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOCLIP);
  const RECT ink = cv.Inked();
  EXPECT_LE(ink.right, 70);
  EXPECT_GT(ink.right, 55);
  // Without the ellipsis (and without clipping) the line runs on.
  TextCanvas plain(200, 20, -12);
  DrawTextA(plain.dc(), text, -1, &r, DT_SINGLELINE | DT_NOCLIP);
  EXPECT_GT(plain.Inked().right, 100);
}

TEST(Text, CalcRectGivesTheWrappedHeightAndTheWidestLine) {
  TextCanvas cv(10, 10, -12);
  TEXTMETRICA tm{};
  GetTextMetricsA(cv.dc(), &tm);
  SIZE widest{};
  GetTextExtentPoint32A(cv.dc(), "wider words", 11, &widest);
  // The rectangle is just wide enough for "wider words", so the text wraps into two lines ending
  // with that phrase.
  RECT r{5, 5, 5 + widest.cx + 2, 1000};
  const int h = DrawTextA(cv.dc(), "one two wider words", -1, &r, DT_WORDBREAK | DT_CALCRECT);
  EXPECT_EQ(h, 2 * tm.tmHeight);
  EXPECT_EQ(r.bottom, 5 + 2 * tm.tmHeight);
  // DT_CALCRECT narrows the rectangle to the widest line and only measures, so the canvas stays
  // blank.
  EXPECT_EQ(r.right - r.left, widest.cx);  // narrowed to the widest line
  EXPECT_EQ(cv.Inked().right, 0);  // nothing drawn
  // Explicit line breaks without word breaking.
  RECT lines{0, 0, 500, 0};
  // Both "\r\n" and a lone "\n" break a line, giving three lines.
  EXPECT_EQ(DrawTextA(cv.dc(), "a\r\nb\nc", -1, &lines, DT_CALCRECT), 3 * tm.tmHeight);
}

TEST(Text, VerticalCentreOnlyWithSingleLine) {
  TEXTMETRICA tm{};
  for (bool single : {true, false}) {
    TextCanvas cv(100, 60, -12);
    GetTextMetricsA(cv.dc(), &tm);
    RECT r{0, 0, 100, 60};
    DrawTextA(cv.dc(), "Hg", -1, &r, DT_VCENTER | (single ? DT_SINGLELINE : 0));
    const RECT ink = cv.Inked();
    if (single) {
      // DT_VCENTER acts only with DT_SINGLELINE. For a 14-pixel cell the bound would be
      // (60-14)/2-2=21.
      EXPECT_GT(ink.top, (60 - tm.tmHeight) / 2 - 2);
    } else {
      EXPECT_LT(ink.top, tm.tmHeight);  // drawn at the top
    }
  }
}

TEST(Text, PrefixesUnderlineAndDoubleAmpersandsDrawOne) {
  TextCanvas cv(10, 10, -12);
  // Measures only: DT_CALCRECT sets r.right to the drawn width.
  auto width = [&](const char* s, uint32_t flags) {
    RECT r{0, 0, 1000, 100};
    DrawTextA(cv.dc(), s, -1, &r, DT_CALCRECT | DT_SINGLELINE | flags);
    return r.right;
  };
  // "&&" draws a single '&', so it is as wide as "a&b" with prefixes off.
  EXPECT_EQ(width("a&&b", 0), width("a&b", DT_NOPREFIX));
  EXPECT_EQ(width("&Open", 0), width("Open", 0));
  // With DT_NOPREFIX the '&' is drawn as a character, making the text wider.
  EXPECT_GT(width("&Open", DT_NOPREFIX), width("Open", 0));
  // The prefixed character is underlined: more ink below the baseline than without.
  TextCanvas a(80, 30, -12), b(80, 30, -12);
  RECT r{2, 2, 80, 30};
  DrawTextA(a.dc(), "&nn", -1, &r, DT_SINGLELINE);
  DrawTextA(b.dc(), "nn", -1, &r, DT_SINGLELINE);
  // The underline under the prefixed 'n' pushes the ink lower than in plain "nn".
  EXPECT_GT(a.Inked().bottom, b.Inked().bottom);
}

TEST(Text, AlignmentAndOpaqueBackground) {
  TextCanvas cv(100, 20, -12);
  RECT r{0, 0, 100, 20};
  SetTextColor(cv.dc(), RGB(255, 0, 0));
  DrawTextA(cv.dc(), "x", -1, &r, DT_RIGHT | DT_SINGLELINE);
  // Right alignment in a 100-wide rectangle leaves the 'x' past column 80.
  EXPECT_GT(cv.Inked().left, 80);
  TextCanvas bg(100, 20, -12);
  SetBkMode(bg.dc(), OPAQUE);
  SetBkColor(bg.dc(), RGB(0, 0, 255));
  DrawTextA(bg.dc(), "x", -1, &r, DT_CENTER | DT_SINGLELINE);
  const RECT ink = bg.Inked();
  EXPECT_GT(ink.left, 30);
  EXPECT_LT(ink.right, 70);
  // OPAQUE mode fills the character cell with the background colour, so the ink box's corner is
  // blue, not the text colour.
  EXPECT_EQ(GetPixel(bg.dc(), ink.left, ink.top), RGB(0, 0, 255));
}

}  // namespace
