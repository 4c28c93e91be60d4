#include "media/session/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


namespace qv::media {

uint32_t ParseIPv4(const char* host) { return host ? ntohl(inet_addr(host)) : 0xFFFFFFFFu; }

CUdpSocket::~CUdpSocket() { Close(); }

uint16_t CUdpSocket::Open(uint16_t firstPort) {
  Close();
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  for (int i = 0; i < kPortTries; ++i) {
    const uint32_t port = uint32_t(firstPort) + uint32_t(i);
    if (port > 0xFFFF) break;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
      int size = kBufferBytes;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
      fd_ = fd;
      return uint16_t(port);
    }
  }
  close(fd);
  return 0;
}

void CUdpSocket::SetPeer(const char* host, uint16_t port) {
  const uint32_t addrNet = host ? inet_addr(host) : 0xFFFFFFFFu;
  peer_ = (uint64_t(addrNet) << 32) | htons(port);
}

bool CUdpSocket::SendTo(const void* data, size_t length) {
  const int fd = fd_.load();
  if (fd < 0) return false;
  const uint64_t peer = peer_.load();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = uint32_t(peer >> 32);
  a.sin_port = uint16_t(peer & 0xFFFF);
  return sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof(a)) >= 0;
}

void CUdpSocket::Poll() {
  const int fd = fd_.load();
  if (fd < 0) return;
  for (int round = 0; round < kPollRounds; ++round) {
    pollfd p{fd, POLLIN, 0};
    timespec wait{0, 100000};  // 100 microseconds
    int r = ppoll(&p, 1, &wait, nullptr);
    if (r <= 0 || !(p.revents & POLLIN)) return;
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    ssize_t n = recvfrom(fd, buffer_, sizeof(buffer_), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0 || size_t(n) > sizeof(buffer_)) return;  // error, or a datagram that did not fit
    auto d = std::make_unique<UdpDatagram>();
    d->address = ntohl(from.sin_addr.s_addr);
    d->port = ntohs(from.sin_port);
    d->bytes.assign(buffer_, buffer_ + n);
    queue_.push_back(std::move(d));
  }
}

std::unique_ptr<UdpDatagram> CUdpSocket::PopPacket() {
  if (queue_.empty()) return nullptr;
  auto d = std::move(queue_.front());
  queue_.pop_front();
  return d;
}

void CUdpSocket::Close() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) close(fd);
  queue_.clear();
}

}  // namespace qv::media
