// In-memory display for tests: a screen at 8, 16 (5-6-5) or 32 bits per pixel, a scripted
// window list with shapes, a cursor and a foreground window, injected notices and display
// changes, and counters of what the code under test asked. Connect() gives connections (one
// per thread, as with X11); the screen outlives them.
#pragma once
#include <condition_variable>
#include <mutex>
#include <vector>

#include "outside/display/display.h"

namespace qv::display {

class FakeScreen {
 public:
  FakeScreen(int width, int height, int bitsPerPixel);
  ~FakeScreen();

  std::unique_ptr<IDisplay> Connect();
  // A factory for SetDisplayFactory that connects to this screen.
  DisplayFactory Factory();

  // Pixels, in the delivered layout (display.h): values of bitsPerPixel bits.
  void SetPixel(int x, int y, uint32_t value);
  uint32_t Pixel(int x, int y) const;
  void Fill(const RECT& rect, uint32_t value);
  // A display change: a new size and depth (black pixels), then a kDisplayChanged notice.
  void SetMode(int width, int height, int bitsPerPixel);
  void SetOrigin(int x, int y);

  // Top first. WindowAt answers from this list (visible windows, shapes honoured).
  void SetWindows(std::vector<WindowInfo> topFirst);
  void SetWindowRect(WindowId id, const RECT& rect);
  void SetForeground(WindowId id);

  void SetCursorPosition(POINT position);
  // Also pushes a kCursor notice with the image's id.
  void SetCursor(const CursorImage& image);
  void SetScreenSaverWorks(bool works);

  // Delivered to every connection that started notices.
  void PushNotice(const Notice& notice);
  // Drawing as another program does it: fills the rectangle and pushes a kDrawn notice (screen
  // coordinates: the rectangle plus the origin).
  void Draw(const RECT& rect, uint32_t value);

  // Counters.
  int Grabs() const;
  long long GrabbedPixels() const;
  int ShapeReads() const;
  int SaverCalls() const;
  bool SaverSuspended() const;
  int Connections() const;

 private:
  friend class FakeConnection;
  struct State;
  mutable std::mutex m_;
  std::unique_ptr<State> s_;
};

}  // namespace qv::display
