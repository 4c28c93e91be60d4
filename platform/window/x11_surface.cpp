// Surface of a host's X11 window: one display connection per window, images put through
// MIT-SHM when the server shares memory with us, otherwise through XPutImage.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/window/surface.h"
#include "platform/window/x11_connection.h"

namespace qv::win {

namespace {

// Thin wrappers, so every display here passes through the counting registry.
Display* OpenDisplay() { return OpenX11Connection(nullptr); }
void CloseDisplay(Display* d) { CloseX11Connection(d); }
int ErrorCount(Display* d) { return X11ErrorCount(d); }

// Every Xlib call on display_ is made under m_. Each operation that changes the window compares
// the error count across an XSync and reports false if any error arrived in between.
class X11Surface : public Surface {
 public:
  X11Surface(Display* d, Window w, const XWindowAttributes& a) : display_(d), window_(w) {
    visual_ = a.visual;
    depth_ = a.depth;
    // The screen size stays 0x0 when the attributes carry no screen.
    screen_ = {a.screen ? WidthOfScreen(a.screen) : 0, a.screen ? HeightOfScreen(a.screen) : 0};
    gc_ = XCreateGC(d, w, 0, nullptr);
    // The bits per pixel come from the server's pixmap format for the window's depth. If no format
    // lists that depth the result is 0, which Valid rejects.
    format_ = {BitsPerPixel(d, a.depth), uint32_t(a.visual->red_mask), uint32_t(a.visual->green_mask),
               uint32_t(a.visual->blue_mask)};
    int major = 0, minor = 0;
    Bool pixmaps = False;
    // QV_NO_XSHM=1 sends every picture through the connection (remote displays, tests).
    const char* noShm = std::getenv("QV_NO_XSHM");
    // Only the exact value "1" disables MIT-SHM; "0" or "yes" leave it on when the extension
    // answers.
    useShm_ = !(noShm && std::strcmp(noShm, "1") == 0) && XShmQueryVersion(d, &major, &minor, &pixmaps) == True;
  }

  ~X11Surface() override {
    std::lock_guard<std::mutex> l(m_);
    DetachShm();
    XFreeGC(display_, gc_);
    XSync(display_, False);  // any error still comes to our handler, not the process's
    CloseDisplay(display_);
  }

  // CopyRows and Put use bitsPerPixel / 8 bytes per pixel, so only these whole-byte sizes are
  // accepted.
  bool Valid() const { return format_.bitsPerPixel == 16 || format_.bitsPerPixel == 24 || format_.bitsPerPixel == 32; }

  SIZE ClientSize() override {
    std::lock_guard<std::mutex> l(m_);
    Window root;
    int x, y;
    unsigned w = 0, h = 0, border, depth;
    // On failure the size is {0, 0}, which Read treats as nothing to read.
    if (!XGetGeometry(display_, window_, &root, &x, &y, &w, &h, &border, &depth)) return {0, 0};
    return {int32_t(w), int32_t(h)};
  }

  POINT ClientOrigin() override {
    std::lock_guard<std::mutex> l(m_);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  SIZE ScreenSize() override { return screen_; }
  unsigned long X11Id() override { return window_; }
  PixelFormat Format() override { return format_; }

  bool Move(int x, int y, int width, int height) override {
    std::lock_guard<std::mutex> l(m_);
    const int before = ErrorCount(display_);
    // Sizes are clamped to 1 because X rejects a zero width or height. The XSync makes any error
    // from this request arrive before the counts are compared.
    XMoveResizeWindow(display_, window_, x, y, unsigned(std::max(width, 1)), unsigned(std::max(height, 1)));
    XSync(display_, False);
    return ErrorCount(display_) == before;
  }

  // Source rows are pitch bytes apart and hold pixels in format_ layout. For example, 640x480 at
  // 32 bits needs 640*480*4 = 1,228,800 bytes of shared segment.
  bool Put(int x, int y, int width, int height, const uint8_t* pixels, int pitch) override {
    std::lock_guard<std::mutex> l(m_);
    const int bpp = format_.bitsPerPixel / 8;
    const int before = ErrorCount(display_);
    // If EnsureShm fails, it has turned useShm_ off and the call falls through to the copy path.
    if (useShm_ && EnsureShm(size_t(width) * height * bpp)) {
      XImage* image = XShmCreateImage(display_, visual_, depth_, ZPixmap, shm_.shmaddr, &shm_, width, height);
      if (image) {
        CopyRows(image, pixels, pitch, width, height, bpp);
        XShmPutImage(display_, window_, gc_, image, 0, 0, x, y, width, height, False);
        // The sync is synchronous because no completion event is requested. It ensures the server
        // has read the segment before the next Put overwrites it.
        XSync(display_, False);
        // XDestroyImage frees image->data. The buffer belongs to the segment here (and to the
        // vector below), so it is detached first.
        image->data = nullptr;
        XDestroyImage(image);
        return ErrorCount(display_) == before;
      }
    }
    // Fallback: an image over a copy of the rows, sent through the connection.
    XImage* image = XCreateImage(display_, visual_, depth_, ZPixmap, 0, nullptr, width, height, 32, 0);
    if (!image) return false;
    // bytes_per_line includes Xlib's 32-bit row padding, so it can exceed width*bpp. For example,
    // width 3 at 24 bits gives 9 bytes padded to 12.
    std::vector<char> copy(size_t(image->bytes_per_line) * height);
    image->data = copy.data();
    CopyRows(image, pixels, pitch, width, height, bpp);
    XPutImage(display_, window_, gc_, image, 0, 0, x, y, width, height);
    XSync(display_, False);
    image->data = nullptr;
    XDestroyImage(image);
    return ErrorCount(display_) == before;
  }

  // ClientSize takes m_ itself, so it is called before the lock is taken here.
  bool Read(std::vector<uint32_t>* rgb, int* width, int* height) override {
    SIZE s = ClientSize();
    std::lock_guard<std::mutex> l(m_);
    if (s.cx <= 0 || s.cy <= 0) return false;
    XImage* image = XGetImage(display_, window_, 0, 0, unsigned(s.cx), unsigned(s.cy), AllPlanes, ZPixmap);
    if (!image) return false;
    rgb->resize(size_t(s.cx) * s.cy);
    for (int y = 0; y < s.cy; ++y)
      for (int x = 0; x < s.cx; ++x) (*rgb)[size_t(y) * s.cx + x] = PixelToRgb(uint32_t(XGetPixel(image, x, y)), format_);
    XDestroyImage(image);
    *width = s.cx;
    *height = s.cy;
    return true;
  }

 private:
  static int BitsPerPixel(Display* d, int depth) {
    int count = 0;
    int bits = 0;
    // If several formats list the depth, the last one wins. The result is 0 when none match or the
    // list is null.
    XPixmapFormatValues* formats = XListPixmapFormats(d, &count);
    for (int i = 0; i < count; ++i)
      if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
    if (formats) XFree(formats);
    return bits;
  }

  // Rows are copied one at a time because the source pitch and image->bytes_per_line can differ.
  static void CopyRows(XImage* image, const uint8_t* pixels, int pitch, int width, int height, int bpp) {
    for (int r = 0; r < height; ++r)
      std::memcpy(image->data + ptrdiff_t(r) * image->bytes_per_line, pixels + ptrdiff_t(r) * pitch, size_t(width) * bpp);
  }

  // A shared segment of at least bytes; on any failure MIT-SHM is given up for this window.
  bool EnsureShm(size_t bytes) {
    // The segment only grows; a smaller request reuses the current one.
    if (shmBytes_ >= bytes) return true;
    DetachShm();
    const int before = ErrorCount(display_);
    shm_ = {};
    shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    // The assignment both disables MIT-SHM and returns false.
    if (shm_.shmid < 0) return useShm_ = false;
    shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    // Marking the segment for removal straight after shmat means it is also removed when shmat
    // failed or the process dies.
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    if (shm_.shmaddr == reinterpret_cast<char*>(-1)) return useShm_ = false;
    shm_.readOnly = True;
    XShmAttach(display_, &shm_);
    XSync(display_, False);
    // XShmAttach failures, for example on a server that cannot reach our memory, show up only as
    // counted errors after the XSync.
    if (ErrorCount(display_) != before) {
      shmdt(shm_.shmaddr);
      return useShm_ = false;
    }
    shmBytes_ = bytes;
    return true;
  }

  void DetachShm() {
    // shmBytes_ of 0 means no segment is attached.
    if (shmBytes_ == 0) return;
    XShmDetach(display_, &shm_);
    XSync(display_, False);
    shmdt(shm_.shmaddr);
    shmBytes_ = 0;
  }

  std::mutex m_;
  Display* const display_;
  const Window window_;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  SIZE screen_{0, 0};
  GC gc_;
  PixelFormat format_{};
  bool useShm_ = false;
  XShmSegmentInfo shm_{};
  size_t shmBytes_ = 0;
};

}  // namespace

// Opens a dedicated connection for the window. The XSync makes a bad xid's error counted before
// the comparison, and only InputOutput windows are accepted.
std::unique_ptr<Surface> MakeX11Surface(unsigned long xid) {
  Display* d = OpenDisplay();
  if (!d) return nullptr;
  const int before = ErrorCount(d);
  XWindowAttributes a{};
  const Status ok = XGetWindowAttributes(d, Window(xid), &a);
  XSync(d, False);
  if (!ok || ErrorCount(d) != before || (a.c_class != InputOutput)) {
    CloseDisplay(d);
    return nullptr;
  }
  auto s = std::make_unique<X11Surface>(d, Window(xid), a);
  // Returning here destroys s, whose destructor closes the connection.
  if (!s->Valid()) return nullptr;
  return s;
}

}  // namespace qv::win
