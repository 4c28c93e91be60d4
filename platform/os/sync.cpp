#include "platform/os/sync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/os/clock.h"

namespace qv::os {

void Waitable::WakeWaitersLocked() {
  for (Waiter* w : waiters_) w->Wake();
}

bool Waitable::Wait(uint32_t timeoutMs) {
  Waitable* self = this;
  return WaitAny(&self, 1, timeoutMs) == 0;
}

uint32_t WaitAny(Waitable* const* objects, size_t count, uint32_t timeoutMs) {
  if (count == 0) return kWaitFailed;
  Clock* clock = &CurrentClock();
  const bool finite = timeoutMs != kInfinite;
  uint64_t deadline = finite ? clock->Milliseconds() + timeoutMs : 0;
  const auto realDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(finite ? timeoutMs : 0);

  Waiter w;
  bool onClock = false;
  auto unregister = [&](size_t upTo) {
    for (size_t j = 0; j < upTo; ++j) {
      Waitable* o = objects[j];
      std::lock_guard<std::mutex> l(o->mutex_);
      auto it = std::find(o->waiters_.begin(), o->waiters_.end(), &w);
      if (it != o->waiters_.end()) o->waiters_.erase(it);
    }
  };
  auto leaveClock = [&] {
    if (!onClock) return;
    std::lock_guard<std::recursive_mutex> g(ClockWaiterLock());
    bool gone;
    {
      std::lock_guard<std::mutex> l(w.m);
      gone = w.clockGone;
    }
    if (!gone) clock->RemoveWaiter(&w);  // a destroyed clock already let this waiter go
  };

  for (;;) {
    size_t acquired = count;
    for (size_t i = 0; i < count && acquired == count; ++i) {
      Waitable* o = objects[i];
      std::lock_guard<std::mutex> l(o->mutex_);
      if (o->TryAcquireLocked())
        acquired = i;
      else
        o->waiters_.push_back(&w);
    }
    if (acquired != count) {
      // Earlier objects hold a registration; the acquired one holds none.
      unregister(acquired);
      leaveClock();
      return uint32_t(acquired);
    }
    // Only a wait that is about to block joins a manual clock: a poll (zero time-out) or a wait
    // that took an object at once never counts as a clock waiter, so a test that moves the
    // clock once a thread waits on it cannot move it before that thread's real wait read its
    // deadline. Joining before the deadline check below means a move either shows in that
    // check or wakes this waiter.
    if (finite && timeoutMs > 0 && !onClock && clock->IsManual()) {
      clock->AddWaiter(&w);
      onClock = true;
    }
    bool timedOut = false;
    {
      std::unique_lock<std::mutex> l(w.m);
      while (!w.signalled) {
        if (finite && clock->Milliseconds() >= deadline) {
          timedOut = true;
          break;
        }
        if (!finite || clock->IsManual())
          w.cv.wait(l);
        else if (w.cv.wait_until(l, realDeadline) == std::cv_status::timeout && !w.signalled)
          timedOut = clock->Milliseconds() >= deadline || std::chrono::steady_clock::now() >= realDeadline;
        if (timedOut) break;
      }
      w.signalled = false;
      if (w.clockGone) {
        // The manual clock went away under this wait: the rest of it runs on today's clock.
        w.clockGone = false;
        onClock = false;
        clock = &CurrentClock();
        if (finite) deadline = clock->Milliseconds() + timeoutMs;
      }
    }
    unregister(count);
    if (timedOut) {
      leaveClock();
      return kWaitTimeout;
    }
  }
}

uint32_t WaitAny(std::initializer_list<Waitable*> objects, uint32_t timeoutMs) {
  return WaitAny(objects.begin(), objects.size(), timeoutMs);
}

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

void Event::Set() {
  std::lock_guard<std::mutex> l(mutex_);
  set_ = true;
  WakeWaitersLocked();
}

void Event::Reset() {
  std::lock_guard<std::mutex> l(mutex_);
  set_ = false;
}

bool Event::IsSet() {
  std::lock_guard<std::mutex> l(mutex_);
  return set_;
}

bool Event::TryAcquireLocked() {
  if (!set_) return false;
  if (!manual_) set_ = false;
  return true;
}

Semaphore::Semaphore(long initial, long maximum) : count_(initial), max_(maximum) {}

bool Semaphore::Release(long n, long* previous) {
  std::lock_guard<std::mutex> l(mutex_);
  if (n <= 0 || count_ + n > max_) return false;
  if (previous) *previous = count_;
  count_ += n;
  WakeWaitersLocked();
  return true;
}

long Semaphore::Count() {
  std::lock_guard<std::mutex> l(mutex_);
  return count_;
}

bool Semaphore::TryAcquireLocked() {
  if (count_ <= 0) return false;
  --count_;
  return true;
}

uint32_t CurrentThreadId() { return uint32_t(::syscall(SYS_gettid)); }

}  // namespace qv::os
