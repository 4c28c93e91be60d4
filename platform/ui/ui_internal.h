// Internal links between the UI layer's files.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/tree_internal.h"

namespace qv::win {

// Whether new top-level windows are real X11 windows (see SetHeadlessWindows).
bool UseX11TopLevels();
// Tree (tree.cpp), lock held unless said.
std::vector<HWND> TopLevelsLocked();
void PlaceInZOrder(Node& n, HWND after);
std::string NodeText(HWND hwnd);  // takes the lock
void SetNodeText(HWND hwnd, const char* text);  // takes the lock
// Invalidates an area of a parent's client coordinates and the children beneath it, except one.
void InvalidateParentArea(Node& parent, const PixRegion& area, HWND except);
// Focus, capture and tracking that refer to a window going away (no lock held).
void ReleaseInputState(HWND hwnd);
// The hit test of a screen point: the window and its WM_NCHITTEST code (no lock held).
struct HitResult {
  HWND hwnd = 0;
  int code = HTNOWHERE;
};
HitResult HitTestScreen(POINT screen);

}  // namespace qv::win

namespace qv::win {
// Region handles (region.cpp).
bool CopyRegion(HRGN h, PixRegion* out);
bool StoreRegion(HRGN h, const PixRegion& in);
}  // namespace qv::win

namespace qv::win {
// Input (input.cpp): the HTCAPTION drag of a top-level window, started by DefWindowProc.
void StartCaptionDrag(HWND top, POINT screen);
// Shows a cursor over our X11 windows (x11_host.cpp).
void ShowX11Cursor(HCURSOR cursor);
}  // namespace qv::win

namespace qv::win {
void InflateRectBy(RECT* r, int d);
}  // namespace qv::win
