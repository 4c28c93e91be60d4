// Lines and shapes under GDI's pixel rules: cosmetic (1-pixel) lines by Bresenham with the five
// dash styles, LineTo without its end point, rectangles and ellipses covering [left, right) x
// [top, bottom), arcs counter-clockwise; curved outlines and wide pens rasterised by cairo
// without anti-aliasing into a coverage mask.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/ui/gdi_internal.h"
#include "platform/ui/region.h"

namespace qv::win {

namespace {

// Run lengths in pixels, alternating drawn and gap and starting with drawn. Only the first count
// entries are used.
struct DashStyle {
  int count;
  int runs[6];
};

// Null for solid, inside-frame and other styles, which draw an unbroken line.
const DashStyle* DashOf(uint32_t style) {
  static const DashStyle kDash{2, {18, 6}}, kDot{2, {3, 3}}, kDashDot{4, {9, 6, 3, 6}},
      kDashDotDot{6, {9, 3, 3, 3, 3, 3}};
  switch (style) {
    case PS_DASH: return &kDash;
    case PS_DOT: return &kDot;
    case PS_DASHDOT: return &kDashDot;
    case PS_DASHDOTDOT: return &kDashDotDot;
    default: return nullptr;
  }
}

// A mask over bounds (canvas coordinates), limited to the canvas.
Mask NewMask(const Target& t, RECT b) {
  Mask m;
  b.left = std::max(b.left, 0);
  b.top = std::max(b.top, 0);
  b.right = std::min(b.right, t.width);
  b.bottom = std::min(b.bottom, t.height);
  if (b.right <= b.left || b.bottom <= b.top) return m;
  m.x0 = b.left;
  m.y0 = b.top;
  m.w = b.right - b.left;
  m.h = b.bottom - b.top;
  m.a.assign(size_t(m.w) * m.h, 0);
  return m;
}

// Points outside the mask are ignored. The larger value wins, so where a drawn pixel (255) meets a
// dash gap (1) on a crossing segment, the pixel stays drawn.
void Plot(Mask& m, int x, int y, uint8_t v) {
  if (x < m.x0 || y < m.y0 || x >= m.x0 + m.w || y >= m.y0 + m.h) return;
  uint8_t& a = m.a[size_t(y - m.y0) * m.w + (x - m.x0)];
  if (v > a) a = v;
}

// Rasterises a path (canvas coordinates) into a mask: filled (strokeWidth 0) or stroked.
Mask PathMask(const Target& t, RECT bounds, const std::function<void(cairo_t*)>& path, double strokeWidth,
              bool evenOdd, bool miter = false) {
  const int grow = int(std::ceil(strokeWidth / 2)) + 1;
  Mask m = NewMask(t, RECT{bounds.left - grow, bounds.top - grow, bounds.right + grow, bounds.bottom + grow});
  if (m.w == 0) return m;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, m.w);
  std::vector<uint8_t> data(size_t(stride) * m.h, 0);
  cairo_surface_t* s = cairo_image_surface_create_for_data(data.data(), CAIRO_FORMAT_A8, m.w, m.h, stride);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_translate(cr, -m.x0, -m.y0);
  path(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  if (strokeWidth > 0) {
    cairo_set_line_width(cr, strokeWidth);
    // Square caps and mitre joins are used only for the rectangle outline, keeping sharp corners;
    // other shapes get round caps and joins.
    cairo_set_line_cap(cr, miter ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, miter ? CAIRO_LINE_JOIN_MITER : CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
  } else {
    cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) m.a[size_t(y) * m.w + x] = data[size_t(y) * stride + x] >= 128 ? 255 : 0;
  return m;
}

// Defaults to `none`, meaning no outline is drawn.
struct PenPaint {
  bool none = true;
  int width = 1;
  uint32_t style = PS_SOLID;
  uint32_t color = 0;
};

// Width is at least 1. Wider pens are always solid, so dash styles only apply to one-pixel pens.
PenPaint PenOf(const Dc& dc) {
  PenPaint p;
  const PenObj* pen = dc.s.pen.get();
  if (!pen || pen->style == PS_NULL) return p;
  p.none = false;
  p.width = std::max(pen->width, 1);
  p.style = p.width > 1 ? PS_SOLID : pen->style;
  p.color = ToPixel(pen->dcPen ? dc.s.dcPen : pen->color);
  return p;
}

// Cosmetic line from a to b (canvas), end point excluded, dash phase carried in *phase.
void BresenhamInto(Mask& m, POINT a, POINT b, const DashStyle* dash, int* phase) {
  int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
  const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  int err = dx + dy;
  int x = a.x, y = a.y;
  int period = 0;
  if (dash)
    for (int i = 0; i < dash->count; ++i) period += dash->runs[i];
  while (x != b.x || y != b.y) {
    uint8_t v = 255;
    if (dash) {
      int pos = *phase % period, run = 0;
      while (pos >= dash->runs[run]) pos -= dash->runs[run++];
      v = (run % 2 == 0) ? 255 : 1;
      ++*phase;
    }
    Plot(m, x, y, v);
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// Half-open box covering every point's pixel; n must be at least 1.
RECT BoundsOf(const POINT* p, int n) {
  RECT b{p[0].x, p[0].y, p[0].x + 1, p[0].y + 1};
  for (int i = 1; i < n; ++i) {
    b.left = std::min(b.left, p[i].x);
    b.top = std::min(b.top, p[i].y);
    b.right = std::max(b.right, p[i].x + 1);
    b.bottom = std::max(b.bottom, p[i].y + 1);
  }
  return b;
}

// Draws the open polyline (canvas points) with the DC's pen; the last point is left out for
// cosmetic pens.
void StrokePolyline(Dc& dc, Target& t, const std::vector<POINT>& pts, bool closed) {
  const PenPaint pen = PenOf(dc);
  if (pen.none || pts.size() < 2) return;
  if (pen.width <= 1) {
    Mask m = NewMask(t, BoundsOf(pts.data(), int(pts.size())));
    if (m.w == 0) return;
    int phase = 0;
    for (size_t i = 0; i + 1 < pts.size(); ++i) BresenhamInto(m, pts[i], pts[i + 1], DashOf(pen.style), &phase);
    if (closed) BresenhamInto(m, pts.back(), pts.front(), DashOf(pen.style), &phase);
    FillMask(t, m, pen.color, dc.s.bkMode == OPAQUE, ToPixel(dc.s.bk), dc.s.rop2);
    return;
  }
  Mask m = PathMask(t, BoundsOf(pts.data(), int(pts.size())), [&](cairo_t* cr) {
    cairo_move_to(cr, pts[0].x + 0.5, pts[0].y + 0.5);
    for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x + 0.5, pts[i].y + 0.5);
    if (closed) cairo_close_path(cr);
  }, pen.width, false);
  if (m.w) FillMask(t, m, pen.color, false, 0, dc.s.rop2);
}

// Finds the DC and holds its mutex for the whole drawing. With no drawing target, nothing is
// drawn; a screen DC still reports true and other kinds report false.
template <typename F>
bool Draw(HDC hdc, F fn) {
  auto dc = FindDc(hdc);
  if (!dc) return false;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  Target t;
  if (!AcquireTarget(*dc, &t)) return dc->kind == Dc::Screen;
  fn(*dc, t);
  return true;
}

// Swaps coordinates so left <= right and top <= bottom.
RECT Normalized(int l, int t, int r, int b) {
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  return RECT{l, t, r, b};
}

// Fills a closed path with the brush and outlines it with the pen (canvas coordinates).
void FillAndStroke(Dc& dc, Target& t, RECT bounds, const std::function<void(cairo_t*)>& path, bool evenOdd) {
  const BrushPaint brush = MakeBrushPaint(dc, t, dc.s.brush.get());
  if (dc.s.brush && dc.s.brush->style != BS_NULL) {
    Mask fill = PathMask(t, bounds, path, 0, evenOdd);
    if (fill.w) FillMaskBrush(t, fill, brush, dc.s.rop2);
  }
  const PenPaint pen = PenOf(dc);
  if (pen.none) return;
  Mask outline = PathMask(t, bounds, path, pen.width, false);
  if (outline.w) FillMask(t, outline, pen.color, false, 0, dc.s.rop2);
}

void EllipsePath(cairo_t* cr, double cx, double cy, double rx, double ry) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, std::max(rx, 0.01), std::max(ry, 0.01));
  // A new sub-path stops cairo from drawing a line from the current point to the start of the arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
}

enum class ArcKind { Arc, Pie, Chord };

// Radii of (size - 1) / 2 put the outline through the centres of the outermost pixels. Start and
// end angles come from the radial points' pixel centres in unit-circle space. The end angle is
// pushed below the start, so the sweep runs counter-clockwise on screen. Example: a start point
// right of centre gives a1 = 0 and one above gives a2 = -pi/2.
bool ArcShape(HDC hdc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye, ArcKind kind) {
  return Draw(hdc, [&](Dc& dc, Target& t) {
    const RECT r = Normalized(left + t.ox, top + t.oy, right + t.ox, bottom + t.oy);
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    const double rx = std::max((r.right - r.left - 1) / 2.0, 0.01), ry = std::max((r.bottom - r.top - 1) / 2.0, 0.01);
    const double a1 = std::atan2((ys + t.oy + 0.5 - cy) / ry, (xs + t.ox + 0.5 - cx) / rx);
    double a2 = std::atan2((ye + t.oy + 0.5 - cy) / ry, (xe + t.ox + 0.5 - cx) / rx);
    // Equal start and end angles become a full turn, so matching radial points draw the whole
    // ellipse.
    if (a2 >= a1) a2 -= 2 * M_PI;  // counter-clockwise on screen: decreasing angle
    auto path = [&](cairo_t* cr) {
      cairo_save(cr);
      cairo_translate(cr, cx, cy);
      cairo_scale(cr, rx, ry);
      // A pie starts at the centre, so closing draws both radii; a chord closes straight across
      // the arc's ends.
      if (kind == ArcKind::Pie) cairo_move_to(cr, 0, 0);
      cairo_arc_negative(cr, 0, 0, 1, a1, a2);
      if (kind != ArcKind::Arc) cairo_close_path(cr);
      cairo_restore(cr);
    };
    if (kind == ArcKind::Arc) {
      const PenPaint pen = PenOf(dc);
      if (pen.none) return;
      Mask m = PathMask(t, r, path, pen.width, false);
      if (m.w) FillMask(t, m, pen.color, false, 0, dc.s.rop2);
    } else {
      FillAndStroke(dc, t, r, path, false);
    }
  });
}

HBRUSH ResolveBrush(HBRUSH brush) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(brush);
  // Values 1 to 31 are taken as a system colour index plus one.
  if (v >= 1 && v <= 31) return GetSysColorBrush(int(v - 1));  // (HBRUSH)(COLOR_x + 1)
  return brush;
}

}  // namespace

// Draws from the current position to (x, y), leaving out the end pixel, then moves the position
// there. When Draw returns false, the lambda after || still moves the position and returns false.
bool LineTo(HDC hdc, int x, int y) {
  return Draw(hdc, [&](Dc& dc, Target& t) {
    const POINT a{dc.s.pos.x + t.ox, dc.s.pos.y + t.oy}, b{x + t.ox, y + t.oy};
    StrokePolyline(dc, t, {a, b}, false);
    dc.s.pos = POINT{x, y};
  }) || [&] {
    if (auto dc = FindDc(hdc)) dc->s.pos = POINT{x, y};
    return false;
  }();
}

// Positions are converted to canvas coordinates; the current position is not changed.
bool Polyline(HDC hdc, const POINT* points, int count) {
  if (!points || count < 2) return false;
  return Draw(hdc, [&](Dc& dc, Target& t) {
    std::vector<POINT> pts;
    for (int i = 0; i < count; ++i) pts.push_back(POINT{points[i].x + t.ox, points[i].y + t.oy});
    StrokePolyline(dc, t, pts, false);
  });
}

// The current position starts the polyline, and the last point, in logical coordinates, becomes
// the new position.
bool PolylineTo(HDC hdc, const POINT* points, int count) {
  if (!points || count < 1) return false;
  return Draw(hdc, [&](Dc& dc, Target& t) {
    std::vector<POINT> pts{POINT{dc.s.pos.x + t.ox, dc.s.pos.y + t.oy}};
    for (int i = 0; i < count; ++i) pts.push_back(POINT{points[i].x + t.ox, points[i].y + t.oy});
    StrokePolyline(dc, t, pts, false);
    dc.s.pos = points[count - 1];
  });
}

bool Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return Draw(hdc, [&](Dc& dc, Target& t) {
    const RECT r = Normalized(left + t.ox, top + t.oy, right + t.ox, bottom + t.oy);
    const PenPaint pen = PenOf(dc);
    const BrushPaint brush = MakeBrushPaint(dc, t, dc.s.brush.get());
    // Without a pen, the fill is one pixel smaller on the right and bottom.
    if (pen.none) {
      // Without a pen the filled area is one pixel smaller on the right and bottom.
      FillArea(t, PixRegion(RECT{r.left, r.top, r.right - 1, r.bottom - 1}), brush, dc.s.rop2);
      return;
    }
    const PenObj* po = dc.s.pen.get();
    const int w = pen.width;
    const bool inside = po && po->style == PS_INSIDEFRAME;
    // Inset of the fill from the rectangle edge: 1 for one-pixel pens, the full width for an
    // inside frame, otherwise half the width rounded up. Example: a width of 3 gives 2.
    const int in = w <= 1 ? 1 : (inside ? w : (w + 1) / 2);
    FillArea(t, PixRegion(RECT{r.left + in, r.top + in, r.right - in, r.bottom - in}), brush, dc.s.rop2);
    if (w <= 1) {
      // A solid one-pixel frame is a one-pixel ring filled through a temporary solid brush in the
      // pen colour. Dashed frames go through the polyline, which returns to the start so the dash
      // phase runs all the way round.
      if (pen.style == PS_SOLID || pen.style == PS_INSIDEFRAME) {
        PixRegion frame(r);
        frame.Subtract(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1});
        BrushObj solid;
        solid.color = FromPixel(pen.color);
        BrushPaint pp;
        pp.brush = &solid;
        pp.solid = solid.color;
        FillArea(t, frame, pp, dc.s.rop2);
      } else {
        StrokePolyline(dc, t,
                       {POINT{r.left, r.top}, POINT{r.right - 1, r.top}, POINT{r.right - 1, r.bottom - 1},
                        POINT{r.left, r.bottom - 1}, POINT{r.left, r.top}},
                       false);
      }
      return;
    }
    // An inside frame is offset by half the width, so the whole stroke stays within r. Example:
    // width 4 strokes from left+2, covering left to left+4. Other wide pens are centred on the
    // outer pixel centres.
    const double off = inside ? w / 2.0 : 0.5;
    Mask m = PathMask(t, r, [&](cairo_t* cr) {
      cairo_rectangle(cr, r.left + off, r.top + off, r.right - r.left - 2 * off, r.bottom - r.top - 2 * off);
    }, w, false, true);
    if (m.w) FillMask(t, m, pen.color, false, 0, dc.s.rop2);
  });
}

bool RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
  return Draw(hdc, [&](Dc& dc, Target& t) {
    const RECT r = Normalized(left + t.ox, top + t.oy, right + t.ox, bottom + t.oy);
    // Works on pixel centres. Corner radii are half the given width and height, capped at half the
    // distance between centres.
    const double x0 = r.left + 0.5, y0 = r.top + 0.5, x1 = r.right - 0.5, y1 = r.bottom - 0.5;
    const double rx = std::min(width / 2.0, (x1 - x0) / 2), ry = std::min(height / 2.0, (y1 - y0) / 2);
    FillAndStroke(dc, t, r, [&](cairo_t* cr) {
      auto corner = [&](double cx, double cy, double a0) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, std::max(rx, 0.01), std::max(ry, 0.01));
        cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
        cairo_restore(cr);
      };
      cairo_new_sub_path(cr);
      corner(x1 - rx, y0 + ry, -M_PI / 2);
      corner(x1 - rx, y1 - ry, 0);
      corner(x0 + rx, y1 - ry, M_PI / 2);
      corner(x0 + rx, y0 + ry, M_PI);
      cairo_close_path(cr);
    }, false);
  });
}

bool Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  return Draw(hdc, [&](Dc& dc, Target& t) {
    const RECT r = Normalized(left + t.ox, top + t.oy, right + t.ox, bottom + t.oy);
    FillAndStroke(dc, t, r, [&](cairo_t* cr) {
      // Radii of (size - 1) / 2 touch the outer pixel centres. Example: 0..10 gives centre 5 and
      // radius 4.5, reaching 0.5 and 9.5.
      EllipsePath(cr, (r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0, (r.right - r.left - 1) / 2.0,
                  (r.bottom - r.top - 1) / 2.0);
    }, false);
  });
}

bool Arc(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return ArcShape(hdc, l, t, r, b, xs, ys, xe, ye, ArcKind::Arc);
}
bool Pie(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return ArcShape(hdc, l, t, r, b, xs, ys, xe, ye, ArcKind::Pie);
}
bool Chord(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return ArcShape(hdc, l, t, r, b, xs, ys, xe, ye, ArcKind::Chord);
}

bool Polygon(HDC hdc, const POINT* points, int count) {
  // Two points are accepted; the fill then covers nothing and only the outline shows. The fill
  // uses the DC's polygon fill mode.
  if (!points || count < 2) return false;
  return Draw(hdc, [&](Dc& dc, Target& t) {
    std::vector<POINT> pts;
    for (int i = 0; i < count; ++i) pts.push_back(POINT{points[i].x + t.ox, points[i].y + t.oy});
    const RECT bounds = BoundsOf(pts.data(), count);
    if (dc.s.brush && dc.s.brush->style != BS_NULL) {
      Mask fill = PathMask(t, bounds, [&](cairo_t* cr) {
        cairo_move_to(cr, pts[0].x + 0.5, pts[0].y + 0.5);
        for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x + 0.5, pts[i].y + 0.5);
        cairo_close_path(cr);
      }, 0, dc.s.polyFill == ALTERNATE);
      if (fill.w) FillMaskBrush(t, fill, MakeBrushPaint(dc, t, dc.s.brush.get()), dc.s.rop2);
    }
    // The first point is repeated so the closing edge is drawn. Its omitted end pixel is the start
    // pixel, which the first segment already drew.
    pts.push_back(pts.front());
    StrokePolyline(dc, t, pts, false);
  });
}

// Always copies, whatever the DC's raster operation. The brush is resolved before Draw, and an
// unknown brush returns 0.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  auto b = FindObjectAs<BrushObj>(ResolveBrush(brush), GdiKind::Brush);
  if (!rect || !b) return 0;
  return Draw(hdc, [&](Dc& dc, Target& t) {
    const RECT r{rect->left + t.ox, rect->top + t.oy, rect->right + t.ox, rect->bottom + t.oy};
    FillArea(t, PixRegion(r), MakeBrushPaint(dc, t, b.get()), R2_COPYPEN);
  });
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  auto b = FindObjectAs<BrushObj>(ResolveBrush(brush), GdiKind::Brush);
  if (!rect || !b) return 0;
  return Draw(hdc, [&](Dc& dc, Target& t) {
    const RECT r{rect->left + t.ox, rect->top + t.oy, rect->right + t.ox, rect->bottom + t.oy};
    // Empty or inverted rectangles draw nothing but still count as success.
    if (r.right <= r.left || r.bottom <= r.top) return;
    PixRegion frame(r);
    frame.Subtract(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1});
    FillArea(t, frame, MakeBrushPaint(dc, t, b.get()), R2_COPYPEN);
  });
}

bool InvertRect(HDC hdc, const RECT* rect) {
  if (!rect) return false;
  return Draw(hdc, [&](Dc& dc, Target& t) {
    const RECT r{rect->left + t.ox, rect->top + t.oy, rect->right + t.ox, rect->bottom + t.oy};
    // With no brush the colour is 0, and R2_NOT ignores it, inverting the destination.
    FillArea(t, PixRegion(r), MakeBrushPaint(dc, t, nullptr), R2_NOT);
  });
}

bool FillRgn(HDC hdc, HRGN region, HBRUSH brush) {
  auto r = FindObjectAs<RegionObj>(region, GdiKind::Region);
  auto b = FindObjectAs<BrushObj>(ResolveBrush(brush), GdiKind::Brush);
  if (!r || !b) return false;
  return Draw(hdc, [&](Dc& dc, Target& t) {
    PixRegion area = r->rgn;
    area.Offset(t.ox, t.oy);
    FillArea(t, area, MakeBrushPaint(dc, t, b.get()), R2_COPYPEN);
  });
}

bool PaintRgn(HDC hdc, HRGN region) {
  auto r = FindObjectAs<RegionObj>(region, GdiKind::Region);
  if (!r) return false;
  return Draw(hdc, [&](Dc& dc, Target& t) {
    PixRegion area = r->rgn;
    area.Offset(t.ox, t.oy);
    FillArea(t, area, MakeBrushPaint(dc, t, dc.s.brush.get()), dc.s.rop2);
  });
}

// The inner part is the region intersected with copies of itself shifted by every combination of
// -width, 0, +width and -height, 0, +height. Only pixels whose shifted neighbours all lie in the
// region survive. Example: rectangle 0..10 with width and height 2 keeps 2..8, leaving a 2-pixel
// frame.
bool FrameRgn(HDC hdc, HRGN region, HBRUSH brush, int width, int height) {
  auto r = FindObjectAs<RegionObj>(region, GdiKind::Region);
  auto b = FindObjectAs<BrushObj>(ResolveBrush(brush), GdiKind::Brush);
  if (!r || !b || width < 1 || height < 1) return false;
  return Draw(hdc, [&](Dc& dc, Target& t) {
    PixRegion area = r->rgn;
    area.Offset(t.ox, t.oy);
    // The frame: the region less the region shrunk by width x height.
    PixRegion inner = area;
    for (int dx = -width; dx <= width; dx += width)
      for (int dy = -height; dy <= height; dy += height) {
        PixRegion moved = area;
        moved.Offset(dx, dy);
        inner.Intersect(moved);
      }
    area.Subtract(inner);
    FillArea(t, area, MakeBrushPaint(dc, t, b.get()), R2_COPYPEN);
  });
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  auto dc = FindDc(hdc);
  if (!dc) return CLR_INVALID;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  Target t;
  // Pixels outside the clip give CLR_INVALID; the stored top byte is dropped.
  if (!AcquireTarget(*dc, &t) || !t.clip.Contains(x + t.ox, y + t.oy)) return CLR_INVALID;
  return FromPixel(t.At(x + t.ox, y + t.oy) & 0xFFFFFF);
}

// Stores the colour directly, ignoring the raster operation, and returns the requested colour
// masked to 24 bits.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  auto dc = FindDc(hdc);
  if (!dc) return CLR_INVALID;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  Target t;
  if (!AcquireTarget(*dc, &t) || !t.clip.Contains(x + t.ox, y + t.oy)) return CLR_INVALID;
  t.At(x + t.ox, y + t.oy) = ToPixel(color);
  t.drawn.Union(RECT{x + t.ox, y + t.oy, x + t.ox + 1, y + t.oy + 1});
  return color & 0xFFFFFF;
}

// Each side is a separate FillRect with a system colour brush, so each one locks and acquires the
// DC on its own. The outer ring is drawn before the inner, and each ring shrinks r on the sides
// named in flags. Returns true whatever the drawing calls did.
bool DrawEdge(HDC hdc, RECT* rect, uint32_t edge, uint32_t flags) {
  if (!rect) return false;
  // A side is drawn only when both flags and side select it. Top and left take the first colour
  // and bottom and right the second; bottom and right are drawn later and cover the shared
  // corners.
  auto line = [&](RECT r, uint32_t side, int sysTopLeft, int sysBottomRight) {
    auto fill = [&](RECT part, int sys) { FillRect(hdc, &part, GetSysColorBrush(sys)); };
    if (flags & BF_TOP & side) fill(RECT{r.left, r.top, r.right, r.top + 1}, sysTopLeft);
    if (flags & BF_LEFT & side) fill(RECT{r.left, r.top, r.left + 1, r.bottom}, sysTopLeft);
    if (flags & BF_BOTTOM & side) fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, sysBottomRight);
    if (flags & BF_RIGHT & side) fill(RECT{r.right - 1, r.top, r.right, r.bottom}, sysBottomRight);
  };
  RECT r = *rect;
  auto shrink = [&]() {
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_RIGHT) --r.right;
    if (flags & BF_BOTTOM) --r.bottom;
  };
  if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) {
    if (edge & BDR_RAISEDOUTER)
      line(r, BF_RECT, COLOR_3DLIGHT, COLOR_3DDKSHADOW);
    else
      line(r, BF_RECT, COLOR_3DSHADOW, COLOR_3DHILIGHT);
    shrink();
  }
  if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) {
    if (edge & BDR_RAISEDINNER)
      line(r, BF_RECT, COLOR_3DHILIGHT, COLOR_3DSHADOW);
    else
      line(r, BF_RECT, COLOR_3DDKSHADOW, COLOR_3DLIGHT);
    shrink();
  }
  // With BF_ADJUST the caller's rectangle becomes the area inside the drawn rings.
  if (flags & BF_ADJUST) *rect = r;
  return true;
}

// Every other pixel is set, counting from the top-left corner along each edge, and XORed with
// white, so drawing the same rectangle twice restores the pixels.
bool DrawFocusRect(HDC hdc, const RECT* rect) {
  if (!rect) return false;
  return Draw(hdc, [&](Dc&, Target& t) {
    const RECT r{rect->left + t.ox, rect->top + t.oy, rect->right + t.ox, rect->bottom + t.oy};
    if (r.right <= r.left || r.bottom <= r.top) return;
    Mask m = NewMask(t, r);
    if (!m.w) return;
    for (int x = r.left; x < r.right; ++x)
      if ((x - r.left) % 2 == 0) {
        Plot(m, x, r.top, 255);
        Plot(m, x, r.bottom - 1, 255);
      }
    for (int y = r.top; y < r.bottom; ++y)
      if ((y - r.top) % 2 == 0) {
        Plot(m, r.left, y, 255);
        Plot(m, r.right - 1, y, 255);
      }
    FillMask(t, m, 0xFFFFFF, false, 0, R2_XORPEN);
  });
}

}  // namespace qv::win
