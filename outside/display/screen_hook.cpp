/*
 * Keeps one hook per thread id in a global map. Each hook owns a display connection with notices
 * started and a worker thread that turns drawn and cursor notices into messages posted to that
 * thread. SetHooks first removes any hook already set for the thread. UnSetHooks takes the hook
 * out of the map under the lock, then stops the worker, wakes it and joins it outside the lock.
 * FindScreenHook hands out both entries unless the missing flag is set.
 */
#include "outside/display/screen_hook.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "outside/display/display.h"
#include "platform/window/window.h"

namespace qv::display {

namespace {

// More rectangles than this in one batch go out as their bounding box.
constexpr size_t kMaxRectsPerBatch = 64;

// stop is atomic because the worker reads it while UnSetHooks sets it from another thread.
struct Hook {
  std::unique_ptr<IDisplay> display;
  std::thread worker;
  std::atomic<bool> stop{false};
};

// Guards only the map; the worker is joined after the lock is released, so a join that takes time
// never blocks hooks for other threads.
std::mutex g_hooksLock;
std::map<uint32_t, std::unique_ptr<Hook>> g_hooks;
std::atomic<bool> g_missing{false};

// Saturates instead of wrapping, so 40000 becomes 32767 and -40000 becomes -32768 before being
// packed into a 16-bit half.
int16_t Clamp16(int32_t v) { return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

void PostDrawn(uint32_t threadId, uint32_t message, const RECT& r) {
  // Left and top go in the low and high halves of wParam, right and bottom in those of lParam.
  qv::win::PostThreadMessage(threadId, message, qv::win::WPARAM(uint32_t(qv::win::MAKELPARAM(Clamp16(r.left), Clamp16(r.top)))),
                             qv::win::MAKELPARAM(Clamp16(r.right), Clamp16(r.bottom)));
}

// Every notice batch is scanned in order. Cursor messages are posted at once and drawn rectangles
// after the scan, so within one batch cursor messages come before drawing messages.
void Run(Hook* hook, uint32_t threadId, uint32_t drawMessage, uint32_t mouseMessage) {
  std::vector<Notice> notices;
  while (!hook->stop) {
    notices.clear();
    // The 100 ms limit makes the loop check stop at least that often. A failed wait ends the
    // thread, but the hook stays in the map until UnSetHooks.
    if (!hook->display->WaitNotices(&notices, 100)) break;
    std::vector<RECT> drawn;
    for (const Notice& n : notices) {
      if (n.kind == Notice::kDrawn) drawn.push_back(n.rect);
      if (n.kind == Notice::kCursor) qv::win::PostThreadMessage(threadId, mouseMessage, n.cursor, 0);
    }
    // With 65 rectangles in one batch, a single bounding box is posted instead of 65 messages.
    if (drawn.size() > kMaxRectsPerBatch) {
      RECT box = drawn[0];
      for (const RECT& r : drawn)
        box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
               std::max(box.bottom, r.bottom)};
      drawn.assign(1, box);
    }
    for (const RECT& r : drawn) PostDrawn(threadId, drawMessage, r);
  }
}

}  // namespace

extern "C" int SetHooks(uint32_t threadId, uint32_t drawRectMessage, uint32_t, uint32_t mouseMessage) {
  // Stops and joins any earlier hook for the same thread, so a thread never has two workers.
  UnSetHooks(threadId);
  auto hook = std::make_unique<Hook>();
  hook->display = OpenDisplay();
  // On failure the new hook and its connection are destroyed here and nothing is added to the map.
  if (!hook->display || !hook->display->StartNotices()) return 0;
  Hook* h = hook.get();
  // The thread gets the raw Hook pointer; moving the unique_ptr into the map below moves only
  // ownership, so the pointer stays valid.
  h->worker = std::thread(Run, h, threadId, drawRectMessage, mouseMessage);
  std::lock_guard<std::mutex> l(g_hooksLock);
  g_hooks[threadId] = std::move(hook);
  return 1;
}

extern "C" void UnSetHooks(uint32_t threadId) {
  std::unique_ptr<Hook> hook;
  {
    std::lock_guard<std::mutex> l(g_hooksLock);
    auto it = g_hooks.find(threadId);
    if (it == g_hooks.end()) return;
    hook = std::move(it->second);
    g_hooks.erase(it);
  }
  // Setting stop and then waking the wait lets the worker leave its loop at once. Joining before
  // the hook goes out of scope keeps the worker from touching a destroyed display.
  hook->stop = true;
  hook->display->WakeNotices();
  hook->worker.join();
}

ScreenHookEntries FindScreenHook() {
  // While the flag is set, both entries are null together.
  if (g_missing) return {};
  return {&SetHooks, &UnSetHooks};
}

void SetScreenHookMissing(bool missing) { g_missing = missing; }

}  // namespace qv::display
