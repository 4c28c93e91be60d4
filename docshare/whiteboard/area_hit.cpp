#include "docshare/whiteboard/area_hit.h"

#include <algorithm>

#include "docshare/whiteboard/rect_ops.h"

namespace qv::docshare {

namespace {

struct Box {
  double l, t, r, b;
};

// Liang-Barsky: does the segment a-b meet the closed box?
bool SegmentMeetsBox(qv::win::POINT a, qv::win::POINT b, const Box& box) {
  double t0 = 0.0, t1 = 1.0;
  const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - box.l, box.r - a.x, a.y - box.t, box.b - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0.0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
  }
  return t0 <= t1;
}

// Even-odd rule: does a ray to the right of (x, y) cross the closed outline an odd number of times?
bool InsideEvenOdd(const qv::win::POINT* pts, uint32_t n, double x, double y) {
  bool inside = false;
  for (uint32_t i = 0, j = n - 1; i < n; j = i++) {
    const double yi = pts[i].y, yj = pts[j].y;
    if ((yi > y) != (yj > y)) {
      const double xCross = pts[j].x + (y - yj) * (double(pts[i].x) - pts[j].x) / (yi - yj);
      if (x < xCross) inside = !inside;
    }
  }
  return inside;
}

}  // namespace

bool PolygonAreaTouchesRect(const qv::win::POINT* points, uint32_t count, const qv::win::RECT& rect) {
  const qv::win::RECT r = rect_ops::Normalized(rect);
  if (!points || count == 0 || rect_ops::IsEmpty(r)) return false;
  const Box box{double(r.left), double(r.top), double(r.right), double(r.bottom)};
  for (uint32_t i = 0; i < count; ++i) {
    if (SegmentMeetsBox(points[i], points[(i + 1) % count], box)) return true;
  }
  // No edge reaches the rectangle: it lies wholly inside the area or wholly outside.
  return InsideEvenOdd(points, count, (box.l + box.r) / 2, (box.t + box.b) / 2);
}

}  // namespace qv::docshare
