/*
 * Fills WindowInfo records for the display layer. TopLevels walks the root's children from the top
 * down and hands each one to Describe. Describe takes geometry and visibility from the window
 * itself, but reads properties from the client that ClientOf finds below it, through
 * ReadProperty32 with type and format checked. TopLevelOf climbs from any window up to its child
 * of the root. Describe uses it for transient owners and Foreground for the active or focused
 * window, so both report frames rather than clients.
 */
#include "outside/display/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

#include <algorithm>

#include "platform/window/x11_connection.h"

namespace qv::display {

namespace {
constexpr int kClientSearchDepth = 3;  // frame -> (decoration) -> client
// The read length is counted in 32-bit units, so at most 1024 items are read.
constexpr long kMaxItems = 1024;       // longer lists are read only this far
}  // namespace

// Atoms are interned with only_if_exists False, so each is created if the server lacks it and none
// of them is None.
X11Windows::X11Windows(Display* d) : d_(d), root_(DefaultRootWindow(d)) {
  int event = 0, error = 0;
  shapeExtension_ = XShapeQueryExtension(d_, &event, &error) == True;
  auto atom = [&](const char* name) { return XInternAtom(d_, name, False); };
  wmState_ = atom("WM_STATE");
  pid_ = atom("_NET_WM_PID");
  netState_ = atom("_NET_WM_STATE");
  maxVert_ = atom("_NET_WM_STATE_MAXIMIZED_VERT");
  maxHorz_ = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
  above_ = atom("_NET_WM_STATE_ABOVE");
  netType_ = atom("_NET_WM_WINDOW_TYPE");
  typeUtility_ = atom("_NET_WM_WINDOW_TYPE_UTILITY");
  typeToolbar_ = atom("_NET_WM_WINDOW_TYPE_TOOLBAR");
  active_ = atom("_NET_ACTIVE_WINDOW");
}

// On failure, items keeps whatever it held before.
bool X11Windows::ReadProperty32(Window w, Atom property, Atom type, std::vector<unsigned long>* items) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(d_, w, property, 0, kMaxItems, False, type, &actualType, &actualFormat,
                                        &count, &after, &data);
  bool ok = status == Success && actualType == type && actualFormat == 32 && data;
  if (ok) {
    // Format 32 items come to the client as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items->assign(values, values + count);
  }
  if (data) XFree(data);
  return ok;
}

// A zero-length read only asks whether WM_STATE exists: its type comes back None when the property
// is absent. Children are searched depth-first from the top of the stacking order, and the first
// hit wins. Returns 0 when nothing within depth levels has the property.
Window X11Windows::ClientOf(Window w, int depth) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d_, w, wmState_, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      data)
    XFree(data);
  if (type != None) return w;
  if (depth == 0) return 0;
  Window rootReturn, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d_, w, &rootReturn, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = n; i-- > 0 && !found;) found = ClientOf(children[i], depth - 1);
  if (children) XFree(children);
  return found;
}

// Returns w itself when its parent is the root. Returns 0 for the root, for 0, on a failed query,
// or after 64 steps.
Window X11Windows::TopLevelOf(Window w) {
  for (int guard = 0; w && w != root_ && guard < 64; ++guard) {
    Window rootReturn, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, w, &rootReturn, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == root_) return w;
    w = parent;
  }
  return 0;
}

// Only the bounding shape is read, as rectangles relative to the window's origin. An unshaped
// window, or a server without SHAPE, gives an empty list.
void X11Windows::ReadShape(Window w, std::vector<RECT>* shape) {
  shape->clear();
  if (!shapeExtension_) return;
  Bool boundingShaped = False, clipShaped = False;
  int bx, by, cx, cy;
  unsigned bw, bh, cw, ch;
  if (!XShapeQueryExtents(d_, w, &boundingShaped, &bx, &by, &bw, &bh, &clipShaped, &cx, &cy, &cw, &ch) ||
      !boundingShaped)
    return;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d_, w, ShapeBounding, &count, &ordering);
  for (int i = 0; i < count; ++i)
    shape->push_back({rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height});
  if (rects) XFree(rects);
}

// Returns false for windows that no longer exist or are input-only.
bool X11Windows::Describe(Window w, WindowInfo* info, bool withShape) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d_, w, &a) || a.c_class == InputOnly) return false;
  *info = {};
  info->id = w;
  int x = a.x, y = a.y;
  Window child;
  // Frames are children of the root; any other window is placed through the root.
  XTranslateCoordinates(d_, w, root_, -a.border_width, -a.border_width, &x, &y, &child);
  // Starting the translation at minus the border width gives the outer corner, and the size adds
  // both borders: width 100 with border 2 gives 104.
  info->rect = {x, y, x + a.width + 2 * a.border_width, y + a.height + 2 * a.border_width};
  info->visible = a.map_state == IsViewable;
  Window client = ClientOf(w, kClientSearchDepth);
  if (!client) client = w;
  std::vector<unsigned long> items;
  // The pid is kept only when it is a single value that fits in 32 bits.
  if (ReadProperty32(client, pid_, XA_CARDINAL, &items) && items.size() == 1 && items[0] <= 0xFFFFFFFFul)
    info->processId = uint32_t(items[0]);
  if (ReadProperty32(client, netState_, XA_ATOM, &items)) {
    auto has = [&](Atom atom) { return std::find(items.begin(), items.end(), atom) != items.end(); };
    // Maximized needs both the vertical and the horizontal state.
    info->maximized = has(maxVert_) && has(maxHorz_);
    info->topMost = has(above_);
  }
  if (ReadProperty32(client, netType_, XA_ATOM, &items))
    info->tool = std::find(items.begin(), items.end(), typeUtility_) != items.end() ||
                 std::find(items.begin(), items.end(), typeToolbar_) != items.end();
  if (ReadProperty32(client, XA_WM_TRANSIENT_FOR, XA_WINDOW, &items) && items.size() == 1 && items[0]) {
    // The owner is reported as its top-level window, or as the raw id when that cannot be found.
    const Window owner = TopLevelOf(Window(items[0]));
    info->owner = owner ? owner : items[0];
  }
  if (withShape) ReadShape(w, &info->shape);
  return true;
}

// Windows that fail Describe are skipped. Unmapped windows stay in the list, with visible false.
std::vector<WindowInfo> X11Windows::TopLevels(bool withShapes) {
  std::vector<WindowInfo> list;
  Window rootReturn, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d_, root_, &rootReturn, &parent, &children, &n)) return list;
  list.reserve(n);
  // The root lists its children bottom first.
  for (unsigned i = n; i-- > 0;) {
    WindowInfo info;
    if (Describe(children[i], &info, withShapes)) list.push_back(std::move(info));
  }
  if (children) XFree(children);
  return list;
}

// Translating from root to root puts into child the mapped child of the root under the point,
// which is a frame rather than a client; the result is 0 when there is none.
WindowId X11Windows::At(int x, int y) {
  int cx, cy;
  Window child = 0;
  if (!XTranslateCoordinates(d_, root_, root_, x, y, &cx, &cy, &child)) return 0;
  return child;
}

// The EWMH active window is preferred. Otherwise the input focus is used, and a focus of None,
// PointerRoot or the root itself gives 0.
WindowId X11Windows::Foreground() {
  std::vector<unsigned long> items;
  if (ReadProperty32(root_, active_, XA_WINDOW, &items) && !items.empty() && items[0]) {
    const Window top = TopLevelOf(Window(items[0]));
    if (top) return top;
  }
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d_, &focus, &revert);
  if (focus == None || focus == PointerRoot) return 0;
  return TopLevelOf(focus);
}

}  // namespace qv::display
