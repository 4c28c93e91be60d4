/*
 * Creates and drives a test window over its own X display connection. The constructor opens the
 * display, creates either a single override-redirect window or a frame holding a reparented client
 * window, and creates a GC. When mapping is requested, it waits for each MapNotify before
 * returning. Drawing, property, shape and move calls act on the client window or the top-level,
 * and each ends with XSync so the server has applied it before the test looks. Call the other
 * members only when Valid() is true.
 */
#include "testing/x11/x11_test_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <cstdlib>

namespace qv::testing {

namespace {
constexpr int kFrameBorder = 5, kFrameTitle = 20;

void WaitMapped(Display* d, Window w) {
  XEvent e;
  do XWindowEvent(d, w, StructureNotifyMask, &e);
  while (e.type != MapNotify);
}
}  // namespace

X11TestWindow::X11TestWindow(int x, int y, int width, int height, const Options& options) {
  // Without an explicit display name or DISPLAY there is nothing to connect to, so the object
  // stays invalid.
  if (!options.display && !std::getenv("DISPLAY")) return;
  // A server without other clients resets after the last one leaves and refuses connections
  // meanwhile: try again for a moment.
  for (int i = 0; i < 100 && !(display_ = XOpenDisplay(options.display)); ++i) usleep(10000);
  // A null display_ leaves window_ at 0, so Valid() reports false.
  if (!display_) return;
  const Window root = DefaultRootWindow(display_);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;  // placed exactly where asked, no window manager
  attrs.background_pixel = options.fill;
  attrs.event_mask = StructureNotifyMask | ExposureMask;
  const unsigned long mask = CWOverrideRedirect | CWBackPixel | CWEventMask;
  if (options.framed) {
    // The frame holds the client plus a 5-pixel border on each side, a 20-pixel title above and 5
    // pixels below: a 100x50 client gives a 110x75 frame.
    frame_ = XCreateWindow(display_, root, x, y, unsigned(width + 2 * kFrameBorder),
                           unsigned(height + kFrameTitle + kFrameBorder), 0, CopyFromParent, InputOutput,
                           CopyFromParent, mask, &attrs);
    // Only the frame bypasses management; the client is created at the root and then reparented at
    // offset (5, 20) inside the frame.
    attrs.override_redirect = False;
    window_ = XCreateWindow(display_, root, 0, 0, unsigned(width), unsigned(height), 0, CopyFromParent,
                            InputOutput, CopyFromParent, mask, &attrs);
    XReparentWindow(display_, window_, frame_, kFrameBorder, kFrameTitle);
    // WM_STATE is written on the client as a window manager would, as two 32-bit items.
    const unsigned long wmState[2] = {1 /* NormalState */, 0};
    const ::Atom state = XInternAtom(display_, "WM_STATE", False);
    XChangeProperty(display_, window_, state, state, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(wmState), 2);
  } else {
    window_ = XCreateWindow(display_, root, x, y, unsigned(width), unsigned(height), 0, CopyFromParent,
                            InputOutput, CopyFromParent, mask, &attrs);
  }
  // The GC is stored as an integer so the header needs no Xlib types; FillRect draws with it on
  // the client window.
  gc_ = reinterpret_cast<unsigned long>(XCreateGC(display_, window_, 0, nullptr));
  if (options.mapped) {
    // Each WaitMapped blocks until that window's MapNotify, which arrives because the attributes
    // select StructureNotifyMask, so the window is visible to the server when the constructor
    // returns.
    XMapWindow(display_, window_);
    if (frame_) {
      WaitMapped(display_, window_);
      XMapWindow(display_, frame_);
      WaitMapped(display_, frame_);
    } else {
      WaitMapped(display_, window_);
    }
  }
  // Flushes the remaining requests, the GC creation among them.
  XSync(display_, False);
}

// Frees the GC, then the client, then the frame, and closes the connection last.
X11TestWindow::~X11TestWindow() {
  if (!display_) return;
  if (gc_) XFreeGC(display_, reinterpret_cast<GC>(gc_));
  if (window_) XDestroyWindow(display_, window_);
  if (frame_) XDestroyWindow(display_, frame_);
  XCloseDisplay(display_);
}

void X11TestWindow::Raise() {
  XRaiseWindow(display_, TopLevel());
  XSync(display_, False);
}

// The foreground is set on every call, and the final XSync waits until the server has processed
// the fill before a test reads pixels.
void X11TestWindow::FillRect(int x, int y, int width, int height, uint32_t pixel) {
  GC gc = reinterpret_cast<GC>(gc_);
  XSetForeground(display_, gc, pixel);
  XFillRectangle(display_, window_, gc, x, y, unsigned(width), unsigned(height));
  XSync(display_, False);
}

// The background is set as well so that areas the server repaints get the same pixel; the current
// size is read back so the fill covers the whole client.
void X11TestWindow::Fill(uint32_t pixel) {
  XSetWindowBackground(display_, window_, pixel);
  Window root;
  int x, y;
  unsigned w = 0, h = 0, border, depth;
  XGetGeometry(display_, window_, &root, &x, &y, &w, &h, &border, &depth);
  FillRect(0, 0, int(w), int(h), pixel);
}

// Passing False creates the atom when it does not exist yet.
unsigned long X11TestWindow::Intern(const char* name) { return XInternAtom(display_, name, False); }

// items counts elements, not bytes; with format 32 Xlib reads each item from a long, which is why
// SetProperty32 takes unsigned long values.
void X11TestWindow::SetPropertyRaw(const char* name, const char* type, int format, const void* data, int items) {
  XChangeProperty(display_, window_, Intern(name), Intern(type), format, PropModeReplace,
                  static_cast<const unsigned char*>(data), items);
  XSync(display_, False);
}

void X11TestWindow::SetProperty32(const char* name, const char* type, const std::vector<unsigned long>& items) {
  SetPropertyRaw(name, type, 32, items.data(), int(items.size()));
}

// Interns each name, creating any missing atom, and stores the ids as an ATOM list.
void X11TestWindow::SetAtoms(const char* name, const std::vector<std::string>& atoms) {
  std::vector<unsigned long> ids;
  for (const auto& a : atoms) ids.push_back(Intern(a.c_str()));
  SetProperty32(name, "ATOM", ids);
}

// Converts RECT edges to X rectangles narrowed to 16 bits, for example left 10, top 0, right 30,
// bottom 5 becomes x 10, y 0, 20 by 5. ShapeSet replaces any earlier shape of the top-level.
void X11TestWindow::SetShape(const std::vector<qv::win::RECT>& rects) {
  std::vector<XRectangle> xr;
  for (const auto& r : rects)
    xr.push_back({short(r.left), short(r.top), (unsigned short)(r.right - r.left), (unsigned short)(r.bottom - r.top)});
  XShapeCombineRectangles(display_, TopLevel(), ShapeBounding, 0, 0, xr.data(), int(xr.size()), ShapeSet, Unsorted);
  XSync(display_, False);
}

// Moves the top-level, so a framed window moves together with its frame.
void X11TestWindow::Move(int x, int y) {
  XMoveWindow(display_, TopLevel(), x, y);
  XSync(display_, False);
}

void X11TestWindow::Sync() { XSync(display_, False); }

}  // namespace qv::testing
