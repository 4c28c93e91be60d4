// Posting, sending and receiving messages; timers; registered message ids.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "platform/os/clock.h"
#include "platform/window/registry.h"

namespace qv::win {

bool DispatchHook(const MSG& msg, LRESULT* result);  // window.cpp
bool TranslateHook(MSG* msg);                         // window.cpp

namespace {

// Serves every message sent to the calling thread from other threads.
void HandleSentMessages(MessageQueue& queue) {
  // Drains until empty, so sends arriving during a procedure call are served too; a vanished
  // window leaves result 0, but its sender is still released.
  while (auto item = queue.PopSent()) {
    if (auto w = FindWindowData(item->hwnd)) item->result = CallWindowProc(*w, item->message, item->wParam, item->lParam);
    item->done.Set();
  }
}

// Milliseconds until the queue's next timer (kInfinite when none), capped by limitMs.
uint32_t UntilNextTimer(MessageQueue& queue, uint32_t limitMs) {
  const uint64_t due = queue.NextTimerDue();
  if (due == UINT64_MAX) return limitMs;
  const uint64_t now = qv::os::GetTickCount64();
  // Example: due 1500, now 1200 gives 300, and a limit of 100 then gives 100; a past deadline
  // gives 0, so the wait ends at once.
  const uint64_t wait = due <= now ? 0 : std::min<uint64_t>(due - now, qv::os::kInfinite - 1);
  return limitMs == qv::os::kInfinite ? uint32_t(wait) : std::min(uint32_t(wait), limitMs);
}

bool SendAndWait(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs, LRESULT* result) {
  auto w = FindWindowData(hwnd);
  if (!w) return false;
  auto own = CurrentQueue();
  // Sends to a window of the calling thread skip the queue and run the procedure directly.
  if (w->queue == own) {
    *result = CallWindowProc(*w, msg, wParam, lParam);
    return true;
  }
  auto item = std::make_shared<SentMessage>();
  item->hwnd = hwnd;
  item->message = msg;
  item->wParam = wParam;
  item->lParam = lParam;
  if (!w->queue->PushSent(item)) return false;
  // Drops this thread's reference to the window record before waiting.
  w.reset();
  const bool finite = timeoutMs != qv::os::kInfinite;
  // For a 5000 ms timeout started at tick 10000 the deadline is 15000; at tick 14000 the wait is
  // 1000.
  const uint64_t deadline = qv::os::GetTickCount64() + (finite ? timeoutMs : 0);
  for (;;) {
    uint32_t wait = qv::os::kInfinite;
    if (finite) {
      const uint64_t now = qv::os::GetTickCount64();
      wait = now >= deadline ? 0 : uint32_t(deadline - now);
    }
    const uint32_t r = qv::os::WaitAny({&item->done, &own->sentArrived}, wait);
    if (r == 0) {
      *result = item->result;
      return true;
    }
    // Index 1 means something was sent to this thread; serving it here keeps two threads sending
    // to each other from waiting for ever. Any other result is the timeout.
    if (r == 1)
      HandleSentMessages(*own);
    else
      return false;
  }
}

}  // namespace

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const MSG m{hwnd, msg, wParam, lParam, qv::os::GetTickCount()};
  // hwnd 0 posts a thread message to the caller's own queue.
  if (hwnd == 0) return CurrentQueue()->Post(m);
  auto w = FindWindowData(hwnd);
  return w && w->queue->Post(m);
}

bool PostThreadMessage(uint32_t threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto q = FindQueue(threadId);
  return q && q->Post(MSG{0, msg, wParam, lParam, qv::os::GetTickCount()});
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // 0 is returned both on failure and when the procedure returns 0.
  return SendAndWait(hwnd, msg, wParam, lParam, qv::os::kInfinite, &result) ? result : 0;
}

bool SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs, LRESULT* result) {
  LRESULT r = 0;
  const bool ok = SendAndWait(hwnd, msg, wParam, lParam, timeoutMs, &r);
  if (result) *result = ok ? r : 0;
  return ok;
}

namespace {

// Takes the next message; raw input is translated when taken (and, for a peek that leaves
// messages in place, the translation is put back at the front).
bool TakeMessage(MessageQueue& q, MSG* msg, HWND hwnd, UINT msgMin, UINT msgMax, bool remove) {
  auto raw = [](const MSG* m) { return m->message >= kRawInputFirst && m->message <= kRawInputLast; };
  for (;;) {
    if (!q.Retrieve(msg, hwnd, msgMin, msgMax, remove)) return false;
    if (!raw(msg)) return true;
    // Posted messages keep their order, so the first match is still this raw input.
    if (!remove) q.Retrieve(msg, hwnd, msgMin, msgMax, true);
    // A false translation drops the raw message, consumed even by a peek, and the loop looks for
    // the next match.
    if (!TranslateHook(msg)) continue;
    if (!remove) q.PushFront(*msg);
    return true;
  }
}

}  // namespace

bool PeekMessage(MSG* msg, HWND hwnd, UINT msgMin, UINT msgMax, UINT removeFlag) {
  if (!msg) return false;
  auto q = CurrentQueue();
  // Sent messages are served before any posted message is looked at.
  HandleSentMessages(*q);
  return TakeMessage(*q, msg, hwnd, msgMin, msgMax, (removeFlag & PM_REMOVE) != 0);
}

int GetMessage(MSG* msg, HWND hwnd, UINT msgMin, UINT msgMax) {
  if (!msg) return -1;
  auto q = CurrentQueue();
  for (;;) {
    HandleSentMessages(*q);
    // WM_QUIT gives 0, anything else 1; a null msg gives -1.
    if (TakeMessage(*q, msg, hwnd, msgMin, msgMax, true)) return msg->message == WM_QUIT ? 0 : 1;
    // The queue is signalled by every change; a due timer ends the wait by time.
    q->Wait(UntilNextTimer(*q, qv::os::kInfinite));
  }
}

LRESULT DispatchMessage(const MSG* msg) {
  // Thread messages have no window procedure to reach, so they are not dispatched.
  if (!msg || msg->hwnd == 0) return 0;
  LRESULT hooked = 0;
  if (DispatchHook(*msg, &hooked)) return hooked;
  auto w = FindWindowData(msg->hwnd);
  return w ? CallWindowProc(*w, msg->message, msg->wParam, msg->lParam) : 0;
}

int PumpPendingMessages() {
  auto q = CurrentQueue();
  // Drained before pumping, so a change arriving during the pump makes the descriptor readable
  // again.
  q->DrainDescriptor();
  int handled = 0;
  MSG msg;
  // A window that never validates its paint would come back forever: stop after a bound.
  for (int i = 0; i < 100000 && PeekMessage(&msg, 0, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) {
      q->Quit(int(msg.wParam));  // left for the host's loop
      break;
    }
    DispatchMessage(&msg);
    ++handled;
  }
  return handled;
}

int GetQueueDescriptor() { return CurrentQueue()->Descriptor(); }

void PostQuitMessage(int exitCode) { CurrentQueue()->Quit(exitCode); }

// Index 0 is the queue, since no objects are passed.
bool WaitMessage() { return MsgWaitForMultipleObjects(0, nullptr, qv::os::kInfinite) == 0; }

uint32_t MsgWaitForMultipleObjects(uint32_t count, qv::os::Waitable* const* objects, uint32_t timeoutMs) {
  auto q = CurrentQueue();
  std::vector<qv::os::Waitable*> all(objects, objects + count);
  all.push_back(q.get());
  const bool finite = timeoutMs != qv::os::kInfinite;
  const uint64_t deadline = qv::os::GetTickCount64() + (finite ? timeoutMs : 0);
  for (;;) {
    // Objects first (lowest index wins), then messages already waiting.
    const uint32_t ready = count ? qv::os::WaitAny(objects, count, 0) : qv::os::kWaitTimeout;
    if (ready < count) return ready;
    if (q->HasInput()) return count;
    uint32_t wait = qv::os::kInfinite;
    if (finite) {
      const uint64_t now = qv::os::GetTickCount64();
      if (now >= deadline) return qv::os::kWaitTimeout;
      wait = uint32_t(deadline - now);
    }
    const uint32_t r = qv::os::WaitAny(all.data(), all.size(), UntilNextTimer(*q, wait));
    // A queue signal or a timer-bounded wake does not return directly: the loop rechecks objects
    // and HasInput, since a change such as a killed timer need not be input, and returns
    // kWaitTimeout only once the deadline has passed.
    if (r < count) return r;
  }
}

UINT RegisterWindowMessage(const char* name) {
  if (!name || !*name) return 0;
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  static std::mutex m;
  static std::map<std::string, UINT>* ids = new std::map<std::string, UINT>;
  std::lock_guard<std::mutex> l(m);
  auto it = ids->find(key);
  if (it != ids->end()) return it->second;
  // Ids count up from 0xC000 by distinct lower-cased name: the first name gets 0xC000, the same
  // name in any case gets it again, and the next new name gets 0xC001; past 0xFFFF, 0 is returned.
  const UINT id = 0xC000 + UINT(ids->size());
  if (id > 0xFFFF) return 0;
  (*ids)[key] = id;
  return id;
}

uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs) {
  auto w = FindWindowData(hwnd);
  // Id 0 is refused, so a return of 0 always means failure.
  if (!w || id == 0) return 0;
  w->queue->SetTimer(hwnd, id, elapseMs);
  return id;
}

bool KillTimer(HWND hwnd, uintptr_t id) {
  auto w = FindWindowData(hwnd);
  // False when the window is gone or the timer was never set.
  return w && w->queue->KillTimer(hwnd, id);
}

}  // namespace qv::win
