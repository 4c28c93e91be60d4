/*
 * Supplies the process clock: CLOCK_MONOTONIC and time() by default, replaceable through an atomic
 * pointer that ScopedClock swaps in and restores. ManualClock keeps its readings in atomics and
 * moves them only in Advance and SetUnixSeconds. It then wakes every registered Waiter. One
 * process-wide recursive mutex guards all waiter sets and is taken before any waiter's own lock.
 */
#include "platform/os/clock.h"

#include <time.h>

#include "platform/os/sync.h"

namespace qv::os {

namespace {

class SystemClock : public Clock {
 public:
  uint64_t Milliseconds() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds are truncated: 2 s plus 999999999 ns gives 2999.
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  }
  int64_t UnixSeconds() override { return int64_t(::time(nullptr)); }
};

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

Clock& CurrentClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : RealClock();
}

// Only the low 32 bits are kept, so the value wraps after 2^32 ms, about 49.7 days.
uint32_t GetTickCount() { return uint32_t(CurrentClock().Milliseconds()); }
uint64_t GetTickCount64() { return CurrentClock().Milliseconds(); }
int64_t UnixTime() { return CurrentClock().UnixSeconds(); }

void Sleep(uint32_t ms) {
  // Nothing ever sets this event, so the wait runs its full time under the same clock rules as any
  // other event wait.
  Event never(true, false);
  never.Wait(ms);
}

ManualClock::ManualClock(uint64_t startMs, int64_t unixSeconds) : ms_(startMs), unix_(unixSeconds) {}

std::recursive_mutex& ClockWaiterLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Each waiter is flagged and notified under its own mutex so blocked threads wake and can see the
// clock is gone. Clearing the set keeps later wakes from touching them.
ManualClock::~ManualClock() {
  std::lock_guard<std::recursive_mutex> l(ClockWaiterLock());
  for (Waiter* w : waiters_) {
    std::lock_guard<std::mutex> wl(w->m);
    w->clockGone = true;
    w->signalled = true;
    w->cv.notify_all();
  }
  waiters_.clear();
}

void ManualClock::AddWaiter(Waiter* w) {
  std::lock_guard<std::recursive_mutex> l(ClockWaiterLock());
  waiters_.insert(w);
}

void ManualClock::RemoveWaiter(Waiter* w) {
  std::lock_guard<std::recursive_mutex> l(ClockWaiterLock());
  waiters_.erase(w);
}

size_t ManualClock::WaiterCount() {
  std::lock_guard<std::recursive_mutex> l(ClockWaiterLock());
  return waiters_.size();
}

void ManualClock::Advance(uint64_t ms) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    ms_ += ms;
    // subSecond_ carries milliseconds short of a whole second: advancing 400 then 700 gives 1100,
    // so unix_ gains 1 and 100 remains.
    subSecond_ += ms;
    unix_ += int64_t(subSecond_ / 1000);
    subSecond_ %= 1000;
  }
  // Waking happens after mutex_ is released, so mutex_ is never held together with the waiter
  // locks.
  WakeAll();
}

void ManualClock::SetUnixSeconds(int64_t s) {
  unix_ = s;
  WakeAll();
}

void ManualClock::WakeAll() {
  std::lock_guard<std::recursive_mutex> l(ClockWaiterLock());
  for (Waiter* w : waiters_) w->Wake();
}

// exchange returns the clock in force before (null for the real clock), restored on destruction.
// Nested scopes must therefore end in reverse order.
ScopedClock::ScopedClock(Clock& c) : previous_(g_clock.exchange(&c)) {}
ScopedClock::~ScopedClock() { g_clock.store(previous_); }

}  // namespace qv::os
