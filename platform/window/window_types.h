// The window layer's handle, message-argument and geometry types alone, for public headers
// that pass windows and rectangles without needing the window functions.
#pragma once
#include <cstdint>

namespace qv::win {

using HWND = uint32_t;  // 0 is no window
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct RECT {
  int32_t left, top, right, bottom;
};
struct POINT {
  int32_t x, y;
};
struct SIZE {
  int32_t cx, cy;
};

}  // namespace qv::win
