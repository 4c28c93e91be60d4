/*
 * Simulates a screen in memory. FakeScreen owns a State holding pixels, format, windows, cursor
 * and usage counters, guarded by its mutex m_, and each Connect returns a FakeConnection that
 * answers IDisplay calls by reading that state under the same lock. Test-side setters change the
 * state, and SetMode, SetCursor and Draw also create notices, which PushNotice queues on every
 * connection that called StartNotices and wakes through its condition variable. Connections enter
 * and leave the screen's sets in their constructor and destructor and keep a raw pointer to the
 * screen, so the screen must outlive them.
 */
#include "outside/display/fake_display.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <set>

namespace qv::display {

namespace {
// Half-open rectangle: {0,0,10,10} contains (9,9) but not (10,10).
bool Contains(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }
}  // namespace

class FakeConnection;

struct FakeScreen::State {
  DisplayFormat format;
  std::vector<uint8_t> pixels;
  std::vector<WindowInfo> windows;
  WindowId foreground = 0;
  POINT cursorPosition{0, 0};
  CursorImage cursor;
  bool saverWorks = true, saverSuspended = false;
  int grabs = 0, shapeReads = 0, saverCalls = 0;
  long long grabbedPixels = 0;
  // Raw pointers kept current by FakeConnection's constructor and destructor. listening holds only
  // those between StartNotices and StopNotices.
  std::set<FakeConnection*> connections, listening;

  int Bytes() const { return format.bitsPerPixel / 8; }
  // Masks and palette are reset and then set for the new depth. Pixels are zero-filled, so a mode
  // change clears the picture.
  void Resize(int width, int height, int bitsPerPixel) {
    format.width = width;
    format.height = height;
    format.bitsPerPixel = bitsPerPixel;
    format.redMask = format.greenMask = format.blueMask = 0;
    format.palette.clear();
    format.trueColour = bitsPerPixel != 8;
    if (bitsPerPixel == 16) format.redMask = 0xF800, format.greenMask = 0x7E0, format.blueMask = 0x1F;
    if (bitsPerPixel == 32) format.redMask = 0xFF0000, format.greenMask = 0xFF00, format.blueMask = 0xFF;
    // Each channel is scaled to 0..255: index 0xFF gives white, and index 0xE0 gives pure red
    // (7*255/7 = 255).
    if (bitsPerPixel == 8) {
      // 3-3-2 colour cube: index bits rrrgggbb.
      for (uint32_t i = 0; i < 256; ++i)
        format.palette.push_back(((i >> 5) * 255 / 7) << 16 | (((i >> 2) & 7) * 255 / 7) << 8 | ((i & 3) * 255 / 3));
    }
    pixels.assign(size_t(width) * size_t(height) * size_t(Bytes()), 0);
  }
};

class FakeConnection : public IDisplay {
 public:
  explicit FakeConnection(FakeScreen* screen) : screen_(screen) {
    std::lock_guard<std::mutex> l(screen_->m_);
    screen_->s_->connections.insert(this);
  }
  // Leaving both sets under the lock ensures PushNotice never delivers to a destroyed connection.
  ~FakeConnection() override {
    std::lock_guard<std::mutex> l(screen_->m_);
    screen_->s_->connections.erase(this);
    screen_->s_->listening.erase(this);
  }

  DisplayFormat Format() override {
    std::lock_guard<std::mutex> l(screen_->m_);
    return screen_->s_->format;
  }

  // Clips to zero, to the display size and to the buffer size, then copies each row to the same
  // coordinates in the buffer. pitch is in bytes. Rect {-5,0,20,10} on a 16x16 display copies x
  // 0..16 and y 0..10 and adds 160 to grabbedPixels. Only successful grabs are counted.
  bool Grab(const RECT& rect, uint8_t* buffer, int pitch, int bufferWidth, int bufferHeight) override {
    std::lock_guard<std::mutex> l(screen_->m_);
    auto& s = *screen_->s_;
    const int left = std::max(rect.left, 0), top = std::max(rect.top, 0);
    const int right = std::min({rect.right, s.format.width, bufferWidth});
    const int bottom = std::min({rect.bottom, s.format.height, bufferHeight});
    if (right <= left || bottom <= top || !buffer) return false;
    ++s.grabs;
    s.grabbedPixels += (long long)(right - left) * (bottom - top);
    const int b = s.Bytes();
    for (int y = top; y < bottom; ++y)
      std::memcpy(buffer + size_t(y) * size_t(pitch) + size_t(left) * size_t(b),
                  s.pixels.data() + (size_t(y) * size_t(s.format.width) + size_t(left)) * size_t(b),
                  size_t(right - left) * size_t(b));
    return true;
  }

  bool CursorPosition(POINT* position) override {
    std::lock_guard<std::mutex> l(screen_->m_);
    *position = screen_->s_->cursorPosition;
    return true;
  }
  CursorId CurrentCursor() override {
    std::lock_guard<std::mutex> l(screen_->m_);
    return screen_->s_->cursor.id;
  }
  // A cursor id of 0 means no cursor, so there is no image to give.
  bool GetCursorImage(CursorImage* image) override {
    std::lock_guard<std::mutex> l(screen_->m_);
    if (!screen_->s_->cursor.id) return false;
    *image = screen_->s_->cursor;
    return true;
  }

  // With shapes, one shape read is counted per listed window. Without shapes, the copies are
  // stripped of them.
  std::vector<WindowInfo> TopLevelWindows(bool withShapes) override {
    std::lock_guard<std::mutex> l(screen_->m_);
    auto list = screen_->s_->windows;
    for (auto& w : list) {
      if (withShapes)
        ++screen_->s_->shapeReads;
      else
        w.shape.clear();
    }
    return list;
  }

  bool GetWindowInfo(WindowId window, WindowInfo* info, bool withShape) override {
    std::lock_guard<std::mutex> l(screen_->m_);
    for (const auto& w : screen_->s_->windows) {
      if (w.id != window) continue;
      *info = w;
      if (withShape)
        ++screen_->s_->shapeReads;
      else
        info->shape.clear();
      return true;
    }
    return false;
  }

  // Windows are stored top first, so the first hit is the topmost. A point inside a shaped
  // window's rect but outside all its shape rectangles falls through to the windows below. Shape
  // rectangles are tested relative to the rect's corner.
  WindowId WindowAt(POINT p) override {
    std::lock_guard<std::mutex> l(screen_->m_);
    for (const auto& w : screen_->s_->windows) {
      if (!w.visible || !Contains(w.rect, p.x, p.y)) continue;
      if (w.shape.empty()) return w.id;
      for (const auto& r : w.shape)
        if (Contains(r, p.x - w.rect.left, p.y - w.rect.top)) return w.id;
    }
    return 0;
  }

  WindowId ForegroundWindow() override {
    std::lock_guard<std::mutex> l(screen_->m_);
    return screen_->s_->foreground;
  }

  // Counts every call, including refused ones.
  bool SuspendScreenSaver(bool suspend) override {
    std::lock_guard<std::mutex> l(screen_->m_);
    ++screen_->s_->saverCalls;
    if (!screen_->s_->saverWorks) return false;
    screen_->s_->saverSuspended = suspend;
    return true;
  }

  bool StartNotices() override {
    std::lock_guard<std::mutex> l(screen_->m_);
    screen_->s_->listening.insert(this);
    return true;
  }
  // Pending notices are dropped along with the subscription.
  void StopNotices() override {
    std::lock_guard<std::mutex> l(screen_->m_);
    screen_->s_->listening.erase(this);
    queue_.clear();
  }

  // Waits on the screen's own mutex, which Deliver and WakeNotices also hold. A negative timeout
  // becomes a poll. Clearing woken_ lets one wake end exactly one wait, and a wake sent before the
  // wait makes it return at once. The fake connection never reports a lost connection.
  bool WaitNotices(std::vector<Notice>* notices, int timeoutMs) override {
    std::unique_lock<std::mutex> l(screen_->m_);
    cv_.wait_for(l, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] { return !queue_.empty() || woken_; });
    woken_ = false;
    notices->insert(notices->end(), queue_.begin(), queue_.end());
    queue_.clear();
    return true;
  }

  void WakeNotices() override {
    std::lock_guard<std::mutex> l(screen_->m_);
    woken_ = true;
    cv_.notify_all();
  }

  // Under the screen's lock.
  void Deliver(const Notice& n) {
    queue_.push_back(n);
    cv_.notify_all();
  }

 private:
  FakeScreen* screen_;
  std::deque<Notice> queue_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// The screen starts in the given mode with all pixels zero.
FakeScreen::FakeScreen(int width, int height, int bitsPerPixel) : s_(std::make_unique<State>()) {
  s_->Resize(width, height, bitsPerPixel);
}

FakeScreen::~FakeScreen() = default;

std::unique_ptr<IDisplay> FakeScreen::Connect() { return std::make_unique<FakeConnection>(this); }

// The factory captures this, so the screen must outlive any installed factory and every display it
// opened.
DisplayFactory FakeScreen::Factory() {
  return [this] { return Connect(); };
}

void FakeScreen::SetPixel(int x, int y, uint32_t value) { Fill({x, y, x + 1, y + 1}, value); }

// Returns 0 outside the display. Otherwise it copies the pixel's Bytes() bytes into a value that
// starts at zero.
uint32_t FakeScreen::Pixel(int x, int y) const {
  std::lock_guard<std::mutex> l(m_);
  if (!Contains({0, 0, s_->format.width, s_->format.height}, x, y)) return 0;
  const int b = s_->Bytes();
  uint32_t v = 0;
  std::memcpy(&v, s_->pixels.data() + (size_t(y) * size_t(s_->format.width) + size_t(x)) * size_t(b), size_t(b));
  return v;
}

// Clipped to the display. Each pixel receives the first Bytes() bytes of value, and no notice is
// sent.
void FakeScreen::Fill(const RECT& rect, uint32_t value) {
  std::lock_guard<std::mutex> l(m_);
  const int b = s_->Bytes();
  const int left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  const int right = std::min(rect.right, s_->format.width), bottom = std::min(rect.bottom, s_->format.height);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      std::memcpy(s_->pixels.data() + (size_t(y) * size_t(s_->format.width) + size_t(x)) * size_t(b), &value, size_t(b));
}

// The lock is released before PushNotice because PushNotice takes the same non-recursive mutex.
void FakeScreen::SetMode(int width, int height, int bitsPerPixel) {
  {
    std::lock_guard<std::mutex> l(m_);
    s_->Resize(width, height, bitsPerPixel);
  }
  Notice n;
  n.kind = Notice::kDisplayChanged;
  PushNotice(n);
}

// Sends no notice but shifts the rectangles of later Draw notices.
void FakeScreen::SetOrigin(int x, int y) {
  std::lock_guard<std::mutex> l(m_);
  s_->format.originX = x;
  s_->format.originY = y;
}

void FakeScreen::SetWindows(std::vector<WindowInfo> topFirst) {
  std::lock_guard<std::mutex> l(m_);
  s_->windows = std::move(topFirst);
}

// Changes every window with that id; an unknown id changes nothing.
void FakeScreen::SetWindowRect(WindowId id, const RECT& rect) {
  std::lock_guard<std::mutex> l(m_);
  for (auto& w : s_->windows)
    if (w.id == id) w.rect = rect;
}

void FakeScreen::SetForeground(WindowId id) {
  std::lock_guard<std::mutex> l(m_);
  s_->foreground = id;
}

void FakeScreen::SetCursorPosition(POINT position) {
  std::lock_guard<std::mutex> l(m_);
  s_->cursorPosition = position;
}

void FakeScreen::SetCursor(const CursorImage& image) {
  {
    std::lock_guard<std::mutex> l(m_);
    s_->cursor = image;
  }
  Notice n;
  n.kind = Notice::kCursor;
  n.cursor = image.id;
  PushNotice(n);
}

void FakeScreen::SetScreenSaverWorks(bool works) {
  std::lock_guard<std::mutex> l(m_);
  s_->saverWorks = works;
}

// Only connections that have called StartNotices receive the notice.
void FakeScreen::PushNotice(const Notice& notice) {
  std::lock_guard<std::mutex> l(m_);
  for (FakeConnection* c : s_->listening) c->Deliver(notice);
}

// Fill and the origin read each take the lock themselves. The notice is in screen coordinates, so
// rect {0,0,10,10} with origin (100,50) is reported as {100,50,110,60}.
void FakeScreen::Draw(const RECT& rect, uint32_t value) {
  Fill(rect, value);
  POINT origin;
  {
    std::lock_guard<std::mutex> l(m_);
    origin = {s_->format.originX, s_->format.originY};
  }
  Notice n;
  n.kind = Notice::kDrawn;
  n.rect = {rect.left + origin.x, rect.top + origin.y, rect.right + origin.x, rect.bottom + origin.y};
  PushNotice(n);
}

int FakeScreen::Grabs() const {
  std::lock_guard<std::mutex> l(m_);
  return s_->grabs;
}
long long FakeScreen::GrabbedPixels() const {
  std::lock_guard<std::mutex> l(m_);
  return s_->grabbedPixels;
}
int FakeScreen::ShapeReads() const {
  std::lock_guard<std::mutex> l(m_);
  return s_->shapeReads;
}
int FakeScreen::SaverCalls() const {
  std::lock_guard<std::mutex> l(m_);
  return s_->saverCalls;
}
bool FakeScreen::SaverSuspended() const {
  std::lock_guard<std::mutex> l(m_);
  return s_->saverSuspended;
}
// The number of connections currently open on this screen.
int FakeScreen::Connections() const {
  std::lock_guard<std::mutex> l(m_);
  return int(s_->connections.size());
}

}  // namespace qv::display
