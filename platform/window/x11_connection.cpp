// Error counting per connection of ours (see x11_connection.h).
#include "platform/window/x11_connection.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace qv::win {

namespace {

// Guards g_errors; OnXError runs on whichever thread's connection reported the error, so every
// access to the map takes this lock.
std::mutex g_displaysLock;
std::map<Display*, int> g_errors;  // errors seen per connection of ours
XErrorHandler g_previousHandler = nullptr;

// Counts the error and answers 0 for a registered display. The lookup has its own scope so the
// lock is released before chaining to the previous handler, which may do anything.
int OnXError(Display* display, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> l(g_displaysLock);
    auto it = g_errors.find(display);
    if (it != g_errors.end()) {
      ++it->second;
      return 0;
    }
  }
  return g_previousHandler ? g_previousHandler(display, event) : 0;
}

}  // namespace

Display* OpenX11Connection(const char* name) {
  static std::once_flag once;
  // XInitThreads has to come before other Xlib calls for connections to be used from several
  // threads. call_once also installs the handler a single time, so g_previousHandler never ends up
  // pointing at OnXError.
  std::call_once(once, [] {
    XInitThreads();
    g_previousHandler = XSetErrorHandler(OnXError);
  });
  Display* d = XOpenDisplay(name);
  if (d) {
    std::lock_guard<std::mutex> l(g_displaysLock);
    // Counting starts at 0 from here on, so callers compare counts rather than expecting zero.
    g_errors[d] = 0;
  }
  return d;
}

void CloseX11Connection(Display* d) {
  if (!d) return;
  {
    std::lock_guard<std::mutex> l(g_displaysLock);
    // Once erased, errors raised by XCloseDisplay go to the previous handler.
    g_errors.erase(d);
  }
  XCloseDisplay(d);
}

int X11ErrorCount(Display* d) {
  std::lock_guard<std::mutex> l(g_displaysLock);
  auto it = g_errors.find(d);
  return it == g_errors.end() ? 0 : it->second;
}

}  // namespace qv::win
