/*
 * Pins down pixel-exact GDI behaviour: which edge pixels shapes and lines cover, dash and hatch
 * phases, pattern tiling, stretching, raster operations, blits, object lifetime, clipping, origins
 * and regions, and then icons, alpha-shaped windows and BMP loading. Canvas wraps a memory DC over
 * a white bitmap and turns pixels into strings, so an expected picture can be written as text
 * rows. Every test builds its own canvases, and any created object is swapped out of its DC before
 * DeleteObject, because a selected object cannot be deleted (ObjectRules checks this).
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/picture/bmp_file.h"
#include "platform/ui/tests/ui_test_support.h"

using namespace qv::win;

namespace {

// COLORREF holds 0x00BBGGRR, so these exact values are what GetPixel returns and what Row maps to
// letters.
constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = 0, kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0),
                   kBlue = RGB(0, 0, 255);

// A memory DC over a white bitmap of w x h.
class Canvas {
 public:
  // Only the width is kept, because Row needs it as its default end; the white fill gives every
  // test a known '.' background.
  Canvas(int w, int h) : w_(w) {
    dc_ = CreateCompatibleDC(nullptr);
    bmp_ = CreateCompatibleBitmap(dc_, w, h);
    old_ = SelectObject(dc_, bmp_);
    RECT r{0, 0, w, h};
    FillRect(dc_, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  // The original bitmap is put back first, since the canvas bitmap cannot be deleted while it is
  // still selected.
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bmp_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bmp_; }
  // GetPixel returns CLR_INVALID for a point outside the clip region, which Row shows as '?'.
  COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }
  // One character per pixel of a row: '#' black, '.' white, 'r', 'g', 'b', '?' other.
  std::string Row(int y, int x0 = 0, int x1 = -1) const {
    std::string s;
    // A negative x1 means up to the width; Row(11, 8, 12) reads x = 8 through 11.
    for (int x = x0; x < (x1 < 0 ? w_ : x1); ++x) {
      const COLORREF c = At(x, y);
      s += c == kBlack ? '#' : c == kWhite ? '.' : c == kRed ? 'r' : c == kGreen ? 'g' : c == kBlue ? 'b' : '?';
    }
    return s;
  }
  std::string Column(int x, int y0, int y1) const {
    std::string s;
    // Builds the column from one-pixel Row slices, one per y from y0 to y1 - 1.
    for (int y = y0; y < y1; ++y) s += Row(y, x, x + 1);
    return s;
  }

 private:
  int w_;
  HDC dc_;
  HBITMAP bmp_;
  HGDIOBJ old_;
};

// Rectangle(2, 1, 7, 5) with a pen covers x 2..6 and y 1..4, with the outline inside that box;
// with NULL_PEN only x 2..5 and y 1..3 get filled, one pixel short at the right and bottom.
TEST(Gdi, RectangleCoversLeftTopButNotRightBottom) {
  struct Case {
    int pen;  // stock pen
    std::vector<std::string> rows;
  } cases[] = {
      {BLACK_PEN, {"..........", "..#####...", "..#rrr#...", "..#rrr#...", "..#####...", ".........."}},
      {NULL_PEN, {"..........", "..rrrr....", "..rrrr....", "..rrrr....", "..........", ".........."}},
  };
  for (const Case& c : cases) {
    Canvas cv(10, 6);
    HBRUSH red = CreateSolidBrush(kRed);
    // The red brush stays selected until WHITE_BRUSH replaces it, and only then can DeleteObject
    // succeed.
    SelectObject(cv.dc(), red);
    SelectObject(cv.dc(), GetStockObject(c.pen));
    ASSERT_TRUE(Rectangle(cv.dc(), 2, 1, 7, 5));
    for (int y = 0; y < 6; ++y) EXPECT_EQ(cv.Row(y), c.rows[size_t(y)]) << "pen " << c.pen << " row " << y;
    SelectObject(cv.dc(), GetStockObject(WHITE_BRUSH));
    EXPECT_TRUE(DeleteObject(red));
  }
}

// A line from (5, 0) to (5, 10) paints y 0..9; the end point stays white, but it becomes the new
// current position.
TEST(Gdi, LinesHitExactPixelsAndLeaveOutTheirEnd) {
  Canvas cv(12, 12);
  MoveToEx(cv.dc(), 5, 0, nullptr);
  LineTo(cv.dc(), 5, 10);
  EXPECT_EQ(cv.Column(5, 0, 12), "##########..");
  EXPECT_EQ(cv.Column(4, 0, 12), "............");
  EXPECT_EQ(cv.Column(6, 0, 12), "............");
  POINT pos;
  GetCurrentPositionEx(cv.dc(), &pos);
  EXPECT_EQ(pos.x, 5);
  EXPECT_EQ(pos.y, 10);
  // Diagonal: one pixel per step, end excluded.
  MoveToEx(cv.dc(), 0, 0, nullptr);
  // The diagonal from (0, 0) to (4, 4) paints (0, 0) through (3, 3) and never (4, 4).
  LineTo(cv.dc(), 4, 4);
  EXPECT_EQ(cv.At(3, 3), kBlack);
  EXPECT_EQ(cv.At(4, 4), kWhite);
  // A polyline leaves out only its last point.
  POINT pts[] = {{8, 11}, {11, 11}, {11, 8}};
  // The segment from (8, 11) to (11, 11) covers x 8..10, and the next one starts at (11, 11) and
  // runs up to (11, 9); only the final point (11, 8) is left out.
  Polyline(cv.dc(), pts, 3);
  EXPECT_EQ(cv.Row(11, 8, 12), "####");
  EXPECT_EQ(cv.At(11, 8), kWhite);
}

// For a 1-pixel pen, PS_DOT runs 3 on and 3 off, PS_DASH 18 on and 6 off, PS_DASHDOT 9-6-3 and
// PS_DASHDOTDOT 9-3-3-3; in OPAQUE mode the gaps are filled with the red background colour.
TEST(Gdi, DashStylesAndTheBackgroundMode) {
  struct Case {
    int style;
    int mode;
    std::string row;
  } cases[] = {
      {PS_DOT, TRANSPARENT, "###...###...###..."},
      {PS_DOT, OPAQUE, "###rrr###rrr###rrr"},
      {PS_DASHDOT, TRANSPARENT, "#########......###"},
      {PS_DASHDOTDOT, TRANSPARENT, "#########...###..."},
      {PS_DASH, TRANSPARENT, "##################"},
  };
  for (const Case& c : cases) {
    Canvas cv(30, 1);
    HPEN pen = CreatePen(c.style, 1, kBlack);
    SelectObject(cv.dc(), pen);
    SetBkMode(cv.dc(), c.mode);
    SetBkColor(cv.dc(), kRed);
    MoveToEx(cv.dc(), 0, 0, nullptr);
    LineTo(cv.dc(), 30, 0);
    EXPECT_EQ(cv.Row(0, 0, 18), c.row) << "style " << c.style;
    if (c.style == PS_DASH) {
      // The dash turns off at x = 18 for 6 pixels and turns on again at x = 24.
      EXPECT_EQ(cv.Row(0, 18, 30), "......######");
    }
    SelectObject(cv.dc(), GetStockObject(BLACK_PEN));
    DeleteObject(pen);
  }
}

// Hatch lines repeat every 8 pixels, counted from the brush origin: origin x = 3 moves the
// vertical lines to x = 3 and 11, origin y = 1 puts the horizontal line on row 1, and the forward
// diagonal moves one pixel right per row.
TEST(Gdi, HatchesFollowTheBrushOrigin) {
  struct Case {
    int hatch;
    POINT origin;
    std::string row0, row1;
  } cases[] = {
      {HS_VERTICAL, {0, 0}, "#.......#.......", "#.......#......."},
      {HS_VERTICAL, {3, 0}, "...#.......#....", "...#.......#...."},
      {HS_HORIZONTAL, {0, 1}, "................", "################"},
      {HS_FDIAGONAL, {0, 0}, "#.......#.......", ".#.......#......"},
  };
  for (const Case& c : cases) {
    Canvas cv(16, 2);
    HBRUSH hatch = CreateHatchBrush(c.hatch, kBlack);
    SetBrushOrgEx(cv.dc(), c.origin.x, c.origin.y, nullptr);
    SetBkMode(cv.dc(), TRANSPARENT);
    RECT r{0, 0, 16, 2};
    FillRect(cv.dc(), &r, hatch);
    EXPECT_EQ(cv.Row(0), c.row0) << "hatch " << c.hatch << " origin " << c.origin.x;
    EXPECT_EQ(cv.Row(1), c.row1) << "hatch " << c.hatch << " origin " << c.origin.x;
    DeleteObject(hatch);
  }
}

// The pattern's (1, 1) stays white, and device pixel (x, y) takes pattern pixel (x % 2, y % 2)
// whatever the fill rectangle is: x = 1 on row 2 is pattern (1, 0), which is green.
TEST(Gdi, PatternBrushTilesFromTheDcOrigin) {
  Canvas pattern(2, 2);
  SetPixel(pattern.dc(), 0, 0, kRed);
  SetPixel(pattern.dc(), 1, 0, kGreen);
  SetPixel(pattern.dc(), 0, 1, kBlue);
  HBRUSH brush = CreatePatternBrush(pattern.bitmap());
  ASSERT_NE(brush, nullptr);
  Canvas cv(6, 3);
  RECT r{1, 1, 6, 3};
  FillRect(cv.dc(), &r, brush);
  EXPECT_EQ(cv.Row(0), "......");
  EXPECT_EQ(cv.Row(1), "..b.b.");  // x = 1 is column 1 of the pattern
  EXPECT_EQ(cv.Row(2), ".grgrg");
  DeleteObject(brush);
}

TEST(Gdi, StretchOfAColumnFillsEveryRow) {
  Canvas column(1, 32);
  // Every row gets its own colour, with red rising by 8 and blue falling by 8; row 31 is (248, 0,
  // 7), so nothing overflows a byte.
  for (int y = 0; y < 32; ++y) SetPixel(column.dc(), 0, y, RGB(uint8_t(y * 8), 0, uint8_t(255 - y * 8)));
  for (int mode : {COLORONCOLOR, HALFTONE}) {
    Canvas wide(250, 32);
    SetStretchBltMode(wide.dc(), mode);
    ASSERT_TRUE(StretchBlt(wide.dc(), 0, 0, 250, 32, column.dc(), 0, 0, 1, 32, SRCCOPY));
    // Rows 0, 7, 14, 21 and 28 are sampled at both edges and in the middle; because the vertical
    // scale is 1:1, each mode has to copy the source colour exactly.
    for (int y = 0; y < 32; y += 7)
      for (int x : {0, 1, 124, 249}) EXPECT_EQ(wide.At(x, y), column.At(0, y)) << "mode " << mode << " " << x << "," << y;
  }
}

TEST(Gdi, XorPenAndDstInvertTwiceRestoreThePicture) {
  Canvas cv(20, 20);
  HBRUSH red = CreateSolidBrush(kRed);
  RECT r{0, 0, 10, 20};
  FillRect(cv.dc(), &r, red);
  std::vector<std::string> before;
  for (int y = 0; y < 20; ++y) before.push_back(cv.Row(y));
  // With R2_XORPEN, red 0x0000FF XOR cyan 0xFFFF00 gives white at the first pass, and drawing the
  // same line a second time XORs the colour back.
  SetROP2(cv.dc(), R2_XORPEN);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 255, 255));
  SelectObject(cv.dc(), pen);
  for (int i = 0; i < 2; ++i) {
    MoveToEx(cv.dc(), 0, 5, nullptr);
    LineTo(cv.dc(), 20, 15);
    if (i == 0) {
      EXPECT_EQ(cv.At(0, 5), kWhite);  // red XOR cyan
    }
  }
  for (int i = 0; i < 2; ++i) {
    // DSTINVERT turns red (3, 3) into cyan, and the second call inverts it back, so the before
    // rows match again.
    PatBlt(cv.dc(), 3, 3, 12, 12, DSTINVERT);
    if (i == 0) {
      EXPECT_EQ(cv.At(3, 3), RGB(0, 255, 255));
    }
  }
  for (int y = 0; y < 20; ++y) EXPECT_EQ(cv.Row(y), before[size_t(y)]) << y;
  SelectObject(cv.dc(), GetStockObject(BLACK_PEN));
  DeleteObject(pen);
  DeleteObject(red);
}

TEST(Gdi, BlitsCopyAndCombine) {
  Canvas src(4, 4), dst(8, 8);
  SetPixel(src.dc(), 1, 1, kRed);
  // The destination offset (2, 3) moves source pixel (1, 1) to (3, 4).
  ASSERT_TRUE(BitBlt(dst.dc(), 2, 3, 4, 4, src.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(dst.At(3, 4), kRed);
  EXPECT_EQ(dst.At(2, 3), kWhite);
  // SRCAND of red with red stays red; SRCINVERT below XORs red with red and leaves black.
  ASSERT_TRUE(BitBlt(dst.dc(), 2, 3, 4, 4, src.dc(), 0, 0, SRCAND));
  EXPECT_EQ(dst.At(3, 4), kRed);
  ASSERT_TRUE(BitBlt(dst.dc(), 2, 3, 4, 4, src.dc(), 0, 0, SRCINVERT));
  EXPECT_EQ(dst.At(3, 4), kBlack);
  // A 24-bit bottom-up DIB drawn top side up.
  uint8_t bits[2 * 4] = {0, 0, 255, 0, 255, 0, 0, 0};  // bottom row red, top row blue (one pixel each, padded)
  BITMAPINFO bi{};
  // The header reads 40 bytes, width 1, height 2 (a positive height means bottom-up), 1 plane, 24
  // bits per pixel; StretchDIBits returns the 2 scan lines it copied.
  bi.bmiHeader = BITMAPINFOHEADER{40, 1, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  EXPECT_EQ(StretchDIBits(dst.dc(), 0, 0, 1, 2, 0, 0, 1, 2, bits, &bi, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(dst.At(0, 0), kBlue);
  EXPECT_EQ(dst.At(0, 1), kRed);
}

TEST(Gdi, ObjectRules) {
  Canvas cv(4, 4);
  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  HGDIOBJ old = SelectObject(cv.dc(), pen);
  EXPECT_EQ(old, GetStockObject(BLACK_PEN));  // a new DC holds the stock objects
  // A pen still selected into a DC cannot be deleted; once it is swapped out, the same handle
  // deletes once and then goes stale.
  EXPECT_FALSE(DeleteObject(pen));            // selected: refused
  SelectObject(cv.dc(), old);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_FALSE(DeleteObject(pen));  // stale
  // Selecting a deleted handle fails and returns null.
  EXPECT_EQ(SelectObject(cv.dc(), pen), nullptr);
  // DeleteObject on a stock object reports success, but the object stays usable.
  EXPECT_TRUE(DeleteObject(GetStockObject(NULL_PEN)));  // stock objects stay
  EXPECT_NE(SelectObject(cv.dc(), GetStockObject(NULL_PEN)), nullptr);
  // A bitmap sits in one memory DC at a time.
  HDC other = CreateCompatibleDC(nullptr);
  // The canvas bitmap is already selected into cv's DC, so a second DC refuses it.
  EXPECT_EQ(SelectObject(other, cv.bitmap()), nullptr);
  DeleteDC(other);
  LOGFONTA lf{};
  HFONT system = static_cast<HFONT>(GetCurrentObject(cv.dc(), OBJ_FONT));
  ASSERT_EQ(GetObjectA(system, sizeof lf, &lf), int(sizeof lf));
  EXPECT_STREQ(lf.lfFaceName, "System");
  BITMAP bm{};
  ASSERT_EQ(GetObjectA(cv.bitmap(), sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 4);
  EXPECT_EQ(GetObjectType(cv.dc()), OBJ_MEMDC);
  // Calls on a deleted DC handle fail: SetTextColor returns CLR_INVALID and drawing returns false.
  HDC gone = CreateCompatibleDC(nullptr);
  DeleteDC(gone);
  EXPECT_EQ(SetTextColor(gone, kRed), CLR_INVALID);
  EXPECT_FALSE(Rectangle(gone, 0, 0, 1, 1));
}

// The ellipse box runs from 2,1 to 18,11 and excludes its right and bottom edges, so x = 17 is
// painted but x = 18 is not.
TEST(Gdi, ShapesStayInsideTheirBox) {
  Canvas cv(20, 12);
  SelectObject(cv.dc(), GetStockObject(BLACK_BRUSH));
  ASSERT_TRUE(Ellipse(cv.dc(), 2, 1, 18, 11));
  EXPECT_EQ(cv.At(10, 6), kBlack);
  EXPECT_EQ(cv.At(2, 1), kWhite);    // corner outside
  EXPECT_EQ(cv.At(18, 6), kWhite);   // right edge excluded
  EXPECT_EQ(cv.At(2, 6), kBlack);    // left edge reached
  EXPECT_EQ(cv.At(17, 6), kBlack);
  Canvas rr(20, 12);
  // The 8 x 8 corner ellipses leave (0, 0) outside the shape; the black pen outline reaches (10,
  // 0) and (19, 6).
  ASSERT_TRUE(RoundRect(rr.dc(), 0, 0, 20, 12, 8, 8));
  EXPECT_EQ(rr.At(0, 0), kWhite);
  EXPECT_EQ(rr.At(10, 0), kBlack);
  EXPECT_EQ(rr.At(19, 6), kBlack);
  // A quarter arc, counter-clockwise from the right end to the top.
  Canvas arc(21, 21);
  // The radials point at (20, 10) on the right and (10, 0) at the top, so the default
  // counter-clockwise direction draws only the upper right quarter.
  ASSERT_TRUE(Arc(arc.dc(), 0, 0, 21, 21, 20, 10, 10, 0));
  EXPECT_EQ(arc.At(17, 3), kBlack);  // upper right quarter
  EXPECT_EQ(arc.At(3, 17), kWhite);  // lower left untouched
  POINT tri[] = {{0, 0}, {10, 0}, {0, 10}};
  Canvas poly(12, 12);
  // Inside points take the DC's default white brush, so (1, 1) stays white while the outline at
  // (0, 5) is black.
  ASSERT_TRUE(Polygon(poly.dc(), tri, 3));
  EXPECT_EQ(poly.At(1, 1), kWhite);  // white stock brush inside
  EXPECT_EQ(poly.At(0, 5), kBlack);
  EXPECT_EQ(poly.At(8, 8), kWhite);
}

TEST(Gdi, ClippingAndOrigins) {
  Canvas cv(10, 10);
  IntersectClipRect(cv.dc(), 2, 2, 6, 6);
  RECT box;
  EXPECT_EQ(GetClipBox(cv.dc(), &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 2);
  RECT all{0, 0, 10, 10};
  FillRect(cv.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // After the fill only x 2..5, y 2..5 are black; GetPixel outside the clip returns CLR_INVALID
  // instead of white.
  EXPECT_EQ(cv.At(1, 1), CLR_INVALID);  // outside the clip nothing is read either
  SelectClipRgn(cv.dc(), nullptr);
  EXPECT_EQ(cv.Row(1), "..........");
  EXPECT_EQ(cv.Row(2), "..####....");
  // A viewport origin of (5, 5) maps logical (0, 0) to device (5, 5) for both SetPixel and
  // GetPixel, which is why the red shows at (5, 5) once the origin is reset.
  SetViewportOrgEx(cv.dc(), 5, 5, nullptr);
  SetPixel(cv.dc(), 0, 0, kRed);
  EXPECT_EQ(cv.At(0, 0), kRed);
  SetViewportOrgEx(cv.dc(), 0, 0, nullptr);
  EXPECT_EQ(cv.At(5, 5), kRed);
  // RestoreDC brings back the saved state, so the text colour returns to the default black.
  const int saved = SaveDC(cv.dc());
  SetTextColor(cv.dc(), kRed);
  RestoreDC(cv.dc(), saved);
  EXPECT_EQ(GetTextColor(cv.dc()), kBlack);
}

TEST(Regions, CornersCombinationsAndTests) {
  // The 10 x 10 corner ellipses cut off (0, 0), (0, 1) and (19, 19); the right edge x = 20 is
  // excluded.
  HRGN round = CreateRoundRectRgn(0, 0, 20, 20, 10, 10);
  struct Case {
    int x, y;
    bool in;
  } cases[] = {{0, 0, false}, {0, 1, false}, {10, 0, true}, {0, 10, true}, {19, 19, false}, {19, 10, true}, {20, 10, false}};
  for (const Case& c : cases) EXPECT_EQ(PtInRegion(round, c.x, c.y), c.in) << c.x << "," << c.y;
  // out starts as an empty region and serves only as the destination of each combine.
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), out = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(out, a, b, RGN_AND), SIMPLEREGION);
  RECT box;
  GetRgnBox(out, &box);
  EXPECT_EQ(box.left, 5);
  EXPECT_EQ(box.right, 10);
  EXPECT_EQ(CombineRgn(out, a, b, RGN_OR), COMPLEXREGION);
  // XOR drops the overlap from 5 to 10, so (7, 7) is outside even though both rectangles contain
  // it.
  EXPECT_EQ(CombineRgn(out, a, b, RGN_XOR), COMPLEXREGION);
  EXPECT_FALSE(PtInRegion(out, 7, 7));
  EXPECT_EQ(CombineRgn(out, a, a, RGN_DIFF), NULLREGION);
  // Shifting b by -5, -5 turns it into 0,0,10,10, the same region as a.
  OffsetRgn(b, -5, -5);
  EXPECT_TRUE(EqualRgn(a, b));
  HRGN ellipse = CreateEllipticRgn(0, 0, 10, 10);
  EXPECT_FALSE(PtInRegion(ellipse, 0, 0));
  EXPECT_TRUE(PtInRegion(ellipse, 5, 5));
  POINT tri[] = {{0, 0}, {10, 0}, {0, 10}};
  HRGN poly = CreatePolygonRgn(tri, 3, ALTERNATE);
  EXPECT_TRUE(PtInRegion(poly, 1, 1));
  EXPECT_FALSE(PtInRegion(poly, 8, 8));
  for (HRGN r : {round, a, b, out, ellipse, poly}) EXPECT_TRUE(DeleteObject(r));
  // Every handle was deleted, so combining them fails with RGN_ERROR.
  EXPECT_EQ(CombineRgn(out, a, b, RGN_OR), RGN_ERROR);  // deleted
}

}  // namespace

namespace {

TEST(Icons, DrawBlendsByAlphaAndGreysWhenDisabled) {
  qv::picture::IconImage img;
  img.width = 2;
  img.height = 1;
  // Pixels are 0xAARRGGBB; the second pixel has alpha 0 and leaves the white canvas showing.
  img.argb = {0xFFFF0000u, 0x00000000u};  // opaque red, then a transparent pixel
  HICON icon = CreateIconFromPicture(img, false);
  ASSERT_NE(icon, nullptr);
  Canvas cv(4, 2);
  ASSERT_TRUE(DrawIcon(cv.dc(), 1, 1, icon));
  EXPECT_EQ(cv.At(1, 1), kRed);
  EXPECT_EQ(cv.At(2, 1), kWhite);
  // With DSS_DISABLED the icon is drawn at (0, 0) in grey: equal red and green values, lighter
  // than mid-grey.
  ASSERT_TRUE(DrawStateA(cv.dc(), nullptr, nullptr, LPARAM(icon), 0, 0, 0, 0, 0, DST_ICON | DSS_DISABLED));
  const COLORREF grey = cv.At(0, 0);
  EXPECT_EQ(GetRValue(grey), GetGValue(grey));
  EXPECT_GT(GetRValue(grey), 127);
  // Scaled to 4 x 2, the single red source pixel covers x 0..1 on both rows.
  ASSERT_TRUE(DrawIconEx(cv.dc(), 0, 0, icon, 4, 2, 0, nullptr, DI_NORMAL));  // scaled
  EXPECT_EQ(cv.At(1, 1), kRed);
  EXPECT_EQ(cv.At(0, 0), kRed);  // the red pixel now covers two columns
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DrawIcon(cv.dc(), 0, 0, icon));
}

TEST(Icons, RegionFromAlphaClipsPaintAndHits) {
  // A skin picture whose alpha-0 pixels are outside the window: a 4 x 4 picture with its left
  // column transparent gives the window's region.
  qv::picture::IconImage skin;
  skin.width = skin.height = 4;
  skin.argb.assign(16, 0xFF0000FFu);
  for (int y = 0; y < 4; ++y) skin.argb[size_t(y) * 4] = 0;
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  // Adds a 1 x 1 rectangle for each pixel with nonzero alpha, which leaves columns 1 to 3 of every
  // row.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      if (skin.argb[size_t(y) * 4 + x] >> 24) {
        HRGN px = CreateRectRgn(x, y, x + 1, y + 1);
        // The combine uses region as both destination and source, so the region grows in place.
        CombineRgn(region, region, px, RGN_OR);
        DeleteObject(px);
      }
  SetHeadlessWindows(true);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = QV_THIS_MODULE;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(uintptr_t(COLOR_WINDOW + 1));
  wc.lpszClassName = "UiSkinned";
  RegisterClassA(&wc);
  // below is created first at the same spot, so skinned lies over it.
  HWND below = CreateWindowExA(0, "UiSkinned", "", WS_POPUP | WS_VISIBLE, 500, 500, 4, 4, 0, nullptr, QV_THIS_MODULE, nullptr);
  HWND skinned = CreateWindowExA(0, "UiSkinned", "", WS_POPUP | WS_VISIBLE, 500, 500, 4, 4, 0, nullptr, QV_THIS_MODULE, nullptr);
  // Once SetWindowRgn succeeds, the system owns the region, which is why it is never deleted here.
  SetWindowRgn(skinned, region, true);
  HDC dc = GetDC(skinned);
  RECT all{0, 0, 4, 4};
  HBRUSH red = CreateSolidBrush(kRed);
  FillRect(dc, &all, red);
  ReleaseDC(skinned, dc);
  DeleteObject(red);
  std::vector<uint32_t> px;
  int w, h;
  ReadWindowPixels(skinned, &px, &w, &h);
  // px[0] is (0, 0) in the transparent column; px[1] is (1, 0) inside the region.
  EXPECT_NE(px[0], 0xFF0000u);  // outside the region nothing was drawn
  EXPECT_EQ(px[1], 0xFF0000u);
  // Screen point (500, 501) is skinned's local (0, 1), outside its region, so the hit falls
  // through to below; (502, 501) is local (2, 1) and hits skinned.
  EXPECT_EQ(WindowFromPoint(POINT{500, 501}), below);
  EXPECT_EQ(WindowFromPoint(POINT{502, 501}), skinned);
  DestroyWindow(skinned);
  DestroyWindow(below);
  // Unregistering keeps the class from carrying over into other tests in the same process.
  UnregisterClassA("UiSkinned", QV_THIS_MODULE);
}

}  // namespace

namespace {

TEST(Icons, BmpFileLoadsAsABitmap) {
  // A 2 x 2 24-bit file: bottom row blue, green; top row red, white.
  const uint8_t rows[] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};
  const std::string path = ::testing::TempDir() + "ui_load_image.bmp";
  ASSERT_TRUE(qv::picture::WriteBmp24File(path.c_str(), 2, 2, rows, sizeof rows));
  HBITMAP bmp = static_cast<HBITMAP>(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  ASSERT_NE(bmp, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bmp);
  EXPECT_EQ(GetPixel(dc, 0, 0), kRed);
  EXPECT_EQ(GetPixel(dc, 1, 0), kWhite);
  EXPECT_EQ(GetPixel(dc, 0, 1), kBlue);
  EXPECT_EQ(GetPixel(dc, 1, 1), kGreen);
  // The DC goes first, so the bitmap is no longer selected when DeleteObject runs.
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_EQ(LoadImageA(nullptr, "/nonexistent.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
  // The file holds a bitmap, so asking for an icon from it fails.
  EXPECT_EQ(LoadImageA(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr);  // not an icon
}

}  // namespace
