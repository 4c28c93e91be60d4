/*
 * Keeps the screen copy grabbed through the attached CDesktopCapture and an equal-sized reference
 * holding the last accepted picture. Grabs, cursor drawing, comparisons and polls first call
 * Refresh, which reruns Init when the desktop's format changed or a picture is missing.
 * CompareRect copies each block it reports into the reference, so a later comparison sees only
 * newer changes.
 */
#include "screencapture/capture/screen_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "screencapture/capture/desktop_capture.h"

namespace qv::screencap {

int CScreenBuffer::Attach(CDesktopCapture* desktop) {
  desktop_ = desktop;
  return Init();
}

int CScreenBuffer::Init() {
  if (!desktop_) return 0;
  format_ = desktop_->GetFormat();
  rowBytes_ = format_.bitsPerPixel * format_.width / 8;
  const size_t size = desktop_->GetFrameBytes();
  // An unchanged size keeps both pictures and sends no format, though format_ and rowBytes_ are
  // still updated.
  if (size == size_ && !copy_.empty() && !reference_.empty()) return 1;
  // Both pictures are emptied first, so a failed allocation leaves them empty and size_ at 0.
  copy_.clear();
  reference_.clear();
  size_ = 0;
  try {
    copy_.assign(size, 0);
    reference_.assign(size, 0);
  } catch (const std::bad_alloc&) {
    copy_.clear();
    reference_.clear();
    return 0;
  }
  size_ = size;
  // Clients hear of the format only after a new allocation.
  desktop_->BroadcastFormat();
  return 1;
}

bool CScreenBuffer::Refresh() {
  if (!desktop_) return false;
  if (!(desktop_->GetFormat() == format_) || copy_.empty() || reference_.empty()) {
    if (!Init()) return false;
  }
  return !copy_.empty() && !reference_.empty();
}

void CScreenBuffer::GrabRect(const RECT& rect) {
  if (!Refresh()) return;
  desktop_->GrabRect(rect, copy_.data(), copy_.size());
}

void CScreenBuffer::GrabRegion(const CRegion& region) {
  std::vector<RECT> rects;
  region.GetRects(rects, true, true);
  RECT box{0, 0, 0, 0};
  auto grab = [&] {
    if (box.right > box.left && box.bottom > box.top) GrabRect(box);
  };
  for (const RECT& r : rects) {
    // A band whose top is at or above the box's bottom joins the box: {0, 10, 50, 20} and {0, 20,
    // 80, 30} merge into {0, 10, 80, 30}, while a band starting at 35 is grabbed separately.
    if (r.top > box.bottom) {
      grab();
      box = r;
    } else {
      box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
             std::max(box.bottom, r.bottom)};
    }
  }
  grab();
}

void CScreenBuffer::DrawCursor() {
  if (!Refresh()) return;
  desktop_->DrawCursor(copy_.data(), copy_.size());
}

void CScreenBuffer::SetRowParts(int n) {
  rowParts_ = std::max(n, 1);
  partIndex_ = 0;
}

void CScreenBuffer::CompareRegion(const CRegion& region, CRegion& changed) {
  std::vector<RECT> rects;
  region.GetRects(rects, true, true);
  for (const RECT& r : rects) CompareRect(r, changed);
}

void CScreenBuffer::CompareRect(const RECT& rect, CRegion& changed) {
  if (!Refresh()) return;
  const int b = format_.bitsPerPixel / 8;
  int x0 = std::max(rect.left, 0);
  // Rounds the start down to a multiple of 4 pixels for one-byte pixels, and of 2 pixels for two-
  // or three-byte pixels.
  if (b == 1) x0 &= ~3;
  if (b == 2 || b == 3) x0 &= ~1;
  const int x1 = std::min<int>(rect.right, format_.width);
  const int y0 = std::max(rect.top, 0), y1 = std::min<int>(rect.bottom, format_.height);
  if (x1 <= x0 || y1 <= y0) return;
  const int w = x1 - x0;
  // The block size follows the clipped width: 8 below 16, 16 below 32, otherwise 32.
  const int t = w < 16 ? 8 : (w < 32 ? 16 : 32);
  for (int y = y0; y < y1; y += t) {
    const int bottom = std::min(y + t, y1);
    for (int x = x0; x < x1; x += t) {
      const int right = std::min(x + t, x1);
      const size_t blockRowBytes = size_t(right - x) * size_t(b);
      // Each row compares only slice partIndex_ of rowParts_ slices: a 32-pixel block of 4-byte
      // pixels with 4 parts compares 32 of its 128 bytes per row.
      size_t partLength = blockRowBytes / size_t(rowParts_);
      // A block narrower than the parts would compare nothing: compare its whole rows.
      const bool whole = partLength == 0;
      if (whole) partLength = blockRowBytes;
      for (int r = y; r < bottom; ++r) {
        const size_t at = size_t(r) * size_t(rowBytes_) + size_t(x) * size_t(b) +
                          (whole ? 0 : size_t(partIndex_) * partLength);
        if (std::memcmp(copy_.data() + at, reference_.data() + at, partLength) == 0) {
          // An equal row moves on to the next slice, except on the block's last row, so later rows
          // and passes sample other slices.
          if (r != bottom - 1) partIndex_ = (partIndex_ + 1) % rowParts_;
          continue;
        }
        // Blocks of narrow rectangles are reported from the first differing row down, wider ones
        // as the whole block.
        const int top = w < 16 ? r : y;
        changed |= CRegion(RECT{x, top, right, bottom});
        for (int row = top; row < bottom; ++row) {
          const size_t start = size_t(row) * size_t(rowBytes_) + size_t(x) * size_t(b);
          std::memcpy(reference_.data() + start, copy_.data() + start, blockRowBytes);
        }
        break;
      }
    }
  }
}

void CScreenBuffer::FillReferenceWithOnes() { std::fill(reference_.begin(), reference_.end(), uint8_t(1)); }

uint32_t CScreenBuffer::ReadPixel(const uint8_t* buffer, int x, int y) const {
  const int b = format_.bitsPerPixel / 8;
  const uint8_t* p = buffer + size_t(y) * size_t(rowBytes_) + size_t(x) * size_t(b);
  uint32_t v = 0;
  // Bytes are assembled with the first byte lowest.
  for (int i = b - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void CScreenBuffer::Poll(CRegion& region, const RECT& rect) {
  if (!Refresh()) return;
  GrabRect(rect);
  const int left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  const int right = std::min<int>(rect.right, format_.width), bottom = std::min<int>(rect.bottom, format_.height);
  const RECT screen{0, 0, format_.width, format_.height};
  std::set<qv::display::WindowId> taken;
  // Only every fourth pixel of every fourth row is sampled against the reference, which Poll never
  // updates.
  for (int y = top; y < bottom; y += 4) {
    for (int x = left; x < right; x += 4) {
      if (ReadPixel(copy_.data(), x, y) == ReadPixel(reference_.data(), x, y)) continue;
      const qv::display::WindowId window = desktop_->WindowFromPoint({x, y});
      // Each window is added at most once per poll.
      if (!window || taken.count(window)) continue;
      RECT r;
      if (!desktop_->GetWindowRect(window, &r)) continue;
      r = {std::max(r.left, screen.left), std::max(r.top, screen.top), std::min(r.right, screen.right),
           std::min(r.bottom, screen.bottom)};
      if (r.right <= r.left || r.bottom <= r.top) continue;
      region |= CRegion(r);
      taken.insert(window);
    }
  }
}

}  // namespace qv::screencap
