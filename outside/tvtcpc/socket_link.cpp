#include "outside/tvtcpc/socket_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "outside/tvtcpc/tvtcpc.h"
#include "platform/os/clock.h"

namespace qv::tvtcpc {

namespace {

void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

SocketLink::SocketLink() : in_(TVTCPC_MAX_MESSAGE) { wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

SocketLink::SocketLink(int connectedFd) : SocketLink() {
  fd_ = connectedFd;
  if (fd_ >= 0) SetNoDelay(fd_);
}

SocketLink::~SocketLink() {
  if (fd_ >= 0) close(fd_);
  if (wake_ >= 0) close(wake_);
}

void SocketLink::Break() {
  broken_.store(true);
  int fd = fd_.load();
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  if (wake_ >= 0) {
    uint64_t one = 1;
    ssize_t r = write(wake_, &one, sizeof one);
    (void)r;
  }
}

int SocketLink::WaitFor(short events, uint64_t deadline, os::Clock& clock) {
  for (;;) {
    if (broken_.load()) return -1;
    int timeout = -1;
    if (deadline != kNoDeadline) {
      uint64_t now = clock.Milliseconds();
      if (now >= deadline) timeout = 0;
      else timeout = int(std::min<uint64_t>(deadline - now, 0x7FFFFFFF));
      // A manual clock moves without us: look at it again every few milliseconds.
      if (clock.IsManual() && timeout > 5) timeout = 5;
    }
    pollfd p[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    int r = poll(p, 2, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (p[1].revents) return -1;
    if (p[0].revents) return 1;
    if (deadline != kNoDeadline && clock.Milliseconds() >= deadline) return 0;
  }
}

bool SocketLink::Connect(const char* host, uint16_t port, uint32_t timeoutMs) {
  if (!Valid() || !host || !*host || fd_ >= 0) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return false;
  sockaddr_in addr{};
  std::memcpy(&addr, list->ai_addr, std::min<size_t>(sizeof addr, list->ai_addrlen));
  freeaddrinfo(list);
  addr.sin_port = htons(port);

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  fd_.store(fd);
  // A Break that came before fd_ was visible has not shut it down: stop here instead.
  if (broken_.load()) return false;
  os::Clock& clock = os::CurrentClock();
  uint64_t deadline = clock.Milliseconds() + timeoutMs;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return false;
    if (WaitFor(POLLOUT, deadline, clock) != 1) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  SetNoDelay(fd);
  return !broken_.load();
}

int SocketLink::Send(const void* data, size_t len, int* err, uint64_t deadline) {
  if (len > TVTCPC_MAX_MESSAGE || (len && !data)) {
    if (err) *err = EMSGSIZE;
    return -1;
  }
  std::lock_guard<std::mutex> lock(sendMu_);
  if (fd_ < 0 || broken_.load()) {
    if (err) *err = ENOTCONN;
    return -1;
  }
  uint8_t head[kFrameHeader];
  EncodeFrameHeader(head, uint32_t(len));
  iovec iov[2] = {{head, kFrameHeader}, {const_cast<void*>(data), len}};
  int count = len ? 2 : 1;
  iovec* v = iov;
  size_t left = kFrameHeader + len;
  while (left > 0) {
    msghdr msg{};
    msg.msg_iov = v;
    msg.msg_iovlen = size_t(count);
    // Never blocks in the kernel: the wait below sees the deadline and Break.
    ssize_t n = sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        int w = WaitFor(POLLOUT, deadline, os::CurrentClock());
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
    while (count > 0 && size_t(n) >= v->iov_len) {
      n -= ssize_t(v->iov_len);
      ++v;
      --count;
    }
    if (count > 0) {
      v->iov_base = static_cast<uint8_t*>(v->iov_base) + n;
      v->iov_len -= size_t(n);
    }
  }
  return int(len);
}

int SocketLink::Receive(void* out, size_t capacity, uint64_t deadline, os::Clock& clock) {
  std::lock_guard<std::mutex> lock(recvMu_);
  for (;;) {
    if (fd_ < 0 || broken_.load()) return -1;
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
    int w = WaitFor(POLLIN, deadline, clock);
    if (w <= 0) return w;
    size_t want = std::max<size_t>(in_.Missing(), 64 * 1024);
    uint8_t* p = in_.WritePtr(want);
    ssize_t n = recv(fd_, p, in_.WriteSpace(), MSG_DONTWAIT);
    if (n == 0) {
      broken_.store(true);
      return -1;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      broken_.store(true);
      return -1;
    }
    in_.Commit(size_t(n));
  }
}

}  // namespace qv::tvtcpc
