// Rectangle arithmetic of the drawing objects, with the window system's rules: right and bottom
// are exclusive, a rectangle with no width or height is empty, a union ignores empty parts.
#pragma once
#include <algorithm>
#include <cstdint>

#include "platform/window/window_types.h"

namespace qv::docshare::rect_ops {

using qv::win::POINT;
using qv::win::RECT;

inline RECT Normalized(RECT r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}
// Coordinates come from peers and files: sums wrap (as the 32-bit originals did) instead of
// overflowing.
inline int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline RECT Inflated(RECT r, int32_t d) {
  return RECT{WrapAdd(r.left, -d), WrapAdd(r.top, -d), WrapAdd(r.right, d), WrapAdd(r.bottom, d)};
}
inline bool IsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }
inline bool Equal(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// The common part; false (and an empty result) when there is none.
inline bool Intersect(RECT* out, const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (IsEmpty(r)) {
    *out = RECT{0, 0, 0, 0};
    return false;
  }
  *out = r;
  return true;
}
inline bool Intersects(const RECT& a, const RECT& b) {
  RECT r;
  return Intersect(&r, a, b);
}
// The smallest rectangle holding both; an empty part does not count.
inline RECT Union(const RECT& a, const RECT& b) {
  if (IsEmpty(a)) return IsEmpty(b) ? RECT{0, 0, 0, 0} : b;
  if (IsEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}
inline bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
inline RECT Spanned(POINT a, POINT b) { return Normalized(RECT{a.x, a.y, b.x, b.y}); }

}  // namespace qv::docshare::rect_ops
