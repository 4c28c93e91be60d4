// Waiting for sockets to become ready, and a wake event that ends such a wait from another
// thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qv::net {

// A manual-reset event whose state a readiness wait watches. Set from any thread.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;
  bool Valid() const { return fd_ >= 0; }
  void Set();
  void Reset();
  bool IsSet() const;
  // The descriptor a wait watches.
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

enum : unsigned { kReadable = 1, kWritable = 2 };

// One descriptor to watch (a Socket's Fd()) and the readiness wanted; `ready` is filled in
// (a hang-up or an error counts as every wanted readiness, so the next call shows it).
struct PollItem {
  int fd = -1;
  unsigned want = kReadable;
  unsigned ready = 0;
};

// Waits until an item is ready, the wake event is set, or timeoutUs microseconds passed
// (-1: no limit, 0: a look without waiting). 1 when an item is ready, 0 on time-out, -1 when
// the event is set (it stays set) or on error. Items with fd -1 are skipped.
int WaitReady(PollItem* items, size_t count, int64_t timeoutUs, const WakeEvent* wake = nullptr);

}  // namespace qv::net
