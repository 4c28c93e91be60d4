/*
 * Implements each thread's message queue and the process-wide lookup from thread id to queue.
 * CurrentQueue makes a thread's queue on first use and keeps it alive through a thread_local
 * holder. It also lists the queue weakly in a shared map so FindQueue can reach it from other
 * threads; at thread end the holder destroys the thread's windows, closes the queue and unlists
 * it. All queue state sits under mutex_, and every change goes through ChangedLocked, which wakes
 * waiters and, once Descriptor has made the eventfd, makes it readable. A watcher thread started
 * with the descriptor also signals it when the earliest timer falls due.
 */
#include "platform/window/message_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/os/clock.h"
#include "platform/window/surface.h"

namespace qv::win {

void DestroyThreadWindows(MessageQueue* queue);  // window.cpp

namespace {

bool InRange(UINT msg, UINT msgMin, UINT msgMax) {
  // Both bounds zero means no filter. Raw input ids ignore their own value and match any filter
  // that overlaps the mouse range, since they are taken as mouse messages.
  if (msgMin == 0 && msgMax == 0) return true;
  if (msg >= kRawInputFirst && msg <= kRawInputLast) return msgMin <= WM_MOUSELAST && msgMax >= WM_MOUSEFIRST;
  return msg >= msgMin && msg <= msgMax;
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
  // Close releases blocked senders and stops the timer watcher; unlisting makes FindQueue fail at
  // once even while window records still hold a reference to the queue.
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

MessageQueue::~MessageQueue() {
  Close();
  // Close joins the watcher first, so no write to fd_ can follow its close.
  if (fd_ >= 0) close(fd_);
}

void MessageQueue::ChangedLocked() {
  changed_ = true;
  WakeWaitersLocked();
  SignalDescriptorLocked();
}

void MessageQueue::SignalDescriptorLocked() {
  // The eventfd counter stays non-zero, and the descriptor readable, until DrainDescriptor reads
  // it.
  if (fd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

int MessageQueue::Descriptor() {
  std::lock_guard<std::mutex> l(mutex_);
  // Made once; later calls, and calls after Close, return the stored value without a second
  // watcher. A failed eventfd leaves fd_ at -1, so the next call tries again.
  if (fd_ >= 0 || closed_) return fd_;
  fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) return -1;
  // Input queued before the descriptor existed would otherwise never make it readable.
  if (HasInputLocked(qv::os::GetTickCount64())) SignalDescriptorLocked();
  timerWatcher_ = std::thread([this] { WatchTimers(); });
  return fd_;
}

void MessageQueue::DrainDescriptor() {
  std::lock_guard<std::mutex> l(mutex_);
  if (fd_ < 0) return;
  uint64_t value;
  // One read of a non-semaphore eventfd resets its counter to zero; on a zero counter EFD_NONBLOCK
  // makes the read fail instead of blocking.
  [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
}

void MessageQueue::WatchTimers() {
  uint64_t signalled = 0;  // the deadline already reported
  for (;;) {
    uint64_t due;
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (stopWatcher_) return;
      due = UINT64_MAX;
      for (const Timer& t : timers_) due = std::min(due, t.due);
    }
    const uint64_t now = qv::os::GetTickCount64();
    // Example: a timer due at 1000 seen at 1005 signals once and records 1000; later passes find
    // due <= signalled and sleep until timersChanged_ is set, for instance when Retrieve rearms
    // the timer.
    if (due == UINT64_MAX || due <= signalled) {
      timersChanged_.Wait(qv::os::kInfinite);
    } else if (due > now) {
      timersChanged_.Wait(uint32_t(std::min<uint64_t>(due - now, qv::os::kInfinite - 1)));
    } else {
      std::lock_guard<std::mutex> l(mutex_);
      SignalDescriptorLocked();
      signalled = due;
    }
  }
}

void MessageQueue::SetPaintPending(HWND hwnd, int depth, bool pending) {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = std::find_if(paint_.begin(), paint_.end(), [hwnd](const auto& p) { return p.second == hwnd; });
  if (!pending) {
    if (it != paint_.end()) paint_.erase(it);
    return;
  }
  if (it != paint_.end()) return;
  // upper_bound places a new window after others of equal depth: (0,A),(1,B) plus C at depth 1
  // gives (0,A),(1,B),(1,C). A listed window keeps its first depth.
  auto at = std::upper_bound(paint_.begin(), paint_.end(), depth, [](int d, const auto& p) { return d < p.first; });
  paint_.insert(at, {depth, hwnd});
  ChangedLocked();
}

// Consumes the flag, so one change satisfies one acquisition and the next wait blocks until
// another change.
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

void MessageQueue::PushFront(const MSG& msg) {
  std::lock_guard<std::mutex> l(mutex_);
  if (closed_) return;
  posted_.push_front(msg);
  ChangedLocked();
}

bool MessageQueue::PushSent(std::shared_ptr<SentMessage> item) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (closed_) return false;
    sent_.push_back(std::move(item));
    ChangedLocked();
  }
  // Set outside the lock; a sender blocked in SendAndWait on this thread wakes to serve the item.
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
    const bool raw = it->message >= kRawInputFirst && it->message <= kRawInputLast;
    // A window filter skips thread messages (hwnd 0) and every raw input, so raw input is only
    // taken by unfiltered calls.
    if ((hwnd != 0 && (raw || it->hwnd != hwnd)) || !InRange(it->message, msgMin, msgMax)) continue;
    *out = *it;
    if (remove) posted_.erase(it);
    return true;
  }
  if (quit_ && InRange(WM_QUIT, msgMin, msgMax)) {
    *out = MSG{0, WM_QUIT, WPARAM(quitCode_), 0, uint32_t(now)};
    if (remove) quit_ = false;
    return true;
  }
  // Paint entries are returned in depth order but never removed here; they stay until
  // SetPaintPending clears them.
  if (InRange(WM_PAINT, msgMin, msgMax))
    for (const auto& p : paint_)
      if (hwnd == 0 || p.second == hwnd) {
        *out = MSG{p.second, WM_PAINT, 0, 0, uint32_t(now)};
        return true;
      }
  if (!InRange(WM_TIMER, msgMin, msgMax)) return false;
  Timer* next = nullptr;
  for (Timer& t : timers_)
    if (t.due <= now && (hwnd == 0 || t.hwnd == hwnd) && (!next || t.due < next->due)) next = &t;
  if (!next) return false;
  *out = MSG{next->hwnd, WM_TIMER, WPARAM(next->id), 0, uint32_t(now)};
  if (remove) {
    // Rearmed from now, not from the old deadline: elapse 100, due 1000, taken at 1250 gives 1350,
    // so missed periods collapse into one message. A peek leaves due unchanged.
    next->due = now + next->elapse;
    timersChanged_.Set();
  }
  return true;
}

bool MessageQueue::HasInputLocked(uint64_t now) {
  if (!posted_.empty() || !sent_.empty() || quit_ || !paint_.empty()) return true;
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
  // Setting an existing (hwnd, id) again replaces its interval and restarts its deadline from now.
  const uint32_t elapse = std::max(elapseMs, USER_TIMER_MINIMUM);
  const uint64_t due = qv::os::GetTickCount64() + elapse;
  std::lock_guard<std::mutex> l(mutex_);
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it != timers_.end())
    *it = Timer{hwnd, id, elapse, due};
  else
    timers_.push_back(Timer{hwnd, id, elapse, due});
  ChangedLocked();
  timersChanged_.Set();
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
    std::erase_if(paint_, [hwnd](const auto& p) { return p.second == hwnd; });
    for (auto it = sent_.begin(); it != sent_.end();) {
      if ((*it)->hwnd == hwnd) {
        released.push_back(std::move(*it));
        it = sent_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Released senders keep result 0 and are woken after the lock is dropped.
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
    paint_.clear();
    stopWatcher_ = true;
  }
  // Wakes the watcher so it sees stopWatcher_; the join is skipped when Close runs on the watcher
  // thread, which cannot join itself.
  timersChanged_.Set();
  if (timerWatcher_.joinable() && timerWatcher_.get_id() != std::this_thread::get_id()) timerWatcher_.join();
  for (auto& item : released) item->done.Set();
}

}  // namespace qv::win
