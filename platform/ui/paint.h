// The paint cycle: update regions, WM_PAINT when the owner's queue has nothing posted (one per
// window however many invalidations), parents before their children, and scrolling.
#pragma once
#include "platform/ui/ui_constants.h"
#include "platform/window/gdi_types.h"
#include "platform/window/window.h"

namespace qv::win {

// rect null: the whole client area. Children are included when the window lacks
// WS_CLIPCHILDREN. hwnd 0: every top-level window.
bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase);
bool InvalidateRgn(HWND hwnd, HRGN region, bool erase);
bool ValidateRect(HWND hwnd, const RECT* rect);
bool ValidateRgn(HWND hwnd, HRGN region);
bool GetUpdateRect(HWND hwnd, RECT* rect, bool erase);
int GetUpdateRgn(HWND hwnd, HRGN into, bool erase);
// Sends WM_PAINT now when the window has something to paint.
bool UpdateWindow(HWND hwnd);
bool RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, uint32_t flags);
// Moves the client pixels (in scroll, limited to clip) by dx, dy; the uncovered part goes to
// updateRegion/updateRect and, with SW_INVALIDATE, to the update region (SW_ERASE: erased).
// SW_SCROLLCHILDREN moves the child windows too. Returns the uncovered region's kind.
int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN updateRegion,
                   RECT* updateRect, uint32_t flags);
bool ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip);

}  // namespace qv::win
