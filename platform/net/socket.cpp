/*
 * Wraps POSIX calls for IPv4 sockets. Socket owns the descriptor, and TcpSocket, TcpListener and
 * UdpSocket add stream and datagram calls that use fd_ directly. Endpoints become sockaddr_in at
 * each call, and blocking calls go through Retry. A client goes Open, StartConnect, waits for
 * writability, reads PendingError, then uses Send and Receive.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qv::net {

namespace {

sockaddr_in ToSockaddr(const Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(e.address);
  a.sin_port = htons(e.port);
  return a;
}

Endpoint FromSockaddr(const sockaddr_in& a) { return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}; }

// Repeats f only when it failed with EINTR; any other result, success or error, returns at once
// with errno as the call left it.
template <class F>
long Retry(F f) {
  for (;;) {
    long r = long(f());
    if (r >= 0 || errno != EINTR) return r;
  }
}

bool SetInt(int fd, int level, int name, int value) {
  return fd >= 0 && setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

// ---- Socket ----

Socket& Socket::operator=(Socket&& o) noexcept {
  // The self check matters: without it, Close would shut the very descriptor about to be taken.
  if (this != &o) {
    Close();
    fd_ = o.Release();
  }
  return *this;
}

int Socket::Release() { return std::exchange(fd_, -1); }

void Socket::Close() {
  // fd_ becomes -1 before close runs, so a second Close or the destructor then does nothing.
  if (fd_ >= 0) close(std::exchange(fd_, -1));
}

void Socket::Shutdown() {
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

Socket Socket::Duplicate() const { return Socket(fd_ >= 0 ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1); }

bool Socket::SetReceiveBuffer(int bytes) { return SetInt(fd_, SOL_SOCKET, SO_RCVBUF, bytes); }

bool Socket::SetSendBuffer(int bytes) { return SetInt(fd_, SOL_SOCKET, SO_SNDBUF, bytes); }

bool Socket::SetBlocking(bool blocking) {
  if (fd_ < 0) return false;
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0) return false;
  // Reads the flags first so that only O_NONBLOCK changes and the other status flags are written
  // back as they were.
  return fcntl(fd_, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

bool Socket::LocalEndpoint(Endpoint* out) const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  if (out) *out = FromSockaddr(a);
  return true;
}

int Socket::PendingError() const {
  int err = 0;
  socklen_t len = sizeof err;
  if (fd_ < 0) return EBADF;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// ---- TcpSocket ----

TcpSocket TcpSocket::Open() { return TcpSocket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)); }

int TcpSocket::StartConnect(const Endpoint& to) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  const sockaddr_in a = ToSockaddr(to);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return 1;
  // EINTR is treated like EINPROGRESS: the caller waits for writability and then reads
  // PendingError.
  return errno == EINPROGRESS || errno == EINTR ? 0 : -1;
}

bool TcpSocket::SetNoDelay() { return SetInt(fd_, IPPROTO_TCP, TCP_NODELAY, 1); }

long TcpSocket::SendParts(const SendPart* parts, size_t count, bool dontWait) {
  constexpr size_t kMaxParts = 8;
  // Only the first eight parts are sent, and the return value counts bytes of those alone.
  if (count > kMaxParts) count = kMaxParts;
  iovec iov[kMaxParts];
  for (size_t i = 0; i < count; ++i) iov[i] = {const_cast<void*>(parts[i].data), parts[i].size};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE.
  // MSG_DONTWAIT makes just this call non-blocking without changing the socket's flags.
  const int flags = MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0);
  return Retry([&] { return sendmsg(fd_, &msg, flags); });
}

long TcpSocket::Send(const void* data, size_t size, bool dontWait) {
  const SendPart part{data, size};
  return SendParts(&part, 1, dontWait);
}

long TcpSocket::Receive(void* out, size_t size, bool dontWait) {
  return Retry([&] { return recv(fd_, out, size, dontWait ? MSG_DONTWAIT : 0); });
}

// ---- TcpListener ----

bool TcpListener::Listen(const Endpoint& at, int backlog, int receiveBuffer) {
  Close();
  // The new socket stays in a local Socket until it is bound and listening, so an early return
  // closes it while fd_ stays -1 from the Close above.
  Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.Valid()) return false;
  SetInt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, 1);
  if (receiveBuffer > 0) s.SetReceiveBuffer(receiveBuffer);
  const sockaddr_in a = ToSockaddr(at);
  if (bind(s.Fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(s.Fd(), backlog) != 0)
    return false;
  fd_ = s.Release();
  return true;
}

uint16_t TcpListener::Port() const {
  Endpoint e;
  return LocalEndpoint(&e) ? e.port : 0;
}

TcpSocket TcpListener::Accept() {
  // accept4 gets SOCK_CLOEXEC but not SOCK_NONBLOCK, so the accepted socket blocks. A failure
  // gives -1 and so an invalid TcpSocket.
  return TcpSocket(int(Retry([&] { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); })));
}

// ---- UdpSocket ----

UdpSocket UdpSocket::Open() { return UdpSocket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }

bool UdpSocket::Bind(const Endpoint& at) {
  const sockaddr_in a = ToSockaddr(at);
  return fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

uint16_t UdpSocket::BindInRange(uint32_t address, uint16_t first, int count) {
  for (int i = 0; i < count; ++i) {
    // Summed in 32 bits so that first + i can be tested against 65535 instead of wrapping; for
    // example, first 65534 with count 5 tries 65534 and 65535, then stops.
    const uint32_t port = uint32_t(first) + uint32_t(i);
    if (port > 0xFFFF) break;
    if (Bind({address, uint16_t(port)})) return uint16_t(port);
  }
  return 0;
}

bool UdpSocket::SendTo(const void* data, size_t size, const Endpoint& to) {
  const sockaddr_in a = ToSockaddr(to);
  return Retry([&] {
           return sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a);
         }) >= 0;
}

long UdpSocket::ReceiveFrom(void* out, size_t capacity, Endpoint* from, bool dontWait) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // MSG_TRUNC makes recvfrom return the datagram's full length even when it was cut, such as 5 for
  // a 5-byte datagram read into 4 bytes.
  const int flags = MSG_TRUNC | (dontWait ? MSG_DONTWAIT : 0);
  const long n = Retry([&] { return recvfrom(fd_, out, capacity, flags, reinterpret_cast<sockaddr*>(&a), &len); });
  if (n >= 0 && from) *from = FromSockaddr(a);
  return n;
}

}  // namespace qv::net
