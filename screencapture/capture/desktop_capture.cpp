/*
 * Implements CDesktopCapture over a qv::display::IDisplay: InitDisplay stores the format, palette,
 * origin and screen rectangle that every later grab, cursor draw and window query relies on.
 * Display coordinates become screen copy coordinates by subtracting origin_, and window queries
 * add it back; while no display is open, each method returns early.
 */
#include "screencapture/capture/desktop_capture.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace qv::screencap {

namespace {

// Returns the clipped rectangle, or all zeros when the two do not overlap, so callers can test it
// with Empty.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return {0, 0, 0, 0};
  return r;
}
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Adds the source channel unscaled to the destination weighted by 255 - alpha, capped at 255: s
// 100, dst 200 and alpha 128 give 100 + 25400 / 255 = 199.
uint8_t Over(uint32_t src, int shift, uint8_t dst, uint32_t alpha) {
  const uint32_t s = (src >> shift) & 0xFF;
  return uint8_t(std::min<uint32_t>(255, s + dst * (255 - alpha) / 255));
}

}  // namespace

CDesktopCapture::CDesktopCapture() = default;
CDesktopCapture::~CDesktopCapture() = default;

int CDesktopCapture::InitDisplay() {
  display_ = qv::display::OpenDisplay();
  if (!display_) return 0;
  const qv::display::DisplayFormat d = display_->Format();
  CaptureFormat f;
  if (!MakeCaptureFormat(d, &f)) {
    display_.reset();
    return 0;
  }
  format_ = f;
  palette_ = d.palette;
  origin_ = {d.originX, d.originY};
  screenRect_ = {0, 0, f.width, f.height};
  return 1;
}

int CDesktopCapture::ShutdownDisplay() {
  display_.reset();
  return 1;
}

void CDesktopCapture::GrabRect(const RECT& rect, uint8_t* destination, size_t size) {
  if (!display_ || !destination || size < GetFrameBytes()) return;
  display_->Grab(rect, destination, int(RowBytes()), format_.width, format_.height);
}

RECT CDesktopCapture::GetDisplayRect() {
  if (!display_) return {0, 0, 0, 0};
  const auto d = display_->Format();
  return {0, 0, d.width, d.height};
}

qv::display::WindowId CDesktopCapture::WindowFromPoint(POINT p) {
  return display_ ? display_->WindowAt({p.x + origin_.x, p.y + origin_.y}) : 0;
}

bool CDesktopCapture::GetWindowRect(qv::display::WindowId window, RECT* rect) {
  qv::display::WindowInfo info;
  if (!display_ || !display_->GetWindowInfo(window, &info)) return false;
  *rect = {info.rect.left - origin_.x, info.rect.top - origin_.y, info.rect.right - origin_.x,
           info.rect.bottom - origin_.y};
  return true;
}

bool CDesktopCapture::CursorPosition(POINT* position) { return display_ && display_->CursorPosition(position); }

void CDesktopCapture::DrawCursor(uint8_t* destination, size_t size) {
  if (!cursor_ || !display_ || !destination || size < GetFrameBytes()) return;
  POINT pos;
  if (!display_->CursorPosition(&pos)) return;
  // The cursor image is fetched again only when the cached image's id differs from the handle; a
  // failed fetch draws nothing.
  if (cursorImage_.id != cursor_ && !display_->GetCursorImage(&cursorImage_)) return;
  // The image's top-left corner is the pointer position less the hotspot, moved into screen copy
  // coordinates.
  const int x = pos.x - cursorImage_.hotX - origin_.x, y = pos.y - cursorImage_.hotY - origin_.y;
  Blend(cursorImage_, x, y, destination, size);
  // Only a drawn cursor updates cursorRect_; each early return keeps the previous rectangle.
  cursorRect_ = Intersect({x, y, x + cursorImage_.width, y + cursorImage_.height}, screenRect_);
}

void CDesktopCapture::Blend(const qv::display::CursorImage& image, int x0, int y0, uint8_t* dst, size_t) {
  const RECT r = Intersect({x0, y0, x0 + image.width, y0 + image.height}, screenRect_);
  if (Empty(r)) return;
  const int bytes = format_.bitsPerPixel / 8;
  const size_t row = RowBytes();
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      // The image is indexed from its own corner, so clipping on the left or top skips its first
      // columns or rows.
      const uint32_t s = image.argb[size_t(y - y0) * size_t(image.width) + size_t(x - x0)];
      const uint32_t a = s >> 24;
      if (!a) continue;
      uint8_t* p = dst + size_t(y) * row + size_t(x) * size_t(bytes);
      // Four-byte pixels take the source's blue, green and red in bytes 0, 1 and 2; the fourth
      // byte is left as it was.
      if (bytes == 4) {
        p[0] = Over(s, 0, p[0], a);
        p[1] = Over(s, 8, p[1], a);
        p[2] = Over(s, 16, p[2], a);
      } else if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        // get scales a channel up to 0..255 and put scales it back with rounding: with redMax 31,
        // 16 becomes 16 * 255 / 31 = 131 and returns as (131 * 31 + 127) / 255 = 16.
        auto get = [&](int max, int shift) { return max ? uint8_t(((v >> shift) & max) * 255 / max) : uint8_t(0); };
        auto put = [&](uint8_t c, int max, int shift) { return max ? uint16_t(((c * max + 127) / 255) << shift) : 0; };
        const uint8_t red = Over(s, 16, get(format_.redMax, format_.redShift), a);
        const uint8_t green = Over(s, 8, get(format_.greenMax, format_.greenShift), a);
        const uint8_t blue = Over(s, 0, get(format_.blueMax, format_.blueShift), a);
        v = uint16_t(put(red, format_.redMax, format_.redShift) | put(green, format_.greenMax, format_.greenShift) |
                     put(blue, format_.blueMax, format_.blueShift));
        std::memcpy(p, &v, 2);
      } else if (a >= 128 && !palette_.empty()) {
        // A palette has no blending: the nearest entry to the cursor's colour.
        int best = 0, bestDistance = INT_MAX;
        // Ties keep the lower index, because only a strictly smaller distance replaces the best
        // entry.
        for (size_t i = 0; i < palette_.size(); ++i) {
          const int dr = int((palette_[i] >> 16) & 0xFF) - int((s >> 16) & 0xFF);
          const int dg = int((palette_[i] >> 8) & 0xFF) - int((s >> 8) & 0xFF);
          const int db = int(palette_[i] & 0xFF) - int(s & 0xFF);
          const int distance = dr * dr + dg * dg + db * db;
          if (distance < bestDistance) bestDistance = distance, best = int(i);
        }
        *p = uint8_t(best);
      }
    }
  }
}

// Compares the foreground window with the one stored on the previous call; a different window only
// records its rectangle and reports nothing.
int CDesktopCapture::CheckForegroundWindowMove(CUpdateSink& tracker) {
  if (!display_) return 0;
  const qv::display::WindowId window = display_->ForegroundWindow();
  qv::display::WindowInfo info;
  const bool known = window && display_->GetWindowInfo(window, &info) && info.visible && !Empty(info.rect);
  RECT now{0, 0, 0, 0};
  if (known)
    now = {info.rect.left - origin_.x, info.rect.top - origin_.y, info.rect.right - origin_.x, info.rect.bottom - origin_.y};
  if (window != foreground_) {
    foreground_ = window;
    foregroundRect_ = now;
    return 0;
  }
  const RECT old = foregroundRect_;
  foregroundRect_ = now;
  // Nothing is reported for an unknown or hidden window, for an empty earlier rectangle, or for a
  // resize that kept the top-left corner.
  if (!known || Empty(old) || (now.left == old.left && now.top == old.top)) return 0;
  const POINT delta{now.left - old.left, now.top - old.top};
  // Both rectangles are clipped to the screen: old {0, 0, 100, 100} and now {-50, 0, 50, 100} give
  // delta (-50, 0), destination {0, 0, 50, 100} and source {50, 0, 100, 100}, and the destination
  // is then rebuilt from the clipped source.
  RECT destination = Intersect(now, screenRect_);
  if (Empty(destination)) return 0;
  RECT source = Intersect({destination.left - delta.x, destination.top - delta.y, destination.right - delta.x,
                           destination.bottom - delta.y},
                          screenRect_);
  if (Empty(source)) return 0;
  destination = {source.left + delta.x, source.top + delta.y, source.right + delta.x, source.bottom + delta.y};
  tracker.AddCopied(CRegion(destination), delta);
  return 1;
}

}  // namespace qv::screencap
