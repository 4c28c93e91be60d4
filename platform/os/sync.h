// Synchronisation objects with Windows semantics: manual- and auto-reset events, counting
// semaphores, timed waits and wait-any (the lowest signalled index wins), and a re-entrant
// critical section. Timed waits follow the process clock (see clock.h).
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace qv::os {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;  // wait without a time limit
constexpr uint32_t kWaitTimeout = 258;       // result of a wait that timed out
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;  // result of a wait given no objects

// One waiting thread; objects and manual clocks wake it.
struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool signalled = false;
  // Set when the manual clock this waiter joined is destroyed: the wait goes on under the clock
  // that is current then and never touches the old one again.
  bool clockGone = false;
  void Wake() {
    std::lock_guard<std::mutex> l(m);
    signalled = true;
    cv.notify_all();
  }
};

// Base of every object a thread can wait on.
class Waitable {
 public:
  virtual ~Waitable() = default;
  // Waits until the object is signalled (and consumes it where the object says so).
  // Returns true when acquired, false on time-out.
  bool Wait(uint32_t timeoutMs = kInfinite);

 protected:
  friend uint32_t WaitAny(Waitable* const* objects, size_t count, uint32_t timeoutMs);
  // Called with mutex_ held: takes the object when it is signalled.
  virtual bool TryAcquireLocked() = 0;
  // Called with mutex_ held after the object became signalled.
  void WakeWaitersLocked();

  std::mutex mutex_;
  std::vector<Waiter*> waiters_;
};

// Waits for any of the objects; returns the index of the one acquired (the lowest index when
// several are signalled), kWaitTimeout on time-out, kWaitFailed when count is 0.
uint32_t WaitAny(Waitable* const* objects, size_t count, uint32_t timeoutMs);
uint32_t WaitAny(std::initializer_list<Waitable*> objects, uint32_t timeoutMs);

class Event : public Waitable {
 public:
  // manualReset: stays signalled until Reset; otherwise one waiter consumes each Set.
  explicit Event(bool manualReset = false, bool initiallySet = false);
  void Set();
  void Reset();
  bool IsSet();

 private:
  bool TryAcquireLocked() override;
  const bool manual_;
  bool set_;
};

class Semaphore : public Waitable {
 public:
  Semaphore(long initial, long maximum);
  // Adds n to the count; false (count unchanged) when that would pass the maximum or n <= 0.
  bool Release(long n = 1, long* previous = nullptr);
  long Count();

 private:
  bool TryAcquireLocked() override;
  long count_;
  const long max_;
};

// Re-entrant lock with the critical-section rules: the owner may enter again and must leave as
// often as it entered.
class CriticalSection {
 public:
  void Enter() { m_.lock(); }
  void Leave() { m_.unlock(); }
  bool TryEnter() { return m_.try_lock(); }
  // BasicLockable, so std::lock_guard works too.
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

// The calling thread's system id.
uint32_t CurrentThreadId();

}  // namespace qv::os
