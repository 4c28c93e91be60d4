/*
 * Runs a callback on its own thread at absolute deadlines on the process clock. Waiting on the
 * stop event serves as the sleep, and a wait that returns true ends the loop. Stop sets that event
 * and joins the thread.
 */
#include "platform/os/periodic_timer.h"

#include "platform/os/clock.h"

namespace qv::os {

bool PeriodicTimer::Start(uint32_t periodMs, std::function<void()> tick) {
  if (thread_.joinable() || periodMs == 0 || !tick) return false;
  tick_ = std::move(tick);
  // The event is reset before the thread starts, so the Set from an earlier Stop does not end the
  // new loop at once.
  stop_.Reset();
  thread_ = std::thread([this, periodMs] { Loop(periodMs); });
  return true;
}

void PeriodicTimer::Stop() {
  if (!thread_.joinable()) return;
  stop_.Set();
  thread_.join();
}

void PeriodicTimer::Loop(uint32_t periodMs) {
  uint64_t next = GetTickCount64() + periodMs;
  for (;;) {
    uint64_t now = GetTickCount64();
    uint32_t wait = next > now ? uint32_t(next - now) : 0;
    if (stop_.Wait(wait)) return;
    tick_();
    next += periodMs;
    now = GetTickCount64();
    // When a whole period was missed, missed ticks are skipped while the grid is kept: with period
    // 10, next 20 and now 45, next becomes 45+10-25%10 = 50.
    if (now >= next + periodMs) next = now + periodMs - (now - next) % periodMs;
  }
}

}  // namespace qv::os
