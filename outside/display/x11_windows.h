// Top-level windows of an X11 display as the display layer lists them. The stacking order is
// that of the root's children (override-redirect windows such as menus included, input-only
// windows left out); a window manager's frame stands for the client inside it (the window with
// WM_STATE), whose properties give the process id and the flags. Properties set by other
// programs are read with type, format and length checked.
#pragma once
#include <X11/Xlib.h>

#include <vector>

#include "outside/display/display.h"

namespace qv::display {

class X11Windows {
 public:
  explicit X11Windows(Display* d);
  std::vector<WindowInfo> TopLevels(bool withShapes);
  bool Describe(Window window, WindowInfo* info, bool withShape);
  WindowId At(int x, int y);
  WindowId Foreground();

  // Items of a 32-bit property of the expected type; false when missing or malformed.
  bool ReadProperty32(Window w, Atom property, Atom type, std::vector<unsigned long>* items);

 private:
  Window ClientOf(Window topLevel, int depth);
  Window TopLevelOf(Window w);
  void ReadShape(Window w, std::vector<RECT>* shape);

  Display* d_;
  Window root_;
  bool shapeExtension_ = false;
  Atom wmState_, pid_, netState_, maxVert_, maxHorz_, above_, netType_, typeUtility_, typeToolbar_, active_;
};

}  // namespace qv::display
