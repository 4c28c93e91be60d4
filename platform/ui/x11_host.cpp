// Top-level windows as real X11 windows: one connection of the layer creates them and reads
// their events on its own thread, turning pointer, wheel and key events into injected input (the
// routing tests use) and exposures into presents of the back buffer. Each window shows its back
// buffer through the window layer's X11 surface.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/ui/input.h"
#include "platform/ui/ui_internal.h"

namespace qv::win {

namespace {

// Tri-state cache of the headless choice: set by SetHeadlessWindows, or filled once from the
// environment by the first UseX11TopLevels call.
int g_headless = -1;  // -1: not decided yet

struct Host {
  Display* display = nullptr;
  // A pipe whose read end the event thread polls beside the X connection; writing a byte to the
  // other end ends the poll early. Both ends stay -1 when pipe fails, and the thread then polls
  // the connection alone.
  int wake[2] = {-1, -1};
  std::thread thread;
  std::mutex m;
  // X window id to handle for each X11 window this layer registered; guarded by m, read by the
  // event thread to route events and by ShowX11Cursor.
  std::map<unsigned long, HWND> windows;  // our X11 windows
  XIM im = nullptr;
  // Input contexts by X window id, present only when the input method opened; OnKey uses them to
  // get UTF-8 text.
  std::map<unsigned long, XIC> ics;
  // Event base of the RandR extension: screen changes arrive as randrEvent + RRScreenChangeNotify.
  int randrEvent = 0;
  bool randr = false;
};

void RunX11Events(Host* h);

// Never destroyed: the event thread runs for the rest of the process.
Host* TheHost() {
  static Host* host = [] {
    // XInitThreads comes before any other Xlib call because the display is shared by callers'
    // threads and the event thread.
    XInitThreads();
    auto* h = new Host;
    h->display = XOpenDisplay(nullptr);
    // Without a display no event thread starts, and CreateX11TopLevel refuses every window.
    if (!h->display) return h;
    h->im = XOpenIM(h->display, nullptr, nullptr, nullptr);
    int err = 0;
    // Screen changes are selected on the root window so RunX11Events can tell all top-level
    // windows the new size.
    if (XRRQueryExtension(h->display, &h->randrEvent, &err)) {
      h->randr = true;
      XRRSelectInput(h->display, DefaultRootWindow(h->display), RRScreenChangeNotifyMask);
    }
    if (pipe(h->wake) != 0) h->wake[0] = h->wake[1] = -1;
    h->thread = std::thread([h] { RunX11Events(h); });
    // Detached because the host is never destroyed and nothing joins the thread.
    h->thread.detach();
    return h;
  }();
  return host;
}

// The handle of an X window registered here, or 0 for any other (a host's window, or one already
// unregistered).
HWND HwndOf(Host* h, unsigned long xid) {
  std::lock_guard<std::mutex> l(h->m);
  auto it = h->windows.find(xid);
  return it == h->windows.end() ? 0 : it->second;
}

void ExposeArea(HWND hwnd, const RECT& r) {
  // Copying the shared pointer under the tree lock keeps the back buffer alive after the lock is
  // released, so presenting runs outside the tree lock.
  std::shared_ptr<TopLevel> top;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    if (Node* n = FindNode(hwnd)) top = n->top;
  }
  if (!top) return;
  {
    std::lock_guard<std::mutex> l(top->pix);
    // The exposed rectangle, in window coordinates, joins the dirty area under pix; PresentTop
    // then copies that area from the back buffer.
    top->dirty.Union(r);
  }
  PresentTop(*top);
}

void OnKey(Host* h, XKeyEvent& e, bool down) {
  KeySym sym = 0;
  char text[64] = {};
  int n = 0;
  XIC ic = nullptr;
  {
    std::lock_guard<std::mutex> l(h->m);
    auto it = h->ics.find(e.window);
    if (it != h->ics.end()) ic = it->second;
  }
  // Only presses go through the input method; releases and windows without a context use
  // XLookupString.
  if (down && ic) {
    Status status;
    n = Xutf8LookupString(ic, &e, text, sizeof text - 1, &sym, &status);
    if (status != XLookupChars && status != XLookupBoth) n = 0;
    // With chars only, sym is not set, so the unshifted keysym of the key stands in.
    if (status == XLookupChars) sym = XLookupKeysym(&e, 0);
  } else {
    n = XLookupString(&e, text, sizeof text - 1, &sym, nullptr);
  }
  // The lookups store at most sizeof text - 1 bytes, so the terminator always fits.
  text[std::max(n, 0)] = 0;
  // The virtual key comes from the unshifted keysym: Shift+1 yields the exclamation keysym, but
  // index 0 is XK_1, so vk is '1' while the text is "!".
  const int vk = VirtualKeyFromKeysym(XLookupKeysym(&e, 0) ? XLookupKeysym(&e, 0) : sym);
  if (!vk) return;
  // Control characters come from the virtual key; printable text is what the key typed.
  const bool printable = n > 0 && static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7F;
  // Releases carry no text. Ctrl+A types byte 0x01, below 0x20, so only VK 'A' is injected.
  InjectKey(vk, down, down && printable ? text : nullptr);
}

void RunX11Events(Host* h) {
  Display* d = h->display;
  for (;;) {
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {h->wake[0], POLLIN, 0}};
    // Xlib may already hold queued events that the socket no longer shows, so poll runs only when
    // XPending finds none; the 100 ms timeout bounds each wait.
    if (!XPending(d)) poll(fds, h->wake[0] >= 0 ? 2 : 1, 100);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      // Events the input method consumes while composing never reach the window.
      if (XFilterEvent(&e, None)) continue;
      if (h->randr && e.type == h->randrEvent + RRScreenChangeNotify) {
        XRRUpdateConfiguration(&e);
        std::vector<HWND> tops;
        {
          std::lock_guard<std::recursive_mutex> l(TreeLock());
          // The list is copied under the tree lock and the messages posted after it is released.
          tops = TopLevelsLocked();
        }
        const auto* sc = reinterpret_cast<XRRScreenChangeNotifyEvent*>(&e);
        for (HWND t : tops) PostMessage(t, WM_DISPLAYCHANGE, 32, MAKELPARAM(sc->width, sc->height));
        continue;
      }
      const HWND hwnd = HwndOf(h, e.xany.window);
      if (!hwnd) continue;
      switch (e.type) {
        case Expose:
          // X gives origin and size; RECT wants edges: x 10 with width 30 gives left 10, right 40.
          ExposeArea(hwnd, RECT{e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width, e.xexpose.y + e.xexpose.height});
          break;
        // Root coordinates are screen coordinates, as the injected input expects.
        case MotionNotify: InjectMouseMove(e.xmotion.x_root, e.xmotion.y_root); break;
        case ButtonPress:
        case ButtonRelease: {
          const bool down = e.type == ButtonPress;
          const unsigned b = e.xbutton.button;
          if (b == 1 || b == 2 || b == 3) {
            const MouseButton mb = b == 1 ? MouseButton::Left : b == 2 ? MouseButton::Middle : MouseButton::Right;
            InjectMouseButton(mb, down, e.xbutton.x_root, e.xbutton.y_root);
          } else if ((b == 4 || b == 5) && down) {
            InjectMouseWheel(b == 4 ? WHEEL_DELTA : -WHEEL_DELTA, e.xbutton.x_root, e.xbutton.y_root);
          }
          break;
        }
        case KeyPress: OnKey(h, e.xkey, true); break;
        case KeyRelease: OnKey(h, e.xkey, false); break;
        default: break;
      }
    }
  }
}

}  // namespace

void SetHeadlessWindows(bool headless) { g_headless = headless ? 1 : 0; }

bool UseX11TopLevels() {
  if (g_headless < 0) {
    const char* env = std::getenv("QV_UI_HEADLESS");
    // QV_UI_HEADLESS=1, or no DISPLAY variable, means headless; the answer is kept, so later
    // environment changes have no effect.
    g_headless = (env && std::strcmp(env, "1") == 0) || !std::getenv("DISPLAY") ? 1 : 0;
  }
  return g_headless == 0;
}

bool CreateX11TopLevel(Node& n, TopLevel& top, unsigned long hostXid) {
  Host* h = TheHost();
  Display* d = h->display;
  if (!d) return false;
  // A nonzero hostXid makes the window an X11 child of a host's window instead of a child of the
  // root.
  const Window parent = hostXid ? Window(hostXid) : DefaultRootWindow(d);
  XSetWindowAttributes a{};
  a.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                 KeyPressMask | KeyReleaseMask | FocusChangeMask;
  a.background_pixmap = None;
  // No background pixmap and north-west bit gravity stop the server from clearing or shifting
  // contents on resize, leaving them to the next present.
  a.bit_gravity = NorthWestGravity;
  // Balloons, menus and drop lists (no activation, or tool windows kept on top, or classes that
  // save the bits beneath) are placed without the window manager.
  const bool overrideRedirect = !hostXid && ((n.exStyle & WS_EX_NOACTIVATE) ||
                                             ((n.exStyle & WS_EX_TOOLWINDOW) && (n.exStyle & WS_EX_TOPMOST)) ||
                                             (n.cls->wc.style & (CS_SAVEBITS | CS_DROPSHADOW)));
  a.override_redirect = overrideRedirect ? True : False;
  // X refuses zero sizes, so each side is at least 1: an empty rectangle from 50 to 50 gives width
  // 1.
  const unsigned w = unsigned(std::max(1, int(n.rect.right - n.rect.left)));
  const unsigned hgt = unsigned(std::max(1, int(n.rect.bottom - n.rect.top)));
  const Window xid = XCreateWindow(d, parent, n.rect.left, n.rect.top, w, hgt, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWEventMask | CWBackPixmap | CWBitGravity | CWOverrideRedirect, &a);
  if (!xid) return false;
  // Borderless: no decorations from the window manager.
  struct {
    unsigned long flags, functions, decorations;
    long inputMode;
    unsigned long status;
  } motif{2, 0, 0, 0, 0};
  const Atom motifAtom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XChangeProperty(d, xid, motifAtom, motifAtom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&motif), 5);
  if (n.owner)
    if (Node* o = RootOf(FindNode(n.owner)); o && o->top && o->top->xid) XSetTransientForHint(d, xid, o->top->xid);
  if (n.exStyle & WS_EX_TOPMOST) {
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False), above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(d, xid, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(const_cast<Atom*>(&above)), 1);
  }
  if (n.exStyle & WS_EX_TOOLWINDOW) {
    const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom utility = XInternAtom(d, "_NET_WM_WINDOW_TYPE_UTILITY", False);
    XChangeProperty(d, xid, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(const_cast<Atom*>(&utility)), 1);
  }
  XSizeHints hints{};
  // USPosition asks the window manager to keep the given position instead of placing the window
  // itself.
  hints.flags = PPosition | USPosition;
  hints.x = n.rect.left;
  hints.y = n.rect.top;
  XSetWMNormalHints(d, xid, &hints);
  XIC ic = h->im ? XCreateIC(h->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, xid,
                             XNFocusWindow, xid, nullptr)
                 : nullptr;
  XFlush(d);
  {
    std::lock_guard<std::mutex> l(h->m);
    // Registered before the surface exists, so the event thread routes this window's events as
    // soon as they come.
    h->windows[xid] = n.hwnd;
    if (ic) h->ics[xid] = ic;
  }
  top.presenter = MakeX11Surface(xid);
  // xid and ownX are set before the presenter check because DestroyX11TopLevel returns at once for
  // xid 0 and destroys the X window only when ownX.
  top.xid = xid;
  top.ownX = true;
  top.hostXid = hostXid;
  if (!top.presenter) {
    DestroyX11TopLevel(top);
    return false;
  }
  // Wakes the event thread from its poll; a failed write is ignored, leaving the 100 ms timeout.
  if (write(h->wake[1], "w", 1) < 0) {
  }
  return true;
}

void DestroyX11TopLevel(TopLevel& top) {
  // Headless top-levels and repeated calls do nothing, since xid is zeroed at the end.
  if (!top.xid) return;
  Host* h = TheHost();
  std::lock_guard<std::mutex> pl(top.pix);
  top.presenter.reset();
  {
    std::lock_guard<std::mutex> l(h->m);
    // After this the event thread finds no handle for the id and drops its remaining events.
    h->windows.erase(top.xid);
    auto it = h->ics.find(top.xid);
    if (it != h->ics.end()) {
      XDestroyIC(it->second);
      h->ics.erase(it);
    }
  }
  // Only X windows this layer created are destroyed on the server.
  if (top.ownX) XDestroyWindow(h->display, Window(top.xid));
  XFlush(h->display);
  top.xid = 0;
}

void MoveX11TopLevel(Node& n, TopLevel& top) {
  Display* d = TheHost()->display;
  XMoveResizeWindow(d, Window(top.xid), n.rect.left, n.rect.top, unsigned(std::max(1, int(n.rect.right - n.rect.left))),
                    unsigned(std::max(1, int(n.rect.bottom - n.rect.top))));
  XFlush(d);
}

void ShowX11TopLevel(Node&, TopLevel& top, bool show) {
  Display* d = TheHost()->display;
  if (show)
    XMapRaised(d, Window(top.xid));
  else
    XUnmapWindow(d, Window(top.xid));
  XFlush(d);
}

void RaiseX11TopLevel(TopLevel& top) {
  Display* d = TheHost()->display;
  XRaiseWindow(d, Window(top.xid));
  XFlush(d);
}

void ShapeX11TopLevel(Node& n, TopLevel& top) {
  Display* d = TheHost()->display;
  // No region: the visible and the input shape both reset to the whole window.
  if (!n.windowRgn) {
    XShapeCombineMask(d, Window(top.xid), ShapeBounding, 0, 0, None, ShapeSet);
    XShapeCombineMask(d, Window(top.xid), ShapeInput, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> rects;
    // The region's rectangles, in window coordinates, set both shapes, so clicks outside the
    // region fall through to what lies beneath.
    for (const RECT& r : n.windowRgn->Rects())
      rects.push_back(XRectangle{short(r.left), short(r.top), (unsigned short)(r.right - r.left), (unsigned short)(r.bottom - r.top)});
    XShapeCombineRectangles(d, Window(top.xid), ShapeBounding, 0, 0, rects.data(), int(rects.size()), ShapeSet, Unsorted);
    XShapeCombineRectangles(d, Window(top.xid), ShapeInput, 0, 0, rects.data(), int(rects.size()), ShapeSet, Unsorted);
  }
  XFlush(d);
}

void ShowX11Cursor(HCURSOR cursor) {
  if (!UseX11TopLevels()) return;
  Host* h = TheHost();
  if (!h->display) return;
  // Handles outside the switch, custom cursors included, show the left pointer.
  unsigned shape = XC_left_ptr;
  switch (reinterpret_cast<uintptr_t>(cursor)) {
    case IDC_IBEAM: shape = XC_xterm; break;
    case IDC_CROSS: shape = XC_crosshair; break;
    case IDC_SIZEALL: shape = XC_fleur; break;
    case IDC_SIZEWE: shape = XC_sb_h_double_arrow; break;
    case IDC_SIZENS: shape = XC_sb_v_double_arrow; break;
    case IDC_SIZENWSE: shape = XC_bottom_right_corner; break;
    case IDC_SIZENESW: shape = XC_bottom_left_corner; break;
    case IDC_WAIT: shape = XC_watch; break;
    case IDC_HAND: shape = XC_hand2; break;
    case IDC_NO: shape = XC_X_cursor; break;
    default: break;
  }
  // One font cursor per shape, made on first use and kept; guarded by m like the window map.
  static std::map<unsigned, Cursor> made;
  std::lock_guard<std::mutex> l(h->m);
  Cursor& c = made[shape];
  if (!c) c = XCreateFontCursor(h->display, shape);
  // Every registered X11 window gets the cursor, not only the one under the pointer.
  for (auto& [xid, hwnd] : h->windows) XDefineCursor(h->display, Window(xid), c);
  XFlush(h->display);
}

}  // namespace qv::win
