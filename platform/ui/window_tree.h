// The window tree of the UI layer: classes, child and top-level windows, positions, z-order,
// visibility, text, window longs, subclassing, focus, activation and capture.
//
// A UI window is a window-layer window (same handle, owner queue, timers, Post/Send): its
// window-layer surface is a view of its top-level window's back buffer, so GetClientRect,
// ClientToScreen, PutImage and ReadWindowPixels follow the tree. A top-level window is headless
// (a place on the virtual screen) or a real X11 window: our own, or a child of a host's X11
// window when its parent is a window attached with AttachX11Window.
#pragma once
#include <cstdint>
#include <string>

#include "platform/ui/ui_constants.h"
#include "platform/window/gdi_types.h"
#include "platform/window/window.h"

namespace qv::win {

using ATOM = uint16_t;
using LONG_PTR = intptr_t;

struct WNDCLASSA {
  uint32_t style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  // A brush, or (HBRUSH)(COLOR_x + 1) for a system colour; null: no background erase.
  HBRUSH hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};

struct CREATESTRUCTA {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy, cx, y, x;
  uint32_t style;
  const char* lpszName;
  const char* lpszClass;
  uint32_t dwExStyle;
};

struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x, y, cx, cy;
  uint32_t flags;
};

constexpr HWND HWND_TOP = 0, HWND_BOTTOM = 1, HWND_TOPMOST = HWND(-1), HWND_NOTOPMOST = HWND(-2);
// The module of the code that calls (a module is named by an address inside it).
HINSTANCE ModuleOf(const void* address);
namespace detail {
// One per translation unit, inside the library that includes this header.
[[maybe_unused]] static const char kModuleAnchor = 0;
}  // namespace detail
// The calling library's own module.
#define QV_THIS_MODULE (::qv::win::ModuleOf(&::qv::win::detail::kModuleAnchor))

// Classes are registered per module: two libraries may register the same name. A class with
// CS_GLOBALCLASS (and the layer's own classes) is found from every module. 0 on failure (no
// name, or the name already registered by this module).
ATOM RegisterClassA(const WNDCLASSA* wc);
bool UnregisterClassA(const char* className, HINSTANCE module);
bool GetClassInfoA(HINSTANCE module, const char* className, WNDCLASSA* out);

// Creates a window of a class registered by module (or a global class). WS_CHILD windows need
// a parent, and menu is then the control id. A top-level window whose parent is a window
// attached from a host's X11 window becomes an X11 child of it. Messages: WM_NCCREATE,
// WM_CREATE (-1 refuses creation: the window is destroyed and 0 returned), WM_SIZE, WM_MOVE,
// WM_PARENTNOTIFY to the parent, and the showing messages when WS_VISIBLE is set.
HWND CreateWindowExA(uint32_t exStyle, const char* className, const char* windowName, uint32_t style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE module, void* param);
inline HWND CreateWindowA(const char* className, const char* windowName, uint32_t style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE module, void* param) {
  return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu, module, param);
}
// The default handling of every message (hit tests, cursors, erasing, painting, text, sizes).
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Subclassing: installs proc as the window's procedure and returns the previous one, which
// proc calls (CallWindowProc) for what it leaves to it.
WNDPROC SubclassWindow(HWND hwnd, WNDPROC proc);
LRESULT CallWindowProc(const WNDPROC& proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Window longs: GWL_STYLE (WM_STYLECHANGING/CHANGED sent), GWL_EXSTYLE, GWLP_USERDATA, GWLP_ID,
// GWLP_HWNDPARENT (the owner), GWLP_HINSTANCE, and byte offsets 0.. into cbWndExtra. The
// procedure is replaced with SubclassWindow (GWLP_WNDPROC gives 0).
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
inline LONG_PTR GetWindowLongA(HWND hwnd, int index) { return GetWindowLongPtrA(hwnd, index); }
inline LONG_PTR SetWindowLongA(HWND hwnd, int index, LONG_PTR value) { return SetWindowLongPtrA(hwnd, index, value); }
// GCLP_HBRUSH, GCLP_HCURSOR, GCL_STYLE of the window's class.
uintptr_t GetClassLongPtrA(HWND hwnd, int index);
uintptr_t SetClassLongPtrA(HWND hwnd, int index, uintptr_t value);
// The class name (copied with its terminator, cut to size); 0 on failure.
int GetClassNameA(HWND hwnd, char* buffer, int size);

// Texts are GBK.
bool SetWindowTextA(HWND hwnd, const char* text);
int GetWindowTextA(HWND hwnd, char* buffer, int size);
int GetWindowTextLengthA(HWND hwnd);

// Relations.
HWND GetParent(HWND hwnd);  // the parent of a child, the owner of a top-level window
HWND SetParent(HWND child, HWND newParent);
HWND GetWindow(HWND hwnd, uint32_t cmd);
HWND GetAncestor(HWND hwnd, uint32_t flags);
HWND GetTopWindow(HWND hwnd);
HWND GetDesktopWindow();
bool IsChild(HWND parent, HWND hwnd);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);
// 0 when not a window; the process id when pid is given.
uint32_t GetWindowThreadProcessId(HWND hwnd, uint32_t* pid);
// A visible top-level window by class (may be null) and GBK title (may be null).
HWND FindWindowA(const char* className, const char* title);
HWND FindWindowExA(HWND parent, HWND childAfter, const char* className, const char* title);
bool EnumChildWindows(HWND parent, bool (*fn)(HWND, LPARAM), LPARAM param);

// Geometry. Window rectangles are in screen coordinates.
bool GetWindowRect(HWND hwnd, RECT* rect);
bool ScreenToClient(HWND hwnd, POINT* point);
// Maps points from one window's client coordinates to another's (0: the screen).
int MapWindowPoints(HWND from, HWND to, POINT* points, unsigned count);
bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, uint32_t flags);
bool BringWindowToTop(HWND hwnd);
// The deepest visible, enabled window under a screen point whose hit test is not HTTRANSPARENT.
HWND WindowFromPoint(POINT screenPoint);
HWND ChildWindowFromPoint(HWND parent, POINT clientPoint);
// Size of the headless virtual screen (default 1920 x 1080; tests change it).
void SetVirtualScreenSize(int width, int height);

// Visibility and state.
bool ShowWindow(HWND hwnd, int cmd);  // whether it was visible before
bool IsWindowVisible(HWND hwnd);      // it and all its ancestors
bool EnableWindow(HWND hwnd, bool enable);  // whether it was disabled before
bool IsWindowEnabled(HWND hwnd);
bool IsIconic(HWND hwnd);
bool IsZoomed(HWND hwnd);

// Focus, activation and capture (process-wide).
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
bool SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
HWND SetCapture(HWND hwnd);
bool ReleaseCapture();
HWND GetCapture();

// Window regions: the window shows and takes clicks only inside the region (window
// coordinates); the window owns the region afterwards. Null removes it. X11 windows are shaped.
int SetWindowRgn(HWND hwnd, HRGN region, bool redraw);
int GetWindowRgn(HWND hwnd, HRGN into);

// Whether new top-level windows are headless (memory only, on the virtual screen) or real X11
// windows. Default: X11 when DISPLAY names a display, unless QV_UI_HEADLESS=1.
void SetHeadlessWindows(bool headless);

// The X11 window of a top-level UI window (0 for headless ones).
unsigned long GetWindowXid(HWND hwnd);

}  // namespace qv::win
