// CDesktopCapture: everything of the capture that touches the display, over the display layer
// (outside/display): the CaptureFormat of the screen copy, grabs into it, the cursor drawn into
// it, the window at a point for the screen buffer's poll, and the moved-foreground-window check.
// Used on the capture thread only. The capture thread, the hidden window and the hook stand-in
// join this class as they are built.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "outside/display/display.h"
#include "screencapture/capture/capture_format.h"
#include "screencapture/capture/update_tracker.h"

namespace qv::screencap {

class CDesktopCapture {
 public:
  CDesktopCapture();
  virtual ~CDesktopCapture();

  // Opens the display (qv::display::OpenDisplay) and describes its pixels; 0 on failure.
  int InitDisplay();
  int ShutdownDisplay();

  // Copies rect (screen copy coordinates) from the display into destination, a screen copy of
  // size bytes laid out as GetFormat() says.
  void GrabRect(const RECT& rect, uint8_t* destination, size_t size);
  // Draws the current cursor into the screen copy; the cursor rectangle records where.
  void DrawCursor(uint8_t* destination, size_t size);
  // 0: no cursor is drawn.
  void SetCursorHandle(qv::display::CursorId handle) { cursor_ = handle; }
  qv::display::CursorId CursorHandle() const { return cursor_; }
  const RECT& CursorRect() const { return cursorRect_; }
  // Reports a moved foreground window to the tracker as a copy; 1 when one was reported.
  int CheckForegroundWindowMove(CUpdateSink& tracker);

  CaptureFormat GetFormat() const { return format_; }
  size_t GetFrameBytes() const { return size_t(format_.height) * RowBytes(); }
  size_t RowBytes() const { return size_t(format_.width) * format_.bitsPerPixel / 8; }
  const RECT& ScreenRect() const { return screenRect_; }
  POINT DisplayOrigin() const { return origin_; }
  // {0, 0, width, height} of the display's current settings.
  RECT GetDisplayRect();
  // Screen coordinates (the origin added back) for the window layer of the display.
  qv::display::WindowId WindowFromPoint(POINT displayPoint);
  // The window's rectangle in screen copy coordinates; false when it is gone.
  bool GetWindowRect(qv::display::WindowId window, RECT* rect);
  bool CursorPosition(POINT* position);

  // Called when the screen copy's format must reach the clients (the hub's broadcast).
  void SetFormatListener(std::function<void()> listener) { formatListener_ = std::move(listener); }
  void BroadcastFormat() {
    if (formatListener_) formatListener_();
  }

 private:
  void Blend(const qv::display::CursorImage& image, int x, int y, uint8_t* destination, size_t size);

  std::unique_ptr<qv::display::IDisplay> display_;
  CaptureFormat format_;
  std::vector<uint32_t> palette_;
  RECT screenRect_{};
  POINT origin_{0, 0};
  qv::display::CursorId cursor_ = 0;
  qv::display::CursorImage cursorImage_;
  RECT cursorRect_{};
  qv::display::WindowId foreground_ = 0;
  RECT foregroundRect_{};
  std::function<void()> formatListener_;
};

}  // namespace qv::screencap
