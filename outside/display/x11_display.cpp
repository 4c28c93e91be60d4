// The display layer over X11: grabs through MIT-SHM (XGetImage without it), drawing notices
// from XDamage on the root window, the cursor from XFixes, the primary monitor from RandR,
// window shapes from the SHAPE extension and screen-saver suspension from MIT-SCREEN-SAVER.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "outside/display/display.h"
#include "outside/display/pixel_rows.h"
#include "outside/display/x11_windows.h"
#include "platform/window/x11_connection.h"

namespace qv::display {

namespace {

// Owns one X connection, which the destructor closes, and keeps the per-connection state: which
// extensions answered, the attached shared-memory segment, whether notices are selected, and the
// eventfd that wakes a waiting WaitNotices. Each extension-backed method checks its flag first and
// returns false, 0 or nothing when that extension is absent.
class X11Display : public IDisplay {
 public:
  // Probes the extensions once, and every later method relies on these flags. With useShm false,
  // shm_ stays false and every grab goes through XGetImage.
  X11Display(Display* d, bool useShm) : d_(d), windows_(d) {
    root_ = DefaultRootWindow(d_);
    visual_ = DefaultVisual(d_, DefaultScreen(d_));
    depth_ = DefaultDepth(d_, DefaultScreen(d_));
    int major = 0, minor = 0, error = 0;
    Bool pixmaps = False;
    shm_ = useShm && XShmQueryVersion(d_, &major, &minor, &pixmaps) == True;
    damage_ = XDamageQueryExtension(d_, &damageEvent_, &error) == True;
    fixes_ = XFixesQueryExtension(d_, &fixesEvent_, &error) == True;
    // RandR must be 1.5 or later because MonitorRect calls XRRGetMonitors. Version 1.4 gives major
    // 1 and minor 4 and fails; 2.0 passes on the major number alone.
    randr_ = XRRQueryExtension(d_, &randrEvent_, &error) == True && XRRQueryVersion(d_, &major, &minor) &&
             (major > 1 || minor >= 5);
    int ssEvent = 0;
    // Suspending the screen saver needs MIT-SCREEN-SAVER 1.1 or later.
    saver_ = XScreenSaverQueryExtension(d_, &ssEvent, &error) == True &&
             XScreenSaverQueryVersion(d_, &major, &minor) && (major > 1 || minor >= 1);
    // If eventfd fails, wake_ stays -1. poll ignores a negative descriptor, so WaitNotices then
    // waits on the X socket only.
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Must come after the visual and depth assignments above, because ReadLayout reads both.
    ReadLayout();
  }

  // Notices and the segment are released while the connection still works, and a screen-saver
  // suspension still in force is lifted before the connection closes.
  ~X11Display() override {
    StopNotices();
    DetachShm();
    if (saverSuspended_) XScreenSaverSuspend(d_, False);
    XSync(d_, False);  // any error still comes to our handler, not the process's
    qv::win::CloseX11Connection(d_);
    if (wake_ >= 0) close(wake_);
  }

  // The geometry is the primary monitor's. The bits per pixel are what ConvertRow delivers, so a
  // 32-bit delivery reports fixed 8-8-8 masks whatever the visual holds, 16 bits keep the visual's
  // masks, and other sizes leave DisplayFormat's own mask values.
  DisplayFormat Format() override {
    DisplayFormat f;
    MonitorRect(&f.originX, &f.originY, &f.width, &f.height);
    f.bitsPerPixel = DeliveredBitsPerPixel(layout_);
    if (f.bitsPerPixel == 32) {
      f.redMask = 0xFF0000, f.greenMask = 0xFF00, f.blueMask = 0xFF;
    } else if (f.bitsPerPixel == 16) {
      f.redMask = layout_.redMask, f.greenMask = layout_.greenMask, f.blueMask = layout_.blueMask;
    }
    f.trueColour = visual_->c_class == TrueColor || visual_->c_class == DirectColor;
    // Only colormapped visuals get a palette.
    if (!f.trueColour) f.palette = Palette();
    return f;
  }

  // rect is in monitor coordinates and is clipped to the monitor and to the buffer. For example,
  // {-10, 5, 2000, 400} on a 1920-wide monitor with a 1920-wide buffer grabs columns 0 to 1920.
  // Pixels land at the same (left, top) offset in buffer, so buffer is laid out like the monitor.
  // A false return means nothing was written.
  bool Grab(const RECT& rect, uint8_t* buffer, int pitch, int bufferWidth, int bufferHeight) override {
    int ox, oy, w, h;
    MonitorRect(&ox, &oy, &w, &h);
    const int left = std::max({rect.left, 0}), top = std::max({rect.top, 0});
    const int right = std::min({rect.right, w, bufferWidth}), bottom = std::min({rect.bottom, h, bufferHeight});
    if (right <= left || bottom <= top || !buffer) return false;
    const int gw = right - left, gh = bottom - top;
    const int before = qv::win::X11ErrorCount(d_);
    XImage* image = nullptr;
    bool viaShm = false;
    // The segment is sized for 4 bytes per pixel. Any failure on this path, including a row pitch
    // that would overrun the segment, falls back to XGetImage for the same area.
    if (shm_ && EnsureShm(size_t(gw) * size_t(gh) * 4)) {
      image = XShmCreateImage(d_, visual_, unsigned(depth_), ZPixmap, nullptr, &seg_, unsigned(gw), unsigned(gh));
      if (image && size_t(image->bytes_per_line) * size_t(gh) <= segSize_) {
        // The image borrows the segment, so its data pointer is cleared before XDestroyImage;
        // otherwise Xlib would free memory it did not allocate.
        image->data = seg_.shmaddr;
        viaShm = XShmGetImage(d_, root_, image, ox + left, oy + top, AllPlanes) == True;
      }
      if (!viaShm && image) {
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
      }
    }
    if (!image) image = XGetImage(d_, root_, ox + left, oy + top, unsigned(gw), unsigned(gh), AllPlanes, ZPixmap);
    if (!image) return false;
    // The whole grab is rejected if the connection's handler counted any error since the grab
    // began, or if the pixel size differs from the one ReadLayout found.
    bool ok = qv::win::X11ErrorCount(d_) == before && image->bits_per_pixel == layout_.bitsPerPixel;
    if (ok) {
      // The destination column offset uses the delivered pixel size: left 10 at 32 bits starts 40
      // bytes into the row.
      const int bytes = DeliveredBitsPerPixel(layout_) / 8;
      for (int y = 0; y < gh; ++y)
        ConvertRow(layout_, reinterpret_cast<const uint8_t*>(image->data) + size_t(y) * size_t(image->bytes_per_line), gw,
                   buffer + size_t(top + y) * size_t(pitch) + size_t(left) * size_t(bytes));
    }
    if (viaShm) image->data = nullptr;
    XDestroyImage(image);
    return ok;
  }

  // The position is in root coordinates, not relative to the primary monitor as Grab's rect is. It
  // returns false when the pointer is on another screen.
  bool CursorPosition(POINT* position) override {
    Window rootReturn, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    if (!XQueryPointer(d_, root_, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask)) return false;
    *position = {rx, ry};
    return true;
  }

  // XFixes' cursor serial serves as the id, so callers compare it with the id of an earlier image
  // or notice. 0 means no id is available.
  CursorId CurrentCursor() override {
    if (!fixes_) return 0;
    XFixesCursorImage* c = XFixesGetCursorImage(d_);
    if (!c) return 0;
    const CursorId id = CursorId(c->cursor_serial);
    XFree(c);
    return id;
  }

  // XFixes delivers pixels as unsigned long, eight bytes each on 64-bit systems, so they are
  // narrowed one by one instead of being copied as a block.
  bool GetCursorImage(CursorImage* image) override {
    if (!fixes_) return false;
    XFixesCursorImage* c = XFixesGetCursorImage(d_);
    if (!c) return false;
    image->id = CursorId(c->cursor_serial);
    image->width = c->width;
    image->height = c->height;
    image->hotX = c->xhot;
    image->hotY = c->yhot;
    image->argb.resize(size_t(c->width) * c->height);
    for (size_t i = 0; i < image->argb.size(); ++i) image->argb[i] = uint32_t(c->pixels[i]);
    XFree(c);
    return true;
  }

  std::vector<WindowInfo> TopLevelWindows(bool withShapes) override { return windows_.TopLevels(withShapes); }
  bool GetWindowInfo(WindowId window, WindowInfo* info, bool withShape) override {
    return windows_.Describe(Window(window), info, withShape);
  }
  // point is in root coordinates.
  WindowId WindowAt(POINT point) override { return windows_.At(point.x, point.y); }
  WindowId ForegroundWindow() override { return windows_.Foreground(); }

  // The state is remembered so the destructor can lift a suspension. XFlush is enough because the
  // request has no reply.
  bool SuspendScreenSaver(bool suspend) override {
    if (!saver_) return false;
    XScreenSaverSuspend(d_, suspend ? True : False);
    XFlush(d_);
    saverSuspended_ = suspend;
    return true;
  }

  // A second call does nothing. It returns true even when none of the three extensions is present,
  // and WaitNotices then never adds a notice. The XSync makes the server act on the selections
  // before the call returns.
  bool StartNotices() override {
    if (notices_) return true;
    if (damage_) damageHandle_ = XDamageCreate(d_, root_, XDamageReportRawRectangles);
    if (fixes_) XFixesSelectCursorInput(d_, root_, XFixesDisplayCursorNotifyMask);
    if (randr_) XRRSelectInput(d_, root_, RRScreenChangeNotifyMask);
    XSync(d_, False);
    notices_ = true;
    return true;
  }

  // Selecting with an empty mask stops the cursor and RandR events; damage reports stop when the
  // damage object is destroyed.
  void StopNotices() override {
    if (!notices_) return;
    if (damageHandle_) XDamageDestroy(d_, damageHandle_);
    damageHandle_ = 0;
    if (fixes_) XFixesSelectCursorInput(d_, root_, 0);
    if (randr_) XRRSelectInput(d_, root_, 0);
    XSync(d_, False);
    notices_ = false;
  }

  // Appends to notices rather than replacing them. Events already queued are drained first. The
  // call waits only when that drain added nothing and timeoutMs is positive, and then drains once
  // more. A timeout, a wake or unrelated events therefore return true with nothing added; false
  // comes only when the X socket reports hang-up or error.
  bool WaitNotices(std::vector<Notice>* notices, int timeoutMs) override {
    const size_t before = notices->size();
    Drain(notices);
    if (notices->size() == before && timeoutMs > 0) {
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(fds, 2, timeoutMs) > 0) {
        if (fds[0].revents & (POLLHUP | POLLERR)) return false;
        if (fds[1].revents & POLLIN) {
          uint64_t v;
          // Reading resets the eventfd counter, so several wakes before this read cause only one
          // early return.
          [[maybe_unused]] ssize_t n = read(wake_, &v, sizeof v);
        }
      }
      Drain(notices);
    }
    return true;
  }

  // Wakes a WaitNotices blocked in poll. If none is waiting, the next one to poll returns at once,
  // because the counter stays nonzero until it is read.
  void WakeNotices() override {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
  }

 private:
  // Bits per pixel come from the pixmap format that matches the default depth, for example depth
  // 24 stored in 32 bits. With no match, layout_ keeps its default. Byte order and masks complete
  // the layout that ConvertRow works from.
  void ReadLayout() {
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(d_, &count);
    for (int i = 0; i < count; ++i)
      if (formats[i].depth == depth_) layout_.bitsPerPixel = formats[i].bits_per_pixel;
    if (formats) XFree(formats);
    layout_.msbFirst = ImageByteOrder(d_) == MSBFirst;
    layout_.redMask = uint32_t(visual_->red_mask);
    layout_.greenMask = uint32_t(visual_->green_mask);
    layout_.blueMask = uint32_t(visual_->blue_mask);
  }

  // The primary monitor's rectangle in the root window, or the whole root without one.
  void MonitorRect(int* x, int* y, int* width, int* height) {
    *x = *y = 0;
    *width = DisplayWidth(d_, DefaultScreen(d_));
    *height = DisplayHeight(d_, DefaultScreen(d_));
    // Without RandR 1.5, the whole default screen is used.
    if (!randr_) return;
    int n = 0;
    // Only active monitors are listed, and with none marked primary the root rectangle stands. As
    // an example of the clamp below, a stale primary at x 1920 with width 1920, on a root now 2560
    // wide, gives width 640.
    XRRMonitorInfo* monitors = XRRGetMonitors(d_, root_, True, &n);
    for (int i = 0; i < n; ++i) {
      if (!monitors[i].primary) continue;
      *x = monitors[i].x, *y = monitors[i].y, *width = monitors[i].width, *height = monitors[i].height;
      // The root may have shrunk under a stale monitor list: never read outside it.
      *width = std::min(*width, DisplayWidth(d_, DefaultScreen(d_)) - *x);
      *height = std::min(*height, DisplayHeight(d_, DefaultScreen(d_)) - *y);
      break;
    }
    if (monitors) XRRFreeMonitors(monitors);
  }

  // Builds a 256-entry 0xRRGGBB table from the default colormap, keeping the high byte of each
  // 16-bit channel, so red 0xFFFF becomes 0xFF. Entries past map_entries stay 0, and any error
  // during the query returns the all-zero table.
  std::vector<uint32_t> Palette() {
    std::vector<uint32_t> table(256, 0);
    const int n = std::min(256, visual_->map_entries);
    std::vector<XColor> colours(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) colours[size_t(i)].pixel = unsigned(i);
    const int before = qv::win::X11ErrorCount(d_);
    XQueryColors(d_, DefaultColormap(d_, DefaultScreen(d_)), colours.data(), n);
    // The sync brings any query error back before the counts are compared.
    XSync(d_, False);
    if (qv::win::X11ErrorCount(d_) != before) return table;
    for (int i = 0; i < n; ++i)
      table[size_t(i)] = uint32_t(colours[size_t(i)].red >> 8) << 16 | uint32_t(colours[size_t(i)].green >> 8) << 8 |
                         uint32_t(colours[size_t(i)].blue >> 8);
    return table;
  }

  // The segment only grows. A grab needing no more than segSize_ reuses it, and a larger one
  // replaces it. A false return leaves no segment attached.
  bool EnsureShm(size_t bytes) {
    if (segSize_ >= bytes) return true;
    DetachShm();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    seg_ = {};
    seg_.shmid = id;
    seg_.shmaddr = static_cast<char*>(addr);
    seg_.readOnly = False;
    const int before = qv::win::X11ErrorCount(d_);
    XShmAttach(d_, &seg_);
    // The sync makes an attach failure show up in the error count before the count is checked.
    XSync(d_, False);
    shmctl(id, IPC_RMID, nullptr);  // freed once both sides detach
    if (qv::win::X11ErrorCount(d_) != before) {
      shmdt(addr);
      seg_ = {};
      shm_ = false;  // a server that cannot reach our memory: the connection from now on
      return false;
    }
    segSize_ = bytes;
    return true;
  }

  // A segSize_ of 0 means no segment is attached. The server detaches first, and the sync waits
  // for that, before the local mapping is removed.
  void DetachShm() {
    if (!segSize_) return;
    XShmDetach(d_, &seg_);
    XSync(d_, False);
    shmdt(seg_.shmaddr);
    seg_ = {};
    segSize_ = 0;
  }

  // Consumes every queued event. Only damage, cursor and RandR screen events become notices; all
  // others are dropped. Damage rectangles stay in root coordinates: x 10, y 20, 30 by 5 becomes
  // {10, 20, 40, 25}.
  void Drain(std::vector<Notice>* notices) {
    bool damaged = false;
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (damage_ && e.type == damageEvent_ + XDamageNotify) {
        const auto& de = reinterpret_cast<const XDamageNotifyEvent&>(e);
        Notice n;
        n.kind = Notice::kDrawn;
        n.rect = {de.area.x, de.area.y, de.area.x + de.area.width, de.area.y + de.area.height};
        notices->push_back(n);
        damaged = true;
      } else if (fixes_ && e.type == fixesEvent_ + XFixesCursorNotify) {
        const auto& ce = reinterpret_cast<const XFixesCursorNotifyEvent&>(e);
        Notice n;
        n.kind = Notice::kCursor;
        n.cursor = CursorId(ce.cursor_serial);
        notices->push_back(n);
      } else if (randr_ && e.type == randrEvent_ + RRScreenChangeNotify) {
        // Updates Xlib's cached screen size, which MonitorRect reads through DisplayWidth and
        // DisplayHeight.
        XRRUpdateConfiguration(&e);
        Notice n;
        n.kind = Notice::kDisplayChanged;
        notices->push_back(n);
      }
    }
    // Raw reports arrive whatever the damage object holds; keep the server's copy small.
    if (damaged && damageHandle_) XDamageSubtract(d_, damageHandle_, None, None);
  }

  Display* d_;
  X11Windows windows_;
  Window root_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  // The native pixel layout found by ReadLayout, used by Format and by every row conversion.
  NativeLayout layout_;
  bool shm_ = false, damage_ = false, fixes_ = false, randr_ = false, saver_ = false;
  // Event bases from the extension queries. Each kind's event type is its base plus the
  // extension's event number.
  int damageEvent_ = 0, fixesEvent_ = 0, randrEvent_ = 0;
  Damage damageHandle_ = 0;
  bool notices_ = false, saverSuspended_ = false;
  XShmSegmentInfo seg_{};
  // Bytes of the attached segment, or 0 when none is attached.
  size_t segSize_ = 0;
  int wake_ = -1;
};

}  // namespace

// Returns null when the connection cannot be opened; otherwise the new display owns the
// connection.
std::unique_ptr<IDisplay> OpenX11Display(const X11Options& options) {
  Display* d = qv::win::OpenX11Connection(options.name);
  if (!d) return nullptr;
  return std::make_unique<X11Display>(d, options.useShm);
}

}  // namespace qv::display
