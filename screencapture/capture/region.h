// CRegion: a set of screen areas as banded rectangles (libX11's region arithmetic), with value
// semantics and a listing in band order. Coordinates are 16-bit signed, as the X11 region
// functions keep them; rectangles given in int32 are clamped to that range.
#pragma once
#include <vector>

#include "platform/window/window_types.h"

struct _XRegion;

namespace qv::screencap {

using qv::win::POINT;
using qv::win::RECT;

class CRegion {
 public:
  CRegion();
  // The region of one rectangle; empty when it has no width or no height.
  explicit CRegion(const RECT& rect);
  CRegion(const CRegion& other);
  CRegion& operator=(const CRegion& other);
  ~CRegion();

  void Clear();
  // Clear, then the rectangle (nothing when it has no width or height).
  void Reset(const RECT& rect);
  void Translate(int dx, int dy);

  CRegion& operator&=(const CRegion& other);
  CRegion& operator|=(const CRegion& other);
  CRegion& operator-=(const CRegion& other);
  CRegion Intersect(const CRegion& other) const;
  CRegion union_(const CRegion& other) const;
  CRegion Subtract(const CRegion& other) const;

  bool IsEmpty() const;
  // Appends the rectangles {left, top, right, bottom} (right and bottom exclusive). With both
  // flags true, bands top to bottom and rectangles left to right within a band; a false flag
  // reverses that direction. True when the list is not empty afterwards.
  bool GetRects(std::vector<RECT>& list, bool leftToRight = true, bool topDown = true) const;
  // The smallest rectangle holding the region ({0, 0, 0, 0} when empty).
  RECT Bounds() const;

 private:
  _XRegion* region_;
};

}  // namespace qv::screencap
