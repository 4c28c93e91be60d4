#include "media/session/udp_socket.h"

#include <mutex>

#include "platform/net/wait.h"

namespace qv::media {

CUdpSocket::~CUdpSocket() { Close(); }

uint16_t CUdpSocket::Open(uint16_t firstPort) {
  Close();
  net::UdpSocket s = net::UdpSocket::Open();
  if (!s.Valid()) return 0;
  const uint16_t port = s.BindInRange(net::kAnyAddress, firstPort, kPortTries);
  if (port == 0) return 0;
  s.SetReceiveBuffer(kBufferBytes);
  s.SetSendBuffer(kBufferBytes);
  std::unique_lock<std::shared_mutex> l(sockLock_);
  sock_ = std::move(s);
  open_ = true;
  return port;
}

void CUdpSocket::SetPeer(const char* host, uint16_t port) {
  peer_ = (uint64_t(net::ParseIPv4(host)) << 32) | port;
}

bool CUdpSocket::SendTo(const void* data, size_t length) {
  const uint64_t peer = peer_.load();
  std::shared_lock<std::shared_mutex> l(sockLock_);
  if (!sock_.Valid()) return false;
  return sock_.SendTo(data, length, {uint32_t(peer >> 32), uint16_t(peer & 0xFFFF)});
}

void CUdpSocket::Poll() {
  // Only this thread opens or closes the socket: no lock needed to read it here.
  if (!sock_.Valid()) return;
  for (int round = 0; round < kPollRounds; ++round) {
    net::PollItem item{sock_.Fd(), net::kReadable};
    if (net::WaitReady(&item, 1, 100) <= 0) return;  // 100 microseconds
    net::Endpoint from;
    const long n = sock_.ReceiveFrom(buffer_, sizeof(buffer_), &from, true);
    if (n < 0 || size_t(n) > sizeof(buffer_)) return;  // error, or a datagram that did not fit
    auto d = std::make_unique<UdpDatagram>();
    d->address = from.address;
    d->port = from.port;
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
  {
    std::unique_lock<std::shared_mutex> l(sockLock_);
    open_ = false;
    sock_.Close();
  }
  queue_.clear();
}

}  // namespace qv::media
