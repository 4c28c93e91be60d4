// A window's drawing surface: where its pixels live and how the client area is placed.
// Back ends: the in-memory surface of headless windows and X11 windows (x11_surface.cpp).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/window/window.h"

namespace qv::win {

class Surface {
 public:
  virtual ~Surface() = default;
  virtual SIZE ClientSize() = 0;
  // Screen position of the client area's top-left corner.
  virtual POINT ClientOrigin() = 0;
  virtual SIZE ScreenSize() = 0;
  virtual PixelFormat Format() = 0;
  // Whether the new geometry was applied (the caller then reports WM_SIZE).
  virtual bool Move(int x, int y, int width, int height) = 0;
  // Top-down image in Format(), already clipped to the client area by the caller.
  virtual bool Put(int x, int y, int width, int height, const uint8_t* pixels, int pitch) = 0;
  virtual bool Read(std::vector<uint32_t>* rgb, int* width, int* height) = 0;
  // True when Move itself reports the new size to the window (UI windows), so MoveWindow does
  // not send WM_SIZE again.
  virtual bool ReportsSize() { return false; }
  // The X11 window that shows the surface (0: none).
  virtual unsigned long X11Id() { return 0; }
};

// --- extension points of the UI layer (platform/ui), which keeps its window tree beside this
// registry ---

// Registers a window with the given surface, owned by the calling thread.
HWND RegisterWindow(std::unique_ptr<Surface> surface, WNDPROC proc);
// Frees the handle without sending anything (its posted messages and timers go with it).
bool UnregisterWindow(HWND hwnd);
struct WindowHooks {
  // DestroyWindow asks this first; true means the hook destroyed the window itself.
  bool (*destroy)(HWND hwnd) = nullptr;
  // Called (on any thread) after a handle was freed, also when its thread ended.
  void (*gone)(HWND hwnd) = nullptr;
  // DispatchMessage asks this first; true means handled, with *result set.
  bool (*dispatch)(const MSG& msg, LRESULT* result) = nullptr;
  // Posted raw input (message ids kRawInputFirst..kRawInputLast) becomes the message it stands
  // for when it is taken from the queue, so routing sees the state left by the messages before
  // it. False: nothing for this thread (dropped, or passed to another thread).
  bool (*translate)(MSG* msg) = nullptr;
};
// Raw input ids; a filter takes them as mouse messages (WM_MOUSEFIRST..WM_MOUSELAST, any window).
constexpr UINT kRawInputFirst = 0x0390, kRawInputLast = 0x0397;
void SetWindowHooks(const WindowHooks& hooks);
// The window's procedure (empty when hwnd is not a window).
WNDPROC GetWindowProc(HWND hwnd);
// Marks or clears the window as needing WM_PAINT on its owner's queue. Windows of smaller depth
// (parents) are painted first.
bool SetPaintPending(HWND hwnd, int depth, bool pending);

std::unique_ptr<Surface> MakeMemorySurface(int width, int height, int bitsPerPixel);
std::unique_ptr<Surface> MakeMemorySurface(int width, int height, const PixelFormat& format);
// nullptr when the display cannot be opened or xid is not a window.
std::unique_ptr<Surface> MakeX11Surface(unsigned long xid);

// Converts one pixel of a surface format to 0x00RRGGBB.
uint32_t PixelToRgb(uint32_t pixel, const PixelFormat& format);

}  // namespace qv::win
