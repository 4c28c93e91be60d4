// Region objects over pixman; curved and polygon regions are rasterised without anti-aliasing
// (a pixel belongs to the region when its centre is inside the shape).
#include "platform/ui/region.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/ui/gdi_internal.h"

namespace qv::win {

namespace {

// Empty, one rectangle or several, in the region-kind codes.
int KindOf(const PixRegion& r) { return r.Empty() ? NULLREGION : (r.Count() == 1 ? SIMPLEREGION : COMPLEXREGION); }

// Wraps the pixels in a new RegionObj and registers it, returning its handle.
HRGN Make(PixRegion r) {
  auto o = std::make_shared<RegionObj>();
  o->rgn = std::move(r);
  return static_cast<HRGN>(AddObject(o));
}

// Null when the handle is not a live region object.
std::shared_ptr<RegionObj> Find(HRGN h) { return FindObjectAs<RegionObj>(h, GdiKind::Region); }

// Rows of pixel spans whose centres are inside the path, as a region.
PixRegion Rasterise(RECT b, const std::function<void(cairo_t*)>& path, bool evenOdd) {
  PixRegion out;
  const int w = b.right - b.left, h = b.bottom - b.top;
  // Empty or inverted bounds, or an area above 16384 x 16384 pixels, give an empty region.
  if (w <= 0 || h <= 0 || int64_t(w) * h > 16384LL * 16384) return out;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
  std::vector<uint8_t> data(size_t(stride) * h, 0);
  cairo_surface_t* s = cairo_image_surface_create_for_data(data.data(), CAIRO_FORMAT_A8, w, h, stride);
  cairo_t* cr = cairo_create(s);
  // Without anti-aliasing, coverage is all or nothing at each pixel centre, and the 128 threshold
  // below separates the two.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // Shifts the path so the bounds' top-left lands on the buffer's first pixel.
  cairo_translate(cr, -b.left, -b.top);
  path(cr);
  cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  std::vector<pixman_box32_t> boxes;
  // Each row is scanned into runs of covered pixels. Each run becomes a box one pixel high, moved
  // back by the bounds' origin.
  for (int y = 0; y < h; ++y) {
    int x = 0;
    while (x < w) {
      while (x < w && data[size_t(y) * stride + x] < 128) ++x;
      const int start = x;
      while (x < w && data[size_t(y) * stride + x] >= 128) ++x;
      if (x > start) boxes.push_back(pixman_box32_t{b.left + start, b.top + y, b.left + x, b.top + y + 1});
    }
  }
  pixman_region32_init_rects(out.get(), boxes.data(), int(boxes.size()));
  return out;
}

// Swaps coordinates so left <= right and top <= bottom.
RECT Norm(int l, int t, int r, int b) {
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  return RECT{l, t, r, b};
}

}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom) { return Make(PixRegion(Norm(left, top, right, bottom))); }

HRGN CreateRectRgnIndirect(const RECT* r) { return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : nullptr; }

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
  const RECT r = Norm(left, top, right, bottom);
  return Make(Rasterise(r, [&](cairo_t* cr) {
    cairo_save(cr);
    cairo_translate(cr, (r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0);
    // The unit circle is scaled to the half-sizes; the 0.01 floor keeps a zero-width or
    // zero-height ellipse from giving a degenerate scale. Example: bounds 0,0,4,4 give radius 2 at
    // centre (2,2); pixel (0,0) has its centre 2.12 away and is left out.
    cairo_scale(cr, std::max((r.right - r.left) / 2.0, 0.01), std::max((r.bottom - r.top) / 2.0, 0.01));
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
  }, false));
}

// width and height are the corner ellipse's full size, halved and clamped to half the rectangle.
// Radii under 0.5 cover no pixel centre differently, so a plain rectangle is returned. Quarter
// arcs run from top right around to top left, and cairo joins them with straight edges.
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height) {
  const RECT r = Norm(left, top, right, bottom);
  const double rx = std::clamp(width / 2.0, 0.0, (r.right - r.left) / 2.0);
  const double ry = std::clamp(height / 2.0, 0.0, (r.bottom - r.top) / 2.0);
  if (rx < 0.5 || ry < 0.5) return CreateRectRgn(r.left, r.top, r.right, r.bottom);
  return Make(Rasterise(r, [&](cairo_t* cr) {
    auto corner = [&](double cx, double cy, double a0) {
      cairo_save(cr);
      cairo_translate(cr, cx, cy);
      cairo_scale(cr, rx, ry);
      cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
      cairo_restore(cr);
    };
    corner(r.right - rx, r.top + ry, -M_PI / 2);
    corner(r.right - rx, r.bottom - ry, 0);
    corner(r.left + rx, r.bottom - ry, M_PI / 2);
    corner(r.left + rx, r.top + ry, M_PI);
    cairo_close_path(cr);
  }, false));
}

HRGN CreatePolygonRgn(const POINT* p, int count, int fillMode) {
  // Null points or a negative count give nullptr; one or two points give an empty region.
  if (!p || count < 3) return count >= 0 && p ? Make(PixRegion()) : nullptr;
  // The bounds stop at the largest coordinates. A pixel there has its centre half a pixel beyond
  // every vertex and cannot be inside, so no extra column or row is needed.
  RECT b{p[0].x, p[0].y, p[0].x, p[0].y};
  for (int i = 1; i < count; ++i) {
    b.left = std::min(b.left, p[i].x);
    b.top = std::min(b.top, p[i].y);
    b.right = std::max(b.right, p[i].x);
    b.bottom = std::max(b.bottom, p[i].y);
  }
  return Make(Rasterise(b, [&](cairo_t* cr) {
    cairo_move_to(cr, p[0].x, p[0].y);
    for (int i = 1; i < count; ++i) cairo_line_to(cr, p[i].x, p[i].y);
    cairo_close_path(cr);
  }, fillMode != WINDING));
}

// The result is built in a copy, so dest may be the same handle as a or b. RGN_COPY never looks at
// b. An unknown mode returns RGN_ERROR and leaves dest unchanged.
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  auto d = Find(dest), ra = Find(a);
  if (!d || !ra) return RGN_ERROR;
  PixRegion result = ra->rgn;
  if (mode != RGN_COPY) {
    auto rb = Find(b);
    if (!rb) return RGN_ERROR;
    switch (mode) {
      case RGN_AND: result.Intersect(rb->rgn); break;
      case RGN_OR: result.Union(rb->rgn); break;
      case RGN_XOR: result.Xor(rb->rgn); break;
      case RGN_DIFF: result.Subtract(rb->rgn); break;
      default: return RGN_ERROR;
    }
  }
  d->rgn = result;
  return KindOf(d->rgn);
}

int OffsetRgn(HRGN region, int dx, int dy) {
  auto r = Find(region);
  if (!r) return RGN_ERROR;
  r->rgn.Offset(dx, dy);
  return KindOf(r->rgn);
}

bool SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
  auto r = Find(region);
  if (!r) return false;
  // The new rectangle is normalised, so swapped corners still give a non-empty region.
  r->rgn = PixRegion(Norm(left, top, right, bottom));
  return true;
}

bool PtInRegion(HRGN region, int x, int y) {
  auto r = Find(region);
  return r && r->rgn.Contains(x, y);
}

// True when any pixel of the rectangle lies in the region, not only when all do.
bool RectInRegion(HRGN region, const RECT* rect) {
  auto r = Find(region);
  if (!r || !rect) return false;
  PixRegion i = r->rgn;
  i.Intersect(*rect);
  return !i.Empty();
}

bool EqualRgn(HRGN a, HRGN b) {
  auto ra = Find(a), rb = Find(b);
  return ra && rb && ra->rgn.Equals(rb->rgn);
}

// An empty region reports its box as given by Box(), with kind NULLREGION.
int GetRgnBox(HRGN region, RECT* rect) {
  auto r = Find(region);
  if (!r || !rect) return RGN_ERROR;
  *rect = r->rgn.Box();
  return KindOf(r->rgn);
}

bool SetRect(RECT* r, int left, int top, int right, int bottom) {
  if (!r) return false;
  *r = RECT{left, top, right, bottom};
  return true;
}
bool SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }
// A null pointer counts as empty, as does zero or negative width or height.
bool IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
// Half-open: the right and bottom edges are outside.
bool PtInRect(const RECT* r, POINT p) { return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom; }
bool OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return false;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return true;
}
// Negative amounts shrink the rectangle, and nothing stops it from inverting.
bool InflateRect(RECT* r, int dx, int dy) {
  if (!r) return false;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return true;
}
// An empty overlap zeroes out and returns false.
bool IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return false;
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *out = RECT{0, 0, 0, 0};
    return false;
  }
  *out = r;
  return true;
}
// Empty inputs are ignored. When both are empty, out gets b and the result is false.
bool UnionRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return false;
  if (IsRectEmpty(a)) return (*out = *b, !IsRectEmpty(b));
  if (IsRectEmpty(b)) return (*out = *a, true);
  *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
              std::max(a->bottom, b->bottom)};
  return true;
}
bool EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
bool CopyRect(RECT* out, const RECT* in) {
  if (!out || !in) return false;
  *out = *in;
  return true;
}

// Internal: a region's pixels (for window regions).
bool CopyRegion(HRGN h, PixRegion* out) {
  // Fails without touching out when the handle is not a live region.
  auto r = Find(h);
  if (!r) return false;
  *out = r->rgn;
  return true;
}

// Replaces the pixels of an existing region handle; it does not create one.
bool StoreRegion(HRGN h, const PixRegion& in) {
  auto r = Find(h);
  if (!r) return false;
  r->rgn = in;
  return true;
}

}  // namespace qv::win
