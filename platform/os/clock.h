// Replaceable clock: milliseconds since boot (GetTickCount-like) and seconds since 1970.
// Tests install a ManualClock so that long timers and waits run without sleeping.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

namespace qv::os {

struct Waiter;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds since boot (64-bit; GetTickCount() is its low 32 bits).
  virtual uint64_t Milliseconds() = 0;
  // Wall-clock seconds since 1970, as time() returns.
  virtual int64_t UnixSeconds() = 0;
  // A manual clock's time moves only when a test moves it; waits then follow that time.
  virtual bool IsManual() const { return false; }
  // Manual clocks wake registered waiters when time moves; the real clock ignores these.
  virtual void AddWaiter(Waiter*) {}
  virtual void RemoveWaiter(Waiter*) {}
};

// The real clock (CLOCK_MONOTONIC and time()).
Clock& RealClock();
// The clock in force for the process: the real one unless a test installed another.
Clock& CurrentClock();

uint32_t GetTickCount();    // milliseconds since boot, wrapping at 2^32
uint64_t GetTickCount64();  // milliseconds since boot
int64_t UnixTime();         // seconds since 1970
// Sleeps on the current clock (a manual clock wakes the sleeper when it passes the deadline).
void Sleep(uint32_t ms);

// Guards every manual clock's waiter set and the clock's destruction against a waiter leaving it
// (taken before any waiter's own lock).
std::recursive_mutex& ClockWaiterLock();

// A clock that moves only when told. Waiters whose deadlines pass wake on Advance/Set.
class ManualClock : public Clock {
 public:
  explicit ManualClock(uint64_t startMs = 1000000, int64_t unixSeconds = 1700000000);
  // Threads still waiting on this clock (a watcher that outlives a test) move to the clock that
  // is current then.
  ~ManualClock() override;
  uint64_t Milliseconds() override { return ms_.load(); }
  int64_t UnixSeconds() override { return unix_.load(); }
  bool IsManual() const override { return true; }
  void AddWaiter(Waiter* w) override;
  void RemoveWaiter(Waiter* w) override;

  // Moves both readings forward; whole seconds of ms also move the wall clock.
  void Advance(uint64_t ms);
  void SetUnixSeconds(int64_t s);
  // Number of threads currently blocked in a timed wait on this clock. A poll (zero time-out)
  // or a wait that is satisfied at once never counts, and a waiter's deadline is fixed before
  // it counts, so a test may move the clock as soon as the waiter it expects shows here.
  size_t WaiterCount();

 private:
  void WakeAll();
  std::atomic<uint64_t> ms_;
  std::atomic<int64_t> unix_;
  uint64_t subSecond_ = 0;
  std::mutex mutex_;
  std::set<Waiter*> waiters_;  // under ClockWaiterLock()
};

// Installs a clock for the lifetime of the scope (tests only). A wait that started on the
// previous clock keeps its deadline on that clock while it exists.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace qv::os
