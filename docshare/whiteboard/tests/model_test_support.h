// Shapes made ready for the model tests.
#pragma once
#include <memory>
#include <vector>

#include "docshare/whiteboard/draw_classes.h"
#include "docshare/whiteboard/shapes.h"

namespace qv::win {
// Comparisons for the tests' expectations (found by argument lookup).
inline bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
}  // namespace qv::win

namespace qv::docshare::test {

inline std::vector<POINT> PointsOf(const CDrawObj& o) {
  return std::vector<POINT>(o.GetPoints(), o.GetPoints() + o.GetPointCount());
}


inline RECT Bounds(const CDrawObj& o) {
  RECT r{0, 0, 0, 0};
  o.GetBoundRect(&r);
  return r;
}

// A finished pen or polygon through the given clicks (right click to end).
inline void Click(CDrawObj& o, const std::vector<POINT>& clicks) {
  for (const POINT& p : clicks) {
    o.OnLButtonDown(p);
    o.OnLButtonUp(p);
  }
}

}  // namespace qv::docshare::test
