// Test helpers of the UI layer: a headless fixture with a registered class whose procedure
// records messages, and a pump that handles everything pending on this thread.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/ui/ui.h"

namespace qv::win::testing {

// One call seen by the class procedure; seen_ keeps them in arrival order.
struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// Handles what is pending on the calling thread (posted, sent, paints, due timers).
inline void Pump() {
  // Each round handles what is pending. The loop stops after a round that handles nothing, or
  // after 50 rounds, so a handler that keeps posting cannot hang a test.
  for (int i = 0; i < 50 && PumpPendingMessages() > 0; ++i) {
  }
}

class UiTest : public ::testing::Test {
 protected:
  // Windows start headless on a fixed 1024×768 virtual screen. The two classes differ only in
  // CS_DBLCLKS.
  void SetUp() override {
    SetHeadlessWindows(true);
    SetVirtualScreenSize(1024, 768);
    Register("UiTestClass", 0);
    Register("UiTestDbl", CS_DBLCLKS);
  }
  void TearDown() override {
    // made_ holds only the windows made by Top; destroying them takes their children too. The pump
    // then handles what the destruction left pending before the classes go, because
    // UnregisterClassA refuses while any window of the class exists.
    for (HWND h : made_)
      if (IsWindow(h)) DestroyWindow(h);
    Pump();
    UnregisterClassA("UiTestClass", module());
    UnregisterClassA("UiTestDbl", module());
  }
  static HINSTANCE module() { return QV_THIS_MODULE; }

  void Register(const char* name, uint32_t style, HBRUSH background = nullptr) {
    WNDCLASSA wc{};
    wc.style = style;
    // A message is recorded when no filter is set or the filter holds it. A handler for this exact
    // window wins over one for any window (key hwnd 0); with neither, DefWindowProcA answers.
    wc.lpfnWndProc = [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (watched_.empty() || watched_.count(m)) seen_.push_back(Seen{h, m, w, l});
      auto it = handlers_.find({h, m});
      if (it != handlers_.end()) return it->second(h, m, w, l);
      it = handlers_.find({0, m});
      if (it != handlers_.end()) return it->second(h, m, w, l);
      return DefWindowProcA(h, m, w, l);
    };
    wc.hInstance = module();
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    RegisterClassA(&wc);
  }

  HWND Top(int x, int y, int w, int h, uint32_t style = WS_POPUP | WS_VISIBLE, const char* cls = "UiTestClass",
           uint32_t exStyle = 0) {
    HWND hwnd = CreateWindowExA(exStyle, cls, "top", style, x, y, w, h, 0, nullptr, module(), nullptr);
    made_.push_back(hwnd);
    return hwnd;
  }
  HWND Child(HWND parent, int id, int x, int y, int w, int h, uint32_t style = WS_VISIBLE,
             const char* cls = "UiTestClass") {
    return CreateWindowExA(0, cls, "child", WS_CHILD | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(uintptr_t(id)), module(), nullptr);
  }
  // hwnd 0: any window.
  void On(HWND hwnd, UINT msg, std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> fn) {
    handlers_[{hwnd, msg}] = std::move(fn);
  }
  // Replaces the filter and drops what was recorded so far; an empty list records every message.
  void Watch(std::initializer_list<UINT> msgs) {
    watched_ = msgs;
    seen_.clear();
  }
  std::vector<std::pair<HWND, UINT>> Seq() const {
    std::vector<std::pair<HWND, UINT>> out;
    for (const Seen& s : seen_) out.emplace_back(s.hwnd, s.msg);
    return out;
  }
  std::vector<Seen> Of(UINT msg) const {
    std::vector<Seen> out;
    for (const Seen& s : seen_)
      if (s.msg == msg) out.push_back(s);
    return out;
  }

  std::vector<Seen> seen_;
  std::set<UINT> watched_;
  std::map<std::pair<HWND, UINT>, std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>> handlers_;
  std::vector<HWND> made_;
};

}  // namespace qv::win::testing
