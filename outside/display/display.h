// The display services the screen capture library needs: the primary display's format, grabs of
// its pixels, the cursor, the top-level windows, the screen saver and a stream of change notices.
// Two back ends behind one interface: X11 (x11_display.cpp) and an in-memory fake display for
// tests (fake_display.h). One IDisplay is one connection, used by one thread at a time (only
// WakeNotices may be called from another thread); each thread that needs the display opens its
// own. Input injection for remote control will join this layer as its own operations.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/window/window_types.h"

namespace qv::display {

using qv::win::POINT;
using qv::win::RECT;

// A top-level window (on X11 a child of the root: a window manager's frame, or a window of its
// own such as a menu). 0 is no window.
using WindowId = uint64_t;
// Changes whenever the cursor's shape changes; 0 is no cursor.
using CursorId = uint32_t;

// Pixels of the primary display as grabs deliver them. 32 bits: B, G, R, X bytes (masks
// 0xFF0000, 0xFF00, 0xFF); 16 bits: little-endian values with the given masks (5-6-5 or
// 5-5-5); 8 bits: indexes into `palette`.
struct DisplayFormat {
  int width = 0, height = 0;
  // Position of the primary display in the virtual screen (screen coordinates).
  int originX = 0, originY = 0;
  int bitsPerPixel = 0;
  uint32_t redMask = 0, greenMask = 0, blueMask = 0;
  bool trueColour = true;               // false: 8 bits through a colour table
  std::vector<uint32_t> palette;        // 8 bits: 256 entries 0x00RRGGBB
};

struct WindowInfo {
  WindowId id = 0;
  uint32_t processId = 0;               // 0 when unknown; never a listed process
  RECT rect{};                          // screen coordinates, the frame's rectangle
  bool visible = false;
  WindowId owner = 0;
  bool tool = false, topMost = false, maximized = false;
  // Filled only when asked: the shape as rectangles relative to rect's top-left; empty when the
  // window is a plain rectangle.
  std::vector<RECT> shape;
};

struct CursorImage {
  CursorId id = 0;
  int width = 0, height = 0;
  int hotX = 0, hotY = 0;
  std::vector<uint32_t> argb;           // premultiplied 0xAARRGGBB, rows top-down
};

struct Notice {
  enum Kind { kDrawn, kCursor, kDisplayChanged } kind = kDrawn;
  RECT rect{};                          // kDrawn: screen coordinates
  CursorId cursor = 0;                  // kCursor: the new shape
};

class IDisplay {
 public:
  virtual ~IDisplay() = default;

  // The primary display's current format (re-read after a display change).
  virtual DisplayFormat Format() = 0;
  // Copies rect (display coordinates: origin-relative) into a top-down buffer of Format()'s
  // layout whose row `y` starts at buffer + y * pitch, at the same coordinates. Clipped to the
  // display and to bufferWidth x bufferHeight. False when nothing could be read.
  virtual bool Grab(const RECT& rect, uint8_t* buffer, int pitch, int bufferWidth, int bufferHeight) = 0;

  // Screen coordinates of the pointer.
  virtual bool CursorPosition(POINT* position) = 0;
  virtual CursorId CurrentCursor() = 0;
  virtual bool GetCursorImage(CursorImage* image) = 0;

  // Top-level windows from the top of the stacking order down.
  virtual std::vector<WindowInfo> TopLevelWindows(bool withShapes = false) = 0;
  // One window's current state; false when it no longer exists.
  virtual bool GetWindowInfo(WindowId window, WindowInfo* info, bool withShape = false) = 0;
  // The top-level window at a screen point; 0 for the desktop.
  virtual WindowId WindowAt(POINT point) = 0;
  virtual WindowId ForegroundWindow() = 0;

  // Keeps the screen saver off while suspended; false when the display cannot.
  virtual bool SuspendScreenSaver(bool suspend) = 0;

  // Change notices: StartNotices begins collecting them; WaitNotices appends those pending,
  // waiting up to timeoutMs for the first; false when the connection is lost.
  virtual bool StartNotices() = 0;
  virtual void StopNotices() = 0;
  virtual bool WaitNotices(std::vector<Notice>* notices, int timeoutMs) = 0;
  // Ends a WaitNotices in progress (any thread).
  virtual void WakeNotices() = 0;
};

struct X11Options {
  const char* name = nullptr;  // X display name; nullptr: DISPLAY
  bool useShm = true;          // grabs through MIT-SHM when the server shares memory with us
};
// nullptr when the display cannot be opened.
std::unique_ptr<IDisplay> OpenX11Display(const X11Options& options = {});

// The display the capture code opens: the X11 one unless a test installed a factory.
std::unique_ptr<IDisplay> OpenDisplay();
using DisplayFactory = std::function<std::unique_ptr<IDisplay>()>;
// Installs a factory for the process (an empty one restores X11); returns the previous one.
DisplayFactory SetDisplayFactory(DisplayFactory factory);

}  // namespace qv::display
