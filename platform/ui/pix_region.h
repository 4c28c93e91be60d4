// A pixman region with value semantics (internal to the UI layer).
#pragma once
#include <pixman.h>

#include <vector>

#include "platform/window/window.h"

namespace qv::win {

// The region is initialised in every constructor and finalised in the destructor, and copies are
// deep. The const_casts are there because pixman's read functions take non-const pointers.
class PixRegion {
 public:
  PixRegion() { pixman_region32_init(&r_); }
  // Right and bottom are exclusive. An empty or inverted rect, such as {5, 5, 5, 9}, gives an
  // empty region.
  explicit PixRegion(const RECT& rc) {
    if (rc.right > rc.left && rc.bottom > rc.top)
      pixman_region32_init_rect(&r_, rc.left, rc.top, unsigned(rc.right - rc.left), unsigned(rc.bottom - rc.top));
    else
      pixman_region32_init(&r_);
  }
  PixRegion(const PixRegion& o) {
    pixman_region32_init(&r_);
    pixman_region32_copy(&r_, const_cast<pixman_region32_t*>(&o.r_));
  }
  // r_ is already initialised, so the copy reuses it. Self-assignment is skipped.
  PixRegion& operator=(const PixRegion& o) {
    if (this != &o) pixman_region32_copy(&r_, const_cast<pixman_region32_t*>(&o.r_));
    return *this;
  }
  ~PixRegion() { pixman_region32_fini(&r_); }

  // Exposes the raw region; callers must not finalise it.
  pixman_region32_t* get() { return &r_; }
  const pixman_region32_t* get() const { return &r_; }
  bool Empty() const { return !pixman_region32_not_empty(const_cast<pixman_region32_t*>(&r_)); }
  void Clear() { pixman_region32_clear(&r_); }
  void Union(const PixRegion& o) { pixman_region32_union(&r_, &r_, const_cast<pixman_region32_t*>(&o.r_)); }
  void Union(const RECT& rc) { Union(PixRegion(rc)); }
  void Intersect(const PixRegion& o) { pixman_region32_intersect(&r_, &r_, const_cast<pixman_region32_t*>(&o.r_)); }
  void Intersect(const RECT& rc) { Intersect(PixRegion(rc)); }
  void Subtract(const PixRegion& o) { pixman_region32_subtract(&r_, &r_, const_cast<pixman_region32_t*>(&o.r_)); }
  void Subtract(const RECT& rc) { Subtract(PixRegion(rc)); }
  // Computed as (this − o) ∪ (o − this) on copies, because *this must stay intact until both
  // differences are taken.
  void Xor(const PixRegion& o) {
    PixRegion a = *this, b = o;
    a.Subtract(o);
    b.Subtract(*this);
    a.Union(b);
    *this = a;
  }
  void Offset(int dx, int dy) { pixman_region32_translate(&r_, dx, dy); }
  bool Contains(int x, int y) const {
    return pixman_region32_contains_point(const_cast<pixman_region32_t*>(&r_), x, y, nullptr);
  }
  // An empty region reports an all-zero rect instead of pixman's extents.
  RECT Box() const {
    if (Empty()) return RECT{0, 0, 0, 0};
    const pixman_box32_t* b = pixman_region32_extents(const_cast<pixman_region32_t*>(&r_));
    return RECT{b->x1, b->y1, b->x2, b->y2};
  }
  // Copies pixman's rectangles out in pixman's order; an empty region gives an empty vector.
  std::vector<RECT> Rects() const {
    int n = 0;
    const pixman_box32_t* b = pixman_region32_rectangles(const_cast<pixman_region32_t*>(&r_), &n);
    std::vector<RECT> out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) out.push_back(RECT{b[i].x1, b[i].y1, b[i].x2, b[i].y2});
    return out;
  }
  // paint.cpp uses this count to choose between SIMPLEREGION and COMPLEXREGION.
  int Count() const { return pixman_region32_n_rects(const_cast<pixman_region32_t*>(&r_)); }
  bool Equals(const PixRegion& o) const {
    return pixman_region32_equal(const_cast<pixman_region32_t*>(&r_), const_cast<pixman_region32_t*>(&o.r_));
  }

 private:
  pixman_region32_t r_;
};

}  // namespace qv::win
