// Device contexts and drawing objects of the UI layer, drawn with GDI's pixel rules (no
// anti-aliasing except text; right and bottom edges excluded; LineTo stops before its end).
//
// Handles are table ids: a stale handle, a deleted object or a DC of a destroyed window makes
// the call fail with its failure result. Objects selected into a DC cannot be deleted (FALSE)
// until they are selected out; stock objects are never deleted.
#pragma once
#include <cstdint>

#include "platform/ui/ui_constants.h"
#include "platform/picture/bitmap.h"
#include "platform/window/gdi_types.h"
#include "platform/window/window.h"

namespace qv::win {

struct PAINTSTRUCT {
  HDC hdc;
  bool fErase;
  RECT rcPaint;
  bool fRestore, fIncUpdate;
  uint8_t rgbReserved[32];
};

// --- device contexts ---

// Client-area DC of a window (0: the screen); usable from any thread; ReleaseDC shows what was
// drawn.
HDC GetDC(HWND hwnd);
// Whole-window DC (non-client area included).
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
// A memory DC holding a 1 x 1 bitmap until one is selected.
HDC CreateCompatibleDC(HDC hdc);
bool DeleteDC(HDC hdc);
int SaveDC(HDC hdc);
bool RestoreDC(HDC hdc, int saved);  // saved < 0: relative to the latest
HWND WindowFromDC(HDC hdc);
// Shows everything drawn through window DCs so far.
bool GdiFlush();

// --- objects ---

HPEN CreatePen(int style, int width, COLORREF color);
HPEN CreatePenIndirect(const LOGPEN* pen);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateHatchBrush(int hatch, COLORREF color);
HBRUSH CreatePatternBrush(HBITMAP bitmap);  // copies the bitmap
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
HBRUSH GetSysColorBrush(int index);
HFONT CreateFontIndirectA(const LOGFONTA* font);
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, uint32_t italic,
                  uint32_t underline, uint32_t strikeOut, uint32_t charSet, uint32_t outPrecision,
                  uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily, const char* faceName);
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// bitsPerPixel 1 (rows padded to 16 bits, 1 = white) or 32; bits may be null.
HBITMAP CreateBitmap(int width, int height, uint32_t planes, uint32_t bitsPerPixel, const void* bits);
// A 32-bit DIB section (bottom-up when biHeight > 0) whose pixels the caller reaches through
// *bits (0x00RRGGBB words, or with alpha in the high byte).
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, uint32_t usage, void** bits, void* section,
                         uint32_t offset);
HGDIOBJ GetStockObject(int index);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);  // previous object; null on failure
HGDIOBJ GetCurrentObject(HDC hdc, uint32_t type);
bool DeleteObject(HGDIOBJ object);
// Fills LOGPEN, LOGBRUSH, LOGFONTA or BITMAP; returns the bytes written (0 on failure).
int GetObjectA(HGDIOBJ object, int size, void* out);
uint32_t GetObjectType(HGDIOBJ object);

// --- state ---

COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
int SetROP2(HDC hdc, int rop);
int GetROP2(HDC hdc);
int SetStretchBltMode(HDC hdc, int mode);
int GetStretchBltMode(HDC hdc);
int SetPolyFillMode(HDC hdc, int mode);
uint32_t SetTextAlign(HDC hdc, uint32_t align);
bool SetBrushOrgEx(HDC hdc, int x, int y, POINT* old);
bool GetBrushOrgEx(HDC hdc, POINT* org);
bool SetWindowOrgEx(HDC hdc, int x, int y, POINT* old);
bool GetWindowOrgEx(HDC hdc, POINT* org);
bool SetViewportOrgEx(HDC hdc, int x, int y, POINT* old);
bool GetViewportOrgEx(HDC hdc, POINT* org);
bool OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* old);
bool MoveToEx(HDC hdc, int x, int y, POINT* old);
bool GetCurrentPositionEx(HDC hdc, POINT* pos);
COLORREF SetDCBrushColor(HDC hdc, COLORREF color);
COLORREF SetDCPenColor(HDC hdc, COLORREF color);

// --- clipping (device coordinates) ---

int SelectClipRgn(HDC hdc, HRGN region);  // null: no clip region
int ExtSelectClipRgn(HDC hdc, HRGN region, int mode);
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
// The smallest rectangle around what can be drawn, in logical coordinates.
int GetClipBox(HDC hdc, RECT* rect);
int GetClipRgn(HDC hdc, HRGN into);  // 1 copied, 0 none, -1 error
bool PtVisible(HDC hdc, int x, int y);

// --- drawing ---

bool LineTo(HDC hdc, int x, int y);
bool Polyline(HDC hdc, const POINT* points, int count);
bool PolylineTo(HDC hdc, const POINT* points, int count);
bool Rectangle(HDC hdc, int left, int top, int right, int bottom);
bool RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height);
bool Ellipse(HDC hdc, int left, int top, int right, int bottom);
bool Arc(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
bool Pie(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
bool Chord(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
bool Polygon(HDC hdc, const POINT* points, int count);
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
bool InvertRect(HDC hdc, const RECT* rect);
bool FillRgn(HDC hdc, HRGN region, HBRUSH brush);
bool FrameRgn(HDC hdc, HRGN region, HBRUSH brush, int width, int height);
bool PaintRgn(HDC hdc, HRGN region);
bool PatBlt(HDC hdc, int x, int y, int width, int height, uint32_t rop);
bool BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, uint32_t rop);
bool StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int wSrc, int hSrc,
                uint32_t rop);
// Draws a DIB (1, 4, 8 with colour table; 16, 24, 32 bits; BI_RGB or BI_BITFIELDS); returns the
// rows drawn (0 on failure).
int StretchDIBits(HDC hdc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                  const void* bits, const BITMAPINFO* info, uint32_t usage, uint32_t rop);
int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, uint32_t w, uint32_t h, int xSrc, int ySrc, uint32_t startScan,
                      uint32_t lines, const void* bits, const BITMAPINFO* info, uint32_t usage);
// Reads a bitmap's rows as a 32-bit DIB (top-down when biHeight < 0); returns rows copied.
int GetDIBits(HDC hdc, HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits, BITMAPINFO* info, uint32_t usage);
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
// A 3-D edge in system colours (EDGE_* and BF_* flags).
bool DrawEdge(HDC hdc, RECT* rect, uint32_t edge, uint32_t flags);
bool DrawFocusRect(HDC hdc, const RECT* rect);

constexpr uint32_t BDR_RAISEDOUTER = 0x1, BDR_SUNKENOUTER = 0x2, BDR_RAISEDINNER = 0x4, BDR_SUNKENINNER = 0x8;
constexpr uint32_t EDGE_RAISED = 0x5, EDGE_SUNKEN = 0xA, EDGE_ETCHED = 0x6, EDGE_BUMP = 0x9;
constexpr uint32_t BF_LEFT = 0x1, BF_TOP = 0x2, BF_RIGHT = 0x4, BF_BOTTOM = 0x8, BF_RECT = 0xF, BF_ADJUST = 0x2000;

// --- device facts ---

int GetDeviceCaps(HDC hdc, int index);

// --- painting of windows ---

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
bool EndPaint(HWND hwnd, const PAINTSTRUCT* ps);

}  // namespace qv::win
