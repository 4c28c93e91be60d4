// Internal records of the window tree: classes, nodes and top-level back buffers.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/pix_region.h"
#include "platform/ui/window_tree.h"
#include "platform/window/surface.h"

namespace qv::win {

struct WndClass {
  std::string name;  // lower case
  HINSTANCE module = nullptr;
  WNDCLASSA wc{};
  std::string nameCopy;  // wc.lpszClassName points here
  ATOM atom = 0;
  std::vector<uint8_t> extra;
};

// The pixels of a top-level window and where they are shown.
struct TopLevel {
  std::mutex pix;  // guards pixels and presenter use
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first, stride = width
  std::unique_ptr<Surface> presenter;  // the X11 window's surface; null when headless
  unsigned long xid = 0;
  bool ownX = false;  // we made the X11 window
  unsigned long hostXid = 0;  // the host window we are a child of (0: the root)
  PixRegion dirty;  // drawn but not yet shown
  void Resize(int w, int h);
};

struct Node {
  HWND hwnd = 0;
  std::shared_ptr<WndClass> cls;
  uint32_t style = 0, exStyle = 0;
  HWND parent = 0, owner = 0;
  std::vector<HWND> children;  // top of the z-order first
  RECT rect{};                 // window rectangle: parent client coordinates (top-level: screen)
  std::string text;
  uintptr_t id = 0;
  LONG_PTR userData = 0;
  HINSTANCE module = nullptr;
  std::vector<uint8_t> extra;
  uint32_t thread = 0;
  int depth = 0;
  PixRegion update;  // client coordinates
  bool erase = false;
  bool frameDirty = false;
  std::optional<PixRegion> windowRgn;  // window coordinates
  std::shared_ptr<TopLevel> top;       // set on top-level windows
  bool destroying = false;
  bool created = false;
  // Mouse tracking (TrackMouseEvent).
  bool trackLeave = false, trackHover = false;
  uint32_t hoverTime = 0;
  HWND hostParent = 0;  // the host's attached X11 window a top-level window is placed in
  HWND lastFocus = 0;  // a top-level window's focused descendant when it was deactivated
};

// The one lock of the tree; never held while a window procedure runs.
std::recursive_mutex& TreeLock();
// The node, or null (tree lock held by the caller).
Node* FindNode(HWND hwnd);
// True for UI windows.
bool IsUiWindow(HWND hwnd);
// Client rectangle inside the window rectangle, in window coordinates (lock held).
RECT ClientInWindow(const Node& n);
// Screen position of the window's top-left corner (lock held).
POINT WindowScreenOrigin(const Node& n);
// The top-level node of a window (lock held).
Node* RootOf(Node* n);
// Offset of the window's top-left corner inside its top-level window (lock held).
POINT OffsetInRoot(const Node& n);
// Whether the window and all its ancestors are visible (lock held).
bool VisibleChain(const Node& n);
// The part of the window (client area only, or whole) that can be drawn, in top-level window
// coordinates, with the clip-children/siblings rules (lock held).
PixRegion DrawableRegion(const Node& n, bool clientOnly);
// Virtual screen size.
SIZE VirtualScreen();

// Paint bookkeeping (paint.cpp), lock held.
void InvalidateNode(Node& n, const PixRegion& clientRegion, bool erase, bool children);
void UpdatePaintPending(Node& n);
// Shows what was drawn into a top-level back buffer (pix lock not held).
void PresentTop(TopLevel& top);

// Input bookkeeping (input.cpp).
void ForgetInputWindow(HWND hwnd);
bool DispatchInternal(const MSG& msg, LRESULT* result);
bool TranslateInput(MSG* msg);

// The window-layer surface of a UI window.
std::unique_ptr<Surface> MakeTreeSurface();
void BindTreeSurface(Surface* s, HWND hwnd);

// X11 side (x11_host.cpp).
bool CreateX11TopLevel(Node& n, TopLevel& top, unsigned long hostXid);
void DestroyX11TopLevel(TopLevel& top);
void MoveX11TopLevel(Node& n, TopLevel& top);
void ShowX11TopLevel(Node& n, TopLevel& top, bool show);
void RaiseX11TopLevel(TopLevel& top);
void ShapeX11TopLevel(Node& n, TopLevel& top);

}  // namespace qv::win
