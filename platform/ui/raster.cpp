// Pixel writes shared by every drawing call: raster operations, brush colours (hatches and
// patterns against the brush origin) and fills through a clip region or a coverage mask.
#include <algorithm>

#include "platform/ui/gdi_internal.h"

namespace qv::win {

namespace {

// 8 x 8 hatch rows, bit 7 = leftmost pixel.
constexpr uint8_t kHatches[6][8] = {
    {0xFF, 0, 0, 0, 0, 0, 0, 0},                            // HS_HORIZONTAL
    {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},       // HS_VERTICAL
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},       // HS_FDIAGONAL
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},       // HS_BDIAGONAL
    {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},       // HS_CROSS
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},       // HS_DIAGCROSS
};

// Remainder that is never negative for positive m, so patterns and hatches also tile left of and
// above the origin. Example: Mod(-3, 8) = 5.
int Mod(int a, int m) {
  const int r = a % m;
  return r < 0 ? r + m : r;
}

}  // namespace

// p is the pen or brush colour and d the destination, both 24-bit; the result is masked so the top
// byte is always zero. Unknown codes behave like R2_COPYPEN.
uint32_t ApplyRop2(int rop, uint32_t p, uint32_t d) {
  uint32_t r;
  switch (rop) {
    case R2_BLACK: r = 0; break;
    case R2_NOTMERGEPEN: r = ~(d | p); break;
    case R2_MASKNOTPEN: r = d & ~p; break;
    case R2_NOTCOPYPEN: r = ~p; break;
    case R2_MASKPENNOT: r = p & ~d; break;
    case R2_NOT: r = ~d; break;
    case R2_XORPEN: r = d ^ p; break;
    case R2_NOTMASKPEN: r = ~(d & p); break;
    case R2_MASKPEN: r = d & p; break;
    case R2_NOTXORPEN: r = ~(d ^ p); break;
    case R2_NOP: r = d; break;
    case R2_MERGENOTPEN: r = d | ~p; break;
    case R2_MERGEPENNOT: r = p | ~d; break;
    case R2_MERGEPEN: r = d | p; break;
    case R2_WHITE: r = 0xFFFFFF; break;
    default: r = p; break;  // R2_COPYPEN
  }
  return r & 0xFFFFFF;
}

// Returning false means the pixel is left untouched. Patterns and hatches are indexed by the
// offset from the brush origin, wrapped to the pattern size. A hatch bit that is set gives the
// brush colour; a clear bit gives the background only in opaque mode. Example: org.x = 2 and x = 0
// give Mod(-2, 8) = 6, testing bit 0x02.
bool BrushPaint::Color(int x, int y, uint32_t* rgb) const {
  if (!brush || brush->style == BS_SOLID) {
    *rgb = ToPixel(solid);
    return true;
  }
  if (brush->style == BS_PATTERN) {
    *rgb = brush->pattern[size_t(Mod(y - org.y, brush->ph)) * brush->pw + size_t(Mod(x - org.x, brush->pw))];
    return true;
  }
  if (brush->style == BS_HATCHED) {
    const uint8_t row = kHatches[brush->hatch][Mod(y - org.y, 8)];
    if (row & (0x80 >> Mod(x - org.x, 8))) {
      *rgb = ToPixel(brush->color);
      return true;
    }
    *rgb = bk;
    return bkOpaque;
  }
  return false;  // BS_NULL
}

BrushPaint MakeBrushPaint(const Dc& dc, const Target& t, const BrushObj* brush) {
  BrushPaint p;
  p.brush = brush;
  // A brush flagged dcBrush takes the DC's brush colour; no brush gives solid 0.
  p.solid = brush ? (brush->dcBrush ? dc.s.dcBrush : brush->color) : 0;
  p.bk = ToPixel(dc.s.bk);
  p.bkOpaque = dc.s.bkMode == OPAQUE;
  // The origin is moved into canvas coordinates so patterns line up with the DC's brush origin
  // wherever the canvas sits.
  p.org = POINT{dc.s.brushOrg.x + t.devToCanvas.x, dc.s.brushOrg.y + t.devToCanvas.y};
  return p;
}

// The area is clipped first. Solid copies fill whole row spans; everything else goes pixel by
// pixel through Color and ApplyRop2. The whole clipped area is recorded as drawn, even pixels
// where Color returned false.
void FillArea(Target& t, const PixRegion& area, const BrushPaint& paint, int rop2) {
  if (paint.brush && paint.brush->style == BS_NULL) return;
  PixRegion r = area;
  r.Intersect(t.clip);
  const bool fastSolid = (!paint.brush || paint.brush->style == BS_SOLID) && rop2 == R2_COPYPEN;
  const uint32_t solid = ToPixel(paint.solid);
  for (const RECT& rc : r.Rects()) {
    for (int y = rc.top; y < rc.bottom; ++y) {
      uint32_t* row = &t.At(0, y);
      if (fastSolid) {
        std::fill(row + rc.left, row + rc.right, solid);
        continue;
      }
      for (int x = rc.left; x < rc.right; ++x) {
        uint32_t c;
        // The destination's top byte is dropped before the raster operation, and the stored pixel
        // ends with it zero.
        if (paint.Color(x, y, &c)) row[x] = ApplyRop2(rop2, c, row[x] & 0xFFFFFF);
      }
    }
  }
  t.drawn.Union(r);
}

// Mask values of 128 and above take the pen colour. A value of exactly 1 marks a dash gap and
// takes the gap colour only when gapsOpaque. Other values leave the pixel alone. The whole clipped
// mask box is recorded as drawn.
void FillMask(Target& t, const Mask& mask, uint32_t pen, bool gapsOpaque, uint32_t gap, int rop2) {
  PixRegion r(RECT{mask.x0, mask.y0, mask.x0 + mask.w, mask.y0 + mask.h});
  r.Intersect(t.clip);
  for (const RECT& rc : r.Rects())
    for (int y = rc.top; y < rc.bottom; ++y) {
      uint32_t* row = &t.At(0, y);
      for (int x = rc.left; x < rc.right; ++x) {
        const uint8_t a = mask.at(x, y);
        if (a >= 128)
          row[x] = ApplyRop2(rop2, pen, row[x] & 0xFFFFFF);
        else if (a == 1 && gapsOpaque)
          row[x] = ApplyRop2(rop2, gap, row[x] & 0xFFFFFF);
      }
    }
  t.drawn.Union(r);
}

// Like FillMask, but covered pixels take the brush colour at that position, so patterns and
// hatches show through the mask.
void FillMaskBrush(Target& t, const Mask& mask, const BrushPaint& paint, int rop2) {
  if (paint.brush && paint.brush->style == BS_NULL) return;
  PixRegion r(RECT{mask.x0, mask.y0, mask.x0 + mask.w, mask.y0 + mask.h});
  r.Intersect(t.clip);
  for (const RECT& rc : r.Rects())
    for (int y = rc.top; y < rc.bottom; ++y) {
      uint32_t* row = &t.At(0, y);
      for (int x = rc.left; x < rc.right; ++x) {
        uint32_t c;
        if (mask.at(x, y) >= 128 && paint.Color(x, y, &c)) row[x] = ApplyRop2(rop2, c, row[x] & 0xFFFFFF);
      }
    }
  t.drawn.Union(r);
}

}  // namespace qv::win
