/*
 * Wraps a non-blocking eventfd as a wake event and waits on sockets plus that event with ppoll.
 * WaitReady builds a pollfd array, on the stack for up to eight items and on the heap beyond that,
 * and puts the event's descriptor after the items. It recomputes the time left before every ppoll,
 * so an interrupted call keeps its original deadline. The event is only polled and never read, so
 * it stays set until Reset.
 */
#include "platform/net/wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

namespace qv::net {

// eventfd creation failing leaves fd_ at -1, which Valid reports and WaitReady skips.
WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) close(fd_);
}

// Each write adds 1 to the counter, so repeated Sets keep it readable and one Reset clears them
// all.
void WakeEvent::Set() {
  const uint64_t one = 1;
  ssize_t r = write(fd_, &one, sizeof one);
  (void)r;
}

// The read returns the counter and zeroes it; when unset, the non-blocking read fails with EAGAIN
// and changes nothing.
void WakeEvent::Reset() {
  uint64_t value = 0;
  ssize_t r = read(fd_, &value, sizeof value);
  (void)r;
}

bool WakeEvent::IsSet() const {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

int WaitReady(PollItem* items, size_t count, int64_t timeoutUs, const WakeEvent* wake) {
  constexpr size_t kInline = 8;
  pollfd inlineFds[kInline + 1];
  std::vector<pollfd> heapFds;
  pollfd* fds = inlineFds;
  // The inline array holds kInline items plus the wake slot; count 9 needs 10 slots and goes to
  // the heap.
  if (count + 1 > kInline + 1) {
    heapFds.resize(count + 1);
    fds = heapFds.data();
  }
  for (size_t i = 0; i < count; ++i) {
    short events = 0;
    if (items[i].want & kReadable) events |= POLLIN;
    if (items[i].want & kWritable) events |= POLLOUT;
    fds[i] = {items[i].fd, events, 0};
    items[i].ready = 0;
  }
  size_t n = count;
  if (wake && wake->Fd() >= 0) fds[n++] = {wake->Fd(), POLLIN, 0};

  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::microseconds(timeoutUs < 0 ? 0 : timeoutUs);
  for (;;) {
    timespec ts{};
    timespec* limit = nullptr;
    if (timeoutUs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - Clock::now()).count();
      // An overdue deadline is clamped to zero, so ppoll only checks once more before reporting
      // the time-out.
      ts.tv_sec = left > 0 ? time_t(left / 1000000000) : 0;
      ts.tv_nsec = left > 0 ? long(left % 1000000000) : 0;
      limit = &ts;
    }
    const int r = ppoll(fds, nfds_t(n), limit, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return 0;
    // The wake event wins over ready items; their ready fields stay 0 in that case.
    if (n > count && fds[count].revents) return -1;
    for (size_t i = 0; i < count; ++i) {
      const short got = fds[i].revents;
      // A hang-up or error sets every wanted bit, so the caller's next read or write reports the
      // failure.
      if (got & (POLLHUP | POLLERR)) items[i].ready = items[i].want;
      if (got & POLLIN) items[i].ready |= kReadable & items[i].want;
      if (got & POLLOUT) items[i].ready |= kWritable & items[i].want;
    }
    return 1;
  }
}

}  // namespace qv::net
