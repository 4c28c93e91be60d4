#include "outside/tvtcpc/socket_link.h"

#include <algorithm>
#include <cerrno>

#include "outside/tvtcpc/tvtcpc.h"
#include "platform/net/address.h"
#include "platform/os/clock.h"

namespace qv::tvtcpc {

SocketLink::SocketLink() : sock_(net::TcpSocket::Open()), in_(TVTCPC_MAX_MESSAGE) {}

SocketLink::SocketLink(int connectedFd) : sock_(connectedFd), in_(TVTCPC_MAX_MESSAGE) {
  connectStarted_ = true;
  connected_ = sock_.Valid();
  if (sock_.Valid()) sock_.SetNoDelay();
}

SocketLink::~SocketLink() = default;

void SocketLink::Break() {
  broken_.store(true);
  sock_.Shutdown();
  wake_.Set();
}

int SocketLink::WaitFor(unsigned ready, uint64_t deadline, os::Clock& clock) {
  for (;;) {
    if (broken_.load()) return -1;
    int64_t timeoutMs = -1;
    if (deadline != kNoDeadline) {
      uint64_t now = clock.Milliseconds();
      timeoutMs = now >= deadline ? 0 : int64_t(std::min<uint64_t>(deadline - now, 0x7FFFFFFF));
      // A manual clock moves without us: look at it again every few milliseconds.
      if (clock.IsManual() && timeoutMs > 5) timeoutMs = 5;
    }
    net::PollItem item{sock_.Fd(), ready};
    const int r = net::WaitReady(&item, 1, timeoutMs < 0 ? -1 : timeoutMs * 1000, &wake_);
    if (r < 0) return -1;
    if (r > 0) return 1;
    if (deadline != kNoDeadline && clock.Milliseconds() >= deadline) return 0;
  }
}

bool SocketLink::Connect(const char* host, uint16_t port, uint32_t timeoutMs) {
  if (!Valid() || !host || !*host || connectStarted_.exchange(true)) return false;
  uint32_t address = 0;
  if (!net::ResolveIPv4(host, &address)) return false;
  // A Break before this point has shut nothing down yet: stop here instead.
  if (broken_.load()) return false;
  os::Clock& clock = os::CurrentClock();
  const uint64_t deadline = clock.Milliseconds() + timeoutMs;
  const int started = sock_.StartConnect({address, port});
  if (started < 0) return false;
  if (started == 0) {
    if (WaitFor(net::kWritable, deadline, clock) != 1) return false;
    if (sock_.PendingError() != 0) return false;
  }
  sock_.SetBlocking(true);
  sock_.SetNoDelay();
  connected_ = true;
  return !broken_.load();
}

int SocketLink::Send(const void* data, size_t len, int* err, uint64_t deadline) {
  if (len > TVTCPC_MAX_MESSAGE || (len && !data)) {
    if (err) *err = EMSGSIZE;
    return -1;
  }
  std::lock_guard<std::mutex> lock(sendMu_);
  if (!connected_ || broken_.load()) {
    if (err) *err = ENOTCONN;
    return -1;
  }
  uint8_t head[kFrameHeader];
  EncodeFrameHeader(head, uint32_t(len));
  net::SendPart parts[2] = {{head, kFrameHeader}, {data, len}};
  size_t count = len ? 2 : 1;
  net::SendPart* v = parts;
  size_t left = kFrameHeader + len;
  while (left > 0) {
    // Never blocks in the kernel: the wait below sees the deadline and Break.
    long n = sock_.SendParts(v, count, true);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        const int w = WaitFor(net::kWritable, deadline, os::CurrentClock());
        if (w > 0) continue;
        if (w == 0) {
          Break();
          if (err) *err = ETIMEDOUT;
        } else if (err) {
          *err = ENOTCONN;
        }
        return -1;
      }
      if (err) *err = errno;
      return -1;
    }
    left -= size_t(n);
    // Step over what went out; the rest of a half-sent part is sent next.
    while (count > 0 && size_t(n) >= v->size) {
      n -= long(v->size);
      ++v;
      --count;
    }
    if (count > 0) {
      v->data = static_cast<const uint8_t*>(v->data) + n;
      v->size -= size_t(n);
    }
  }
  return int(len);
}

int SocketLink::Receive(void* out, size_t capacity, uint64_t deadline, os::Clock& clock) {
  std::lock_guard<std::mutex> lock(recvMu_);
  for (;;) {
    if (!connected_ || broken_.load()) return -1;
    size_t len = 0;
    switch (in_.Next(out, capacity, &len)) {
      case FrameBuffer::Result::kMessage:
        if (len == 0) continue;  // an empty message carries nothing; wait for the next
        return int(len);
      case FrameBuffer::Result::kTooLong:
        return TVTCPC_ERR_TOO_LONG;
      case FrameBuffer::Result::kBroken:
        Break();
        return -1;
      case FrameBuffer::Result::kNone:
        break;
    }
    // Read first and wait only when nothing is there: a stream that keeps coming costs one
    // call per read instead of two.
    const size_t want = std::max<size_t>(in_.Missing(), 64 * 1024);
    uint8_t* p = in_.WritePtr(want);
    const long n = sock_.Receive(p, in_.WriteSpace(), true);
    if (n == 0) {
      broken_.store(true);
      return -1;
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        broken_.store(true);
        return -1;
      }
      const int w = WaitFor(net::kReadable, deadline, clock);
      if (w <= 0) return w;
      continue;
    }
    in_.Commit(size_t(n));
  }
}

}  // namespace qv::tvtcpc
