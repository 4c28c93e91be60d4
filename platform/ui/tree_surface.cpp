// The window-layer surface of a UI window: a view of its top-level window's back buffer, so
// PutImage from any thread draws where the tree shows the window, and geometry follows the tree.
#include <cstring>

#include "platform/ui/ui_internal.h"

namespace qv::win {

namespace {

// Holds only the HWND, and each call looks the node up again under the tree lock, so once the
// window is gone the sizes come back as zero and Put and Read return false.
class TreeSurface : public Surface {
 public:
  void Bind(HWND hwnd) { hwnd_ = hwnd; }

  SIZE ClientSize() override {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd_);
    if (!n) return {0, 0};
    const RECT c = ClientInWindow(*n);
    return {c.right - c.left, c.bottom - c.top};
  }
  POINT ClientOrigin() override {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd_);
    if (!n) return {0, 0};
    const POINT o = WindowScreenOrigin(*n);
    const RECT c = ClientInWindow(*n);
    return {o.x + c.left, o.y + c.top};
  }
  SIZE ScreenSize() override {
    // With no top-level buffer or presenter, this falls back to the virtual screen size.
    std::shared_ptr<TopLevel> top = Top(nullptr);
    if (top && top->presenter) return top->presenter->ScreenSize();
    return VirtualScreen();
  }
  // Matches TopLevel::pixels: 4 bytes per pixel, 0x00RRGGBB.
  PixelFormat Format() override { return PixelFormat{32, 0xFF0000, 0x00FF00, 0x0000FF}; }
  bool Move(int x, int y, int width, int height) override {
    return SetWindowPos(hwnd_, 0, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  bool ReportsSize() override { return true; }
  unsigned long X11Id() override { return GetWindowXid(hwnd_); }

  // Geometry is read under the tree lock, which is then released. Only after that is the pix lock
  // taken to copy, so the two locks are never held together here.
  bool Put(int x, int y, int width, int height, const uint8_t* pixels, int pitch) override {
    PixRegion region;
    POINT at{0, 0};
    std::shared_ptr<TopLevel> top;
    {
      std::lock_guard<std::recursive_mutex> l(TreeLock());
      Node* n = FindNode(hwnd_);
      Node* root = RootOf(n);
      if (!n || !root) return false;
      top = root->top;
      // The client-only drawable region is in top-level coordinates, so the source rectangle is
      // moved into the same space. For example, offset (10,20), client corner (4,30) and x,y =
      // (5,6) give at = (19,56).
      region = DrawableRegion(*n, true);
      const POINT o = OffsetInRoot(*n);
      const RECT c = ClientInWindow(*n);
      at = POINT{o.x + c.left + x, o.y + c.top + y};
    }
    region.Intersect(RECT{at.x, at.y, at.x + width, at.y + height});
    {
      std::lock_guard<std::mutex> l(top->pix);
      // The buffer size is read under the pix lock because Resize can change it between the two
      // locked sections.
      region.Intersect(RECT{0, 0, top->width, top->height});
      // Each rect lies inside the source rectangle, so row - at.y and r.left - at.x index within
      // the caller's pixels.
      for (const RECT& r : region.Rects())
        for (int row = r.top; row < r.bottom; ++row)
          std::memcpy(top->pixels.data() + size_t(row) * top->width + r.left,
                      pixels + ptrdiff_t(row - at.y) * pitch + ptrdiff_t(r.left - at.x) * 4, size_t(r.right - r.left) * 4);
      top->dirty.Union(region);
    }
    // Runs after the pix lock is released because PresentTop takes that non-recursive mutex
    // itself.
    PresentTop(*top);
    return true;
  }

  bool Read(std::vector<uint32_t>* rgb, int* width, int* height) override {
    RECT area{};
    // Pixels of the client area that fall outside the back buffer are returned as 0.
    std::shared_ptr<TopLevel> top = Top(&area);
    if (!top) return false;
    std::lock_guard<std::mutex> l(top->pix);
    const int w = area.right - area.left, h = area.bottom - area.top;
    rgb->assign(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int tx = area.left + x, ty = area.top + y;
        if (tx >= 0 && ty >= 0 && tx < top->width && ty < top->height)
          (*rgb)[size_t(y) * w + x] = top->pixels[size_t(ty) * top->width + tx] & 0xFFFFFF;
      }
    *width = w;
    *height = h;
    return true;
  }

 private:
  // The top-level buffer and the client area's place in it.
  std::shared_ptr<TopLevel> Top(RECT* clientInRoot) {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd_);
    Node* root = RootOf(n);
    if (!n || !root) return nullptr;
    if (clientInRoot) {
      const POINT o = OffsetInRoot(*n);
      const RECT c = ClientInWindow(*n);
      *clientInRoot = RECT{o.x + c.left, o.y + c.top, o.x + c.right, o.y + c.bottom};
    }
    return root->top;
  }

  HWND hwnd_ = 0;
};

}  // namespace

std::unique_ptr<Surface> MakeTreeSurface() { return std::make_unique<TreeSurface>(); }

// s must have come from MakeTreeSurface.
void BindTreeSurface(Surface* s, HWND hwnd) { static_cast<TreeSurface*>(s)->Bind(hwnd); }

void PresentTop(TopLevel& top) {
  std::lock_guard<std::mutex> l(top.pix);
  // When headless, dirty areas are dropped without being shown.
  if (!top.presenter) {
    top.dirty.Clear();
    return;
  }
  for (const RECT& r : top.dirty.Rects()) {
    // Clamps to the buffer. For example, (-5,0,30,10) with width 20 becomes (0,0,20,10), sent with
    // a stride of width*4 bytes.
    RECT c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, top.width), std::min(r.bottom, top.height)};
    if (c.right <= c.left || c.bottom <= c.top) continue;
    top.presenter->Put(c.left, c.top, c.right - c.left, c.bottom - c.top,
                       reinterpret_cast<const uint8_t*>(top.pixels.data() + size_t(c.top) * top.width + c.left),
                       top.width * 4);
  }
  top.dirty.Clear();
}

}  // namespace qv::win
