// The process-wide registry of windows: handle -> window record.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/window/message_queue.h"
#include "platform/window/surface.h"

namespace qv::win {

struct WindowData {
  HWND hwnd = 0;
  std::shared_ptr<MessageQueue> queue;  // the owner thread's queue
  std::unique_ptr<Surface> surface;
  std::mutex m;  // guards proc and props
  WNDPROC proc;
  std::map<std::string, void*> props;  // names in lower case
};

// The window record, or nullptr when hwnd is not a window.
std::shared_ptr<WindowData> FindWindowData(HWND hwnd);
// Calls the window's procedure on the calling thread (0 without one).
LRESULT CallWindowProc(WindowData& w, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace qv::win
