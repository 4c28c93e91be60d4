#include "platform/window/message_queue.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/os/clock.h"

namespace qv::win {

void DestroyThreadWindows(MessageQueue* queue);  // window.cpp

namespace {

bool InRange(UINT msg, UINT msgMin, UINT msgMax) {
  return (msgMin == 0 && msgMax == 0) || (msg >= msgMin && msg <= msgMax);
}

// Queues of live threads, by thread id; never destroyed, so threads ending during process
// exit still find it.
struct QueueMap {
  std::mutex m;
  std::map<uint32_t, std::weak_ptr<MessageQueue>> byThread;
};
QueueMap& Queues() {
  static QueueMap* map = new QueueMap;
  return *map;
}

// Owns the thread's queue; at thread end destroys the thread's windows and closes the queue.
struct ThreadQueueHolder {
  std::shared_ptr<MessageQueue> queue;
  ~ThreadQueueHolder() {
    if (!queue) return;
    DestroyThreadWindows(queue.get());
    queue->Close();
    std::lock_guard<std::mutex> l(Queues().m);
    Queues().byThread.erase(queue->ThreadId());
  }
};
thread_local ThreadQueueHolder t_holder;

}  // namespace

std::shared_ptr<MessageQueue> CurrentQueue() {
  if (!t_holder.queue) {
    t_holder.queue = std::make_shared<MessageQueue>(qv::os::CurrentThreadId());
    std::lock_guard<std::mutex> l(Queues().m);
    Queues().byThread[t_holder.queue->ThreadId()] = t_holder.queue;
  }
  return t_holder.queue;
}

std::shared_ptr<MessageQueue> FindQueue(uint32_t threadId) {
  std::lock_guard<std::mutex> l(Queues().m);
  auto it = Queues().byThread.find(threadId);
  return it == Queues().byThread.end() ? nullptr : it->second.lock();
}

void MessageQueue::ChangedLocked() {
  changed_ = true;
  WakeWaitersLocked();
}

bool MessageQueue::TryAcquireLocked() {
  bool was = changed_;
  changed_ = false;
  return was;
}

bool MessageQueue::Post(const MSG& msg) {
  std::lock_guard<std::mutex> l(mutex_);
  if (closed_) return false;
  posted_.push_back(msg);
  ChangedLocked();
  return true;
}

bool MessageQueue::PushSent(std::shared_ptr<SentMessage> item) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (closed_) return false;
    sent_.push_back(std::move(item));
    ChangedLocked();
  }
  sentArrived.Set();
  return true;
}

std::shared_ptr<SentMessage> MessageQueue::PopSent() {
  std::lock_guard<std::mutex> l(mutex_);
  if (sent_.empty()) return nullptr;
  auto item = std::move(sent_.front());
  sent_.pop_front();
  return item;
}

void MessageQueue::Quit(int exitCode) {
  std::lock_guard<std::mutex> l(mutex_);
  quit_ = true;
  quitCode_ = exitCode;
  ChangedLocked();
}

bool MessageQueue::Retrieve(MSG* out, HWND hwnd, UINT msgMin, UINT msgMax, bool remove) {
  const uint64_t now = qv::os::GetTickCount64();
  std::lock_guard<std::mutex> l(mutex_);
  for (auto it = posted_.begin(); it != posted_.end(); ++it) {
    if ((hwnd != 0 && it->hwnd != hwnd) || !InRange(it->message, msgMin, msgMax)) continue;
    *out = *it;
    if (remove) posted_.erase(it);
    return true;
  }
  if (quit_ && InRange(WM_QUIT, msgMin, msgMax)) {
    *out = MSG{0, WM_QUIT, WPARAM(quitCode_), 0, uint32_t(now)};
    if (remove) quit_ = false;
    return true;
  }
  if (!InRange(WM_TIMER, msgMin, msgMax)) return false;
  Timer* next = nullptr;
  for (Timer& t : timers_)
    if (t.due <= now && (hwnd == 0 || t.hwnd == hwnd) && (!next || t.due < next->due)) next = &t;
  if (!next) return false;
  *out = MSG{next->hwnd, WM_TIMER, WPARAM(next->id), 0, uint32_t(now)};
  if (remove) next->due = now + next->elapse;
  return true;
}

bool MessageQueue::HasInputLocked(uint64_t now) {
  if (!posted_.empty() || !sent_.empty() || quit_) return true;
  return std::any_of(timers_.begin(), timers_.end(), [now](const Timer& t) { return t.due <= now; });
}

bool MessageQueue::HasInput() {
  const uint64_t now = qv::os::GetTickCount64();
  std::lock_guard<std::mutex> l(mutex_);
  return HasInputLocked(now);
}

uint64_t MessageQueue::NextTimerDue() {
  std::lock_guard<std::mutex> l(mutex_);
  uint64_t due = UINT64_MAX;
  for (const Timer& t : timers_) due = std::min(due, t.due);
  return due;
}

void MessageQueue::SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs) {
  const uint32_t elapse = std::max(elapseMs, USER_TIMER_MINIMUM);
  const uint64_t due = qv::os::GetTickCount64() + elapse;
  std::lock_guard<std::mutex> l(mutex_);
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it != timers_.end())
    *it = Timer{hwnd, id, elapse, due};
  else
    timers_.push_back(Timer{hwnd, id, elapse, due});
  ChangedLocked();
}

bool MessageQueue::KillTimer(HWND hwnd, uintptr_t id) {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  ChangedLocked();
  return true;
}

void MessageQueue::ForgetWindow(HWND hwnd) {
  std::vector<std::shared_ptr<SentMessage>> released;
  {
    std::lock_guard<std::mutex> l(mutex_);
    std::erase_if(posted_, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    std::erase_if(timers_, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
    for (auto it = sent_.begin(); it != sent_.end();) {
      if ((*it)->hwnd == hwnd) {
        released.push_back(std::move(*it));
        it = sent_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& item : released) item->done.Set();
}

void MessageQueue::Close() {
  std::deque<std::shared_ptr<SentMessage>> released;
  {
    std::lock_guard<std::mutex> l(mutex_);
    closed_ = true;
    released.swap(sent_);
    posted_.clear();
    timers_.clear();
  }
  for (auto& item : released) item->done.Set();
}

}  // namespace qv::win
