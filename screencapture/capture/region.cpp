/*
 * Wraps one libX11 Region per CRegion, created by every constructor and destroyed by the
 * destructor, so copies never share it. The operators call the X11 set functions with the object's
 * own region as both source and result, rectangles enter through UniteRect's 16-bit clamp, and
 * Clear, GetRects and Bounds read the region record's fields directly.
 */
#include "screencapture/capture/region.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// The region record itself: its rectangle list is read for the listing and reset by Clear.
#include <X11/Xregion.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace qv::screencap {

namespace {

constexpr int kMin = INT16_MIN, kMax = INT16_MAX;

// For example, a left of -40000 becomes -32768.
int Clamp16(int32_t v) { return std::clamp<int32_t>(v, kMin, kMax); }

Region Create() {
  Region r = XCreateRegion();
  // A failed creation throws, so region_ is never null in a constructed object.
  if (!r) throw std::bad_alloc();
  return r;
}

void UniteRect(Region r, const RECT& rect) {
  const int left = Clamp16(rect.left), top = Clamp16(rect.top);
  const int right = Clamp16(rect.right), bottom = Clamp16(rect.bottom);
  // This is checked after clamping: {40000, 0, 50000, 10} clamps both sides to 32767, so nothing
  // is added.
  if (right <= left || bottom <= top) return;
  XRectangle xr{short(left), short(top), (unsigned short)(right - left), (unsigned short)(bottom - top)};
  XUnionRectWithRegion(&xr, r, r);
}

}  // namespace

CRegion::CRegion() : region_(Create()) {}

CRegion::CRegion(const RECT& rect) : region_(Create()) { UniteRect(region_, rect); }

CRegion::CRegion(const CRegion& other) : region_(Create()) { XUnionRegion(region_, other.region_, region_); }

CRegion& CRegion::operator=(const CRegion& other) {
  // Without this check, Clear would empty the source before the union reads it.
  if (this != &other) {
    Clear();
    XUnionRegion(region_, other.region_, region_);
  }
  return *this;
}

CRegion::~CRegion() { XDestroyRegion(region_); }

void CRegion::Clear() {
  // Empties the region by resetting its count and extents; the rectangle storage stays allocated.
  region_->numRects = 0;
  region_->extents = {0, 0, 0, 0};
}

void CRegion::Reset(const RECT& rect) {
  Clear();
  UniteRect(region_, rect);
}

void CRegion::Translate(int dx, int dy) { XOffsetRegion(region_, dx, dy); }

CRegion& CRegion::operator&=(const CRegion& other) {
  XIntersectRegion(region_, other.region_, region_);
  return *this;
}

CRegion& CRegion::operator|=(const CRegion& other) {
  XUnionRegion(region_, other.region_, region_);
  return *this;
}

CRegion& CRegion::operator-=(const CRegion& other) {
  XSubtractRegion(region_, other.region_, region_);
  return *this;
}

CRegion CRegion::Intersect(const CRegion& other) const {
  CRegion r(*this);
  r &= other;
  return r;
}

CRegion CRegion::union_(const CRegion& other) const {
  CRegion r(*this);
  r |= other;
  return r;
}

CRegion CRegion::Subtract(const CRegion& other) const {
  CRegion r(*this);
  r -= other;
  return r;
}

bool CRegion::IsEmpty() const { return XEmptyRegion(region_); }

bool CRegion::GetRects(std::vector<RECT>& list, bool leftToRight, bool topDown) const {
  const BOX* boxes = region_->rects;
  const long n = region_->numRects;
  // The record keeps its bands top to bottom, left to right within each band.
  const size_t first = list.size();
  // first marks where this region's rectangles begin, since earlier entries of list are kept.
  list.reserve(first + size_t(n));
  for (long i = 0; i < n; ++i) list.push_back({boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
  if (!topDown || !leftToRight) {
    // Walk the bands in the asked vertical order, each band's rectangles in the asked order.
    std::vector<RECT> bands(list.begin() + long(first), list.end());
    std::vector<std::pair<size_t, size_t>> spans;  // [begin, end) of each band
    // Consecutive rectangles with an equal top form one band.
    for (size_t i = 0; i < bands.size();) {
      size_t j = i;
      while (j < bands.size() && bands[j].top == bands[i].top) ++j;
      spans.emplace_back(i, j);
      i = j;
    }
    if (!topDown) std::reverse(spans.begin(), spans.end());
    auto out = list.begin() + long(first);
    for (const auto& [b, e] : spans) {
      if (leftToRight)
        out = std::copy(bands.begin() + long(b), bands.begin() + long(e), out);
      else
        out = std::reverse_copy(bands.begin() + long(b), bands.begin() + long(e), out);
    }
  }
  // Earlier entries count too, so a list that was not empty gives true even for an empty region.
  return !list.empty();
}

RECT CRegion::Bounds() const {
  if (IsEmpty()) return {0, 0, 0, 0};
  const BOX& e = region_->extents;
  return {e.x1, e.y1, e.x2, e.y2};
}

}  // namespace qv::screencap
