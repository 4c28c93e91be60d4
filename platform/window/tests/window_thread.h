// Test helper: a thread that owns one headless window and runs a message loop until the
// window gets kStop. The window procedure is the test's; it runs on that thread.
#pragma once
#include <thread>

#include "platform/window/window.h"

namespace qv::win::testing {

constexpr UINT kStop = WM_APP + 99;

class WindowThread {
 public:
  explicit WindowThread(WNDPROC proc) {
    qv::os::Event ready(true, false);
    thread_ = std::thread([this, proc, &ready] {
      threadId_ = qv::os::CurrentThreadId();
      hwnd_ = CreateHeadlessWindow([proc](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == kStop) {
          PostQuitMessage(0);
          return 0;
        }
        return proc ? proc(h, m, w, l) : 0;
      }, 64, 48);
      ready.Set();
      MSG msg;
      while (GetMessage(&msg, 0, 0, 0) > 0) DispatchMessage(&msg);
    });
    ready.Wait();
  }
  ~WindowThread() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    PostMessage(hwnd_, kStop, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }
  uint32_t threadId() const { return threadId_; }

 private:
  std::thread thread_;
  HWND hwnd_ = 0;
  uint32_t threadId_ = 0;
};

}  // namespace qv::win::testing
