// Test helper: a mapped top-level X11 window standing in for a host's window or another
// program's window. By default it is placed exactly where asked (override-redirect, no window
// manager); with `framed` it is reparented into a frame window with WM_STATE set on the client,
// as a window manager does. Valid() is false when there is no display.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/window_types.h"

struct _XDisplay;

namespace qv::testing {

class X11TestWindow {
 public:
  struct Options {
    const char* display = nullptr;  // nullptr: DISPLAY
    bool framed = false;            // reparented into a frame (frame border 5, title 20)
    bool mapped = true;
    uint32_t fill = 0;              // background pixel value
  };
  X11TestWindow(int x, int y, int width, int height) : X11TestWindow(x, y, width, height, Options{}) {}
  X11TestWindow(int x, int y, int width, int height, const Options& options);
  ~X11TestWindow();
  X11TestWindow(const X11TestWindow&) = delete;
  X11TestWindow& operator=(const X11TestWindow&) = delete;

  bool Valid() const { return window_ != 0; }
  // The client window (the one carrying the properties) and the top-level (the frame, or the
  // client itself when unframed).
  unsigned long Id() const { return window_; }
  unsigned long TopLevel() const { return frame_ ? frame_ : window_; }
  _XDisplay* Connection() const { return display_; }

  // Puts the window above the others (windows of tests running beside this one).
  void Raise();
  // Fills the client area (or a part of it) with a pixel value and waits until the server drew it.
  void Fill(uint32_t pixel);
  void FillRect(int x, int y, int width, int height, uint32_t pixel);
  // Property on the client window: 32-bit items of the given type ("CARDINAL", "ATOM", "WINDOW").
  void SetProperty32(const char* name, const char* type, const std::vector<unsigned long>& items);
  // Raw property with any type, format (8, 16, 32) and item count: for malformed values.
  void SetPropertyRaw(const char* name, const char* type, int format, const void* data, int items);
  void SetAtoms(const char* name, const std::vector<std::string>& atoms);
  void SetPid(uint32_t pid) { SetProperty32("_NET_WM_PID", "CARDINAL", {pid}); }
  // Bounding shape of the top-level, rectangles relative to its top-left corner.
  void SetShape(const std::vector<qv::win::RECT>& rects);
  void Move(int x, int y);
  void Sync();
  unsigned long Intern(const char* name);

  // Runs drawAndCheck until it passes (at most 20 times), raising the window before each try:
  // a window of another test process may cover ours, and the server keeps no hidden pixels.
  template <typename F>
  ::testing::AssertionResult RetryWhileCovered(F drawAndCheck) {
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    for (int attempt = 0; attempt < 20 && !result; ++attempt) {
      Raise();
      result = drawAndCheck();
    }
    return result;
  }

 private:
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long frame_ = 0;
  unsigned long gc_ = 0;
};

}  // namespace qv::testing
