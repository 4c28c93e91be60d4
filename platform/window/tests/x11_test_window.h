// Test helper: a mapped top-level X11 window on the display named by DISPLAY, standing in for
// a host's window. Valid() is false when there is no display.
#pragma once
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace qv::win::testing {

class X11TestWindow {
 public:
  X11TestWindow(int x, int y, int width, int height) {
    if (!std::getenv("DISPLAY")) return;
    // A server without other clients resets after the last one leaves and refuses connections
    // meanwhile: try again for a moment.
    for (int i = 0; i < 100 && !(display_ = XOpenDisplay(nullptr)); ++i) usleep(10000);
    if (!display_) return;
    const Window root = DefaultRootWindow(display_);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;  // placed exactly where asked, no window manager
    attrs.background_pixel = 0;
    attrs.event_mask = StructureNotifyMask | ExposureMask;
    window_ = XCreateWindow(display_, root, x, y, unsigned(width), unsigned(height), 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    XMapWindow(display_, window_);
    XEvent e;
    do XWindowEvent(display_, window_, StructureNotifyMask, &e);
    while (e.type != MapNotify);
    XSync(display_, False);
  }
  ~X11TestWindow() {
    if (!display_) return;
    if (window_) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  X11TestWindow(const X11TestWindow&) = delete;
  X11TestWindow& operator=(const X11TestWindow&) = delete;

  bool Valid() const { return window_ != 0; }
  // Puts the window above the others (windows of tests running beside this one).
  void Raise() {
    XRaiseWindow(display_, window_);
    XSync(display_, False);
  }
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
  unsigned long Id() const { return window_; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

}  // namespace qv::win::testing
