// Regions (over pixman): rectangles, rounded rectangles, ellipses and polygons, combined,
// moved and tested. A region handle is a drawing object (DeleteObject frees it).
#pragma once
#include "platform/ui/ui_constants.h"
#include "platform/window/gdi_types.h"
#include "platform/window/window.h"

namespace qv::win {

HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height);
HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode);
// dest = a op b (b unused for RGN_COPY); returns the region kind or RGN_ERROR.
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
int OffsetRgn(HRGN region, int dx, int dy);
bool SetRectRgn(HRGN region, int left, int top, int right, int bottom);
bool PtInRegion(HRGN region, int x, int y);
bool RectInRegion(HRGN region, const RECT* rect);
bool EqualRgn(HRGN a, HRGN b);
int GetRgnBox(HRGN region, RECT* rect);

// Rectangle helpers.
bool SetRect(RECT* r, int left, int top, int right, int bottom);
bool SetRectEmpty(RECT* r);
bool IsRectEmpty(const RECT* r);
bool PtInRect(const RECT* r, POINT p);
bool OffsetRect(RECT* r, int dx, int dy);
bool InflateRect(RECT* r, int dx, int dy);
bool IntersectRect(RECT* out, const RECT* a, const RECT* b);
bool UnionRect(RECT* out, const RECT* a, const RECT* b);
bool EqualRect(const RECT* a, const RECT* b);
bool CopyRect(RECT* out, const RECT* in);

}  // namespace qv::win
