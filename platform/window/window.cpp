// Window records: creation, destruction, properties, geometry and surfaces.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/window/registry.h"

namespace qv::win {

namespace {

// Maps handles to shared window records under one mutex; next is the next handle to try.
struct Registry {
  std::mutex m;
  std::map<HWND, std::shared_ptr<WindowData>> windows;
  HWND next = 0x10000;
};
// Never destroyed: threads that end during process exit still unregister their windows.
Registry& Windows() {
  static Registry* r = new Registry;
  return *r;
}

WindowHooks& Hooks() {
  static WindowHooks hooks;
  return hooks;
}

}  // namespace

void SetWindowHooks(const WindowHooks& hooks) { Hooks() = hooks; }

// With no hook set this returns false, so the caller does its own dispatch.
bool DispatchHook(const MSG& msg, LRESULT* result) { return Hooks().dispatch && Hooks().dispatch(msg, result); }

bool TranslateHook(MSG* msg) { return Hooks().translate && Hooks().translate(msg); }

// The calling thread's queue becomes the owner.
HWND RegisterWindow(std::unique_ptr<Surface> surface, WNDPROC proc) {
  auto w = std::make_shared<WindowData>();
  w->queue = CurrentQueue();
  w->surface = std::move(surface);
  w->proc = std::move(proc);
  Registry& r = Windows();
  std::lock_guard<std::mutex> l(r.m);
  // Handles count up (skipping 0 and live ones), so a freed handle is not reused soon.
  do {
    w->hwnd = r.next++;
  } while (w->hwnd == 0 || r.windows.count(w->hwnd));
  r.windows[w->hwnd] = w;
  return w->hwnd;
}

namespace {

// The record is taken out under the registry lock, but the queue and the gone hook are told after
// the lock is released. The mutex is not recursive, so calls from them back into FindWindowData do
// not deadlock, and w keeps the record alive meanwhile.
void Unregister(HWND hwnd) {
  std::shared_ptr<WindowData> w;
  {
    Registry& r = Windows();
    std::lock_guard<std::mutex> l(r.m);
    auto it = r.windows.find(hwnd);
    if (it == r.windows.end()) return;
    w = std::move(it->second);
    r.windows.erase(it);
  }
  w->queue->ForgetWindow(hwnd);
  if (Hooks().gone) Hooks().gone(hwnd);
}

// Lowers byte by byte through unsigned char, so bytes above 127 are valid tolower arguments;
// "Owner" gives "owner".
std::string Lower(const char* name) {
  std::string s(name);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

}  // namespace

// Returns a shared copy, so a caller's record stays valid even if the window is unregistered
// meanwhile.
std::shared_ptr<WindowData> FindWindowData(HWND hwnd) {
  Registry& r = Windows();
  std::lock_guard<std::mutex> l(r.m);
  auto it = r.windows.find(hwnd);
  return it == r.windows.end() ? nullptr : it->second;
}

// The procedure is copied under w.m and called unlocked, so it may call SetWindowProc or SetProp
// on its own window.
LRESULT CallWindowProc(WindowData& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> l(w.m);
    proc = w.proc;
  }
  return proc ? proc(w.hwnd, msg, wParam, lParam) : 0;
}

// Called when a thread's queue ends: its windows go without WM_DESTROY (the thread is gone).
void DestroyThreadWindows(MessageQueue* queue) {
  std::vector<HWND> owned;
  {
    Registry& r = Windows();
    std::lock_guard<std::mutex> l(r.m);
    for (auto& [hwnd, w] : r.windows)
      if (w->queue.get() == queue) owned.push_back(hwnd);
  }
  for (HWND hwnd : owned) Unregister(hwnd);
}

HWND CreateHeadlessWindow(WNDPROC proc, int width, int height, int bitsPerPixel) {
  if (width < 0 || height < 0 || width > 16384 || height > 16384 || (bitsPerPixel != 32 && bitsPerPixel != 16))
    return 0;
  return RegisterWindow(MakeMemorySurface(width, height, bitsPerPixel), std::move(proc));
}

HWND CreateHeadlessWindowOfFormat(WNDPROC proc, int width, int height, const PixelFormat& format) {
  const int bits = format.bitsPerPixel;
  if (width < 0 || height < 0 || width > 16384 || height > 16384 || (bits != 16 && bits != 24 && bits != 32)) return 0;
  // All bits of one pixel, for example 0xFFFF at 16 bits; the shift is done in 64 bits so that 32
  // bits does not overflow.
  const uint64_t fits = (uint64_t(1) << bits) - 1;
  const uint32_t r = format.redMask, g = format.greenMask, b = format.blueMask;
  // Masks must be non-zero, pairwise disjoint and within fits; a 16-bit red of 0x1F800 fails
  // because bit 16 is outside 0xFFFF.
  if (!r || !g || !b || (r & g) || (r & b) || (g & b) || ((uint64_t(r) | g | b) & ~fits)) return 0;
  return RegisterWindow(MakeMemorySurface(width, height, format), std::move(proc));
}

HWND AttachX11Window(unsigned long xid, WNDPROC proc) {
  auto surface = MakeX11Surface(xid);
  return surface ? RegisterWindow(std::move(surface), std::move(proc)) : 0;
}

// Unlike DestroyWindow, this neither checks the owner nor sends WM_DESTROY.
bool UnregisterWindow(HWND hwnd) {
  if (!FindWindowData(hwnd)) return false;
  Unregister(hwnd);
  return true;
}

WNDPROC GetWindowProc(HWND hwnd) {
  auto w = FindWindowData(hwnd);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> l(w->m);
  return w->proc;
}

bool SetPaintPending(HWND hwnd, int depth, bool pending) {
  auto w = FindWindowData(hwnd);
  if (!w) return false;
  w->queue->SetPaintPending(hwnd, depth, pending);
  return true;
}

unsigned long GetX11WindowId(HWND hwnd) {
  auto w = FindWindowData(hwnd);
  return w ? w->surface->X11Id() : 0;
}

bool DestroyWindow(HWND hwnd) {
  auto w = FindWindowData(hwnd);
  // Only a caller whose queue is the owner's may destroy the window.
  if (!w || w->queue.get() != CurrentQueue().get()) return false;
  // A destroy hook that returns true takes over: WM_DESTROY and unregistering are skipped here.
  if (Hooks().destroy && Hooks().destroy(hwnd)) return true;
  // Sent before unregistering, so the procedure can still use the handle and its properties.
  CallWindowProc(*w, WM_DESTROY, 0, 0);
  Unregister(hwnd);
  return true;
}

bool IsWindow(HWND hwnd) { return hwnd != 0 && FindWindowData(hwnd) != nullptr; }

uint32_t GetWindowThreadId(HWND hwnd) {
  auto w = FindWindowData(hwnd);
  return w ? w->queue->ThreadId() : 0;
}

bool SetWindowProc(HWND hwnd, WNDPROC proc) {
  auto w = FindWindowData(hwnd);
  if (!w) return false;
  std::lock_guard<std::mutex> l(w->m);
  w->proc = std::move(proc);
  return true;
}

bool SetProp(HWND hwnd, const char* name, void* value) {
  auto w = FindWindowData(hwnd);
  if (!w || !name || !*name) return false;
  std::lock_guard<std::mutex> l(w->m);
  // A name differing only in case replaces the stored value.
  w->props[Lower(name)] = value;
  return true;
}

void* GetProp(HWND hwnd, const char* name) {
  auto w = FindWindowData(hwnd);
  if (!w || !name) return nullptr;
  std::lock_guard<std::mutex> l(w->m);
  auto it = w->props.find(Lower(name));
  return it == w->props.end() ? nullptr : it->second;
}

void* RemoveProp(HWND hwnd, const char* name) {
  auto w = FindWindowData(hwnd);
  if (!w || !name) return nullptr;
  std::lock_guard<std::mutex> l(w->m);
  auto it = w->props.find(Lower(name));
  if (it == w->props.end()) return nullptr;
  void* value = it->second;
  w->props.erase(it);
  return value;
}

bool GetClientRect(HWND hwnd, RECT* rect) {
  auto w = FindWindowData(hwnd);
  if (!w || !rect) return false;
  SIZE s = w->surface->ClientSize();
  *rect = RECT{0, 0, s.cx, s.cy};
  return true;
}

bool ClientToScreen(HWND hwnd, POINT* point) {
  auto w = FindWindowData(hwnd);
  if (!w || !point) return false;
  POINT o = w->surface->ClientOrigin();
  point->x += o.x;
  point->y += o.y;
  return true;
}

bool GetScreenSize(HWND hwnd, SIZE* size) {
  auto w = FindWindowData(hwnd);
  if (!w || !size) return false;
  *size = w->surface->ScreenSize();
  return true;
}

bool MoveWindow(HWND hwnd, int x, int y, int width, int height) {
  auto w = FindWindowData(hwnd);
  // Same size limits as creation; the position is not checked.
  if (!w || width < 0 || height < 0 || width > 16384 || height > 16384) return false;
  if (!w->surface->Move(x, y, width, height)) return false;
  // When ReportsSize() is true, no WM_SIZE is made here.
  if (w->surface->ReportsSize()) return true;
  const LPARAM size = MAKELPARAM(width, height);
  // The procedure runs only on the owner thread, so a caller on another thread posts WM_SIZE
  // instead.
  if (w->queue.get() == CurrentQueue().get())
    CallWindowProc(*w, WM_SIZE, 0, size);
  else
    PostMessage(hwnd, WM_SIZE, 0, size);
  return true;
}

bool GetWindowPixelFormat(HWND hwnd, PixelFormat* format) {
  auto w = FindWindowData(hwnd);
  if (!w || !format) return false;
  *format = w->surface->Format();
  return true;
}

bool PutImage(HWND hwnd, int x, int y, int width, int height, const void* pixels, int pitch) {
  auto w = FindWindowData(hwnd);
  if (!w || !pixels || width <= 0 || height <= 0) return false;
  const int bytesPerPixel = w->surface->Format().bitsPerPixel / 8;
  // |pitch| must cover one row: 20 pixels of 4 bytes need at least 80, so 79 fails.
  if (std::abs(pitch) < width * bytesPerPixel) return false;
  const SIZE client = w->surface->ClientSize();
  // Clip to the client area.
  int left = std::max(x, 0), top = std::max(y, 0);
  // Computed in 64 bits so that x + width cannot overflow int.
  int right = std::min(int64_t(x) + width, int64_t(client.cx)), bottom = std::min(int64_t(y) + height, int64_t(client.cy));
  // An image that is entirely clipped away still counts as success.
  if (left >= right || top >= bottom) return true;
  // Skips (top - y) rows by pitch, which goes backwards when pitch is negative, and (left - x)
  // pixels; x = -10 skips 10 pixels.
  const uint8_t* first = static_cast<const uint8_t*>(pixels) + ptrdiff_t(top - y) * pitch + ptrdiff_t(left - x) * bytesPerPixel;
  // The surface gets the clipped rectangle with the caller's pitch.
  return w->surface->Put(left, top, right - left, bottom - top, first, pitch);
}

bool ReadWindowPixels(HWND hwnd, std::vector<uint32_t>* pixels, int* width, int* height) {
  auto w = FindWindowData(hwnd);
  if (!w || !pixels || !width || !height) return false;
  return w->surface->Read(pixels, width, height);
}

}  // namespace qv::win
