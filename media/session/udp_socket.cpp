/*
 * Keeps received datagrams in a singly linked queue of reusable records. Drain reads waiting
 * datagrams onto the tail. PopPacket unlinks the head and returns it in a Packet, whose deleter
 * pushes the record onto the free list. TakeRecord reuses free records before it allocates a new
 * one. Open and Close replace the socket under the exclusive lock, while SendTo holds the shared
 * lock. Close moves queued records to the free list, and only the destructor deletes records.
 */
#include "media/session/udp_socket.h"

#include <algorithm>
#include <mutex>

namespace qv::media {

namespace {
// Longest real-time slice of a wait on a manual clock before the clock is read again.
constexpr uint64_t kManualSliceMs = 5;
}  // namespace

// Close has already moved the queued records onto the free list, so this loop deletes every record
// not held by a Packet.
CUdpSocket::~CUdpSocket() {
  Close();
  while (UdpDatagram* d = free_) {
    free_ = d->next;
    delete d;
  }
}

uint16_t CUdpSocket::Open(uint16_t firstPort) {
  Close();
  net::UdpSocket s = net::UdpSocket::Open();
  if (!s.Valid()) return 0;
  // BindInRange tries kPortTries ports starting at firstPort. A result of 0 returns early, and the
  // unbound s is discarded.
  const uint16_t port = s.BindInRange(net::kAnyAddress, firstPort, kPortTries);
  if (port == 0) return 0;
  s.SetReceiveBuffer(kBufferBytes);
  s.SetSendBuffer(kBufferBytes);
  // The new socket is installed under the exclusive lock, so a concurrent SendTo never sees a
  // half-moved socket.
  std::unique_lock<std::shared_mutex> l(sockLock_);
  sock_ = std::move(s);
  open_ = true;
  return port;
}

void CUdpSocket::SetPeer(const char* host, uint16_t port) {
  // Packs the address and port into one value so that SendTo reads both in a single atomic load.
  // For example, port 5004 gives low bits 0x138C.
  peer_ = (uint64_t(net::ParseIPv4(host)) << 32) | port;
}

bool CUdpSocket::SendTo(const void* data, size_t length) {
  // The peer is loaded once, so a send uses a matching address and port even if SetPeer runs at
  // the same time.
  const uint64_t peer = peer_.load();
  std::shared_lock<std::shared_mutex> l(sockLock_);
  if (!sock_.Valid()) return false;
  return sock_.SendTo(data, length, {uint32_t(peer >> 32), uint16_t(peer & 0xFFFF)});
}

void CUdpSocket::Poll(uint64_t deadline, os::Clock& clock, const net::WakeEvent* wake) {
  // Only this thread opens or closes the socket: no lock needed to read it here.
  if (!sock_.Valid()) return;
  net::PollItem item{sock_.Fd(), net::kReadable};
  for (;;) {
    const uint64_t now = clock.Milliseconds();
    // A deadline already passed gives a zero wait, which still checks readiness once.
    uint64_t waitMs = deadline > now ? deadline - now : 0;
    if (clock.IsManual()) waitMs = std::min(waitMs, kManualSliceMs);
    // The wait is passed in microseconds. Capping at 0x7FFFFFFF before multiplying by 1000 keeps
    // the product within int64_t.
    const int r = net::WaitReady(&item, 1, int64_t(std::min<uint64_t>(waitMs, 0x7FFFFFFF)) * 1000, wake);
    if (r > 0) break;
    // A result of 0 may only mean one manual-clock slice ended, so the loop waits again until the
    // deadline is reached.
    if (r < 0 || clock.Milliseconds() >= deadline) return;  // woken, or due
  }
  Drain();
}

void CUdpSocket::Poll() {
  if (sock_.Valid()) Drain();
}

void CUdpSocket::Drain() {
  // At most kPollRounds datagrams are read per call, so a flood of input cannot keep the owning
  // thread here.
  for (int round = 0; round < kPollRounds; ++round) {
    net::Endpoint from;
    const long n = sock_.ReceiveFrom(buffer_, sizeof(buffer_), &from, true);
    if (n < 0 || size_t(n) > sizeof(buffer_)) return;  // none, error, or a datagram that did not fit
    // Past kMaxQueued the datagram has already been read off the socket, so continue discards it
    // and uses up one round.
    if (queued_ >= kMaxQueued) continue;               // a backlog nobody drains: dropped
    UdpDatagram* d = TakeRecord();
    d->address = from.address;
    d->port = from.port;
    d->bytes.assign(buffer_, buffer_ + n);  // within the record's reserved room: no allocation
    d->next = nullptr;
    // Appending at the tail means PopPacket returns datagrams in arrival order.
    if (tail_) tail_->next = d;
    else head_ = d;
    tail_ = d;
    ++queued_;
  }
}

UdpDatagram* CUdpSocket::TakeRecord() {
  if (UdpDatagram* d = free_) {
    free_ = d->next;
    return d;
  }
  auto* d = new UdpDatagram;
  // Reserving kReceiveSize means a later assign of up to 4096 bytes stays within the vector's
  // capacity.
  d->bytes.reserve(kReceiveSize);
  ++records_;
  return d;
}

void CUdpSocket::Recycle(UdpDatagram* d) {
  if (!d) return;
  d->next = free_;
  free_ = d;
}

CUdpSocket::Packet CUdpSocket::PopPacket() {
  UdpDatagram* d = head_;
  // An empty queue yields a null Packet, and unique_ptr never calls the deleter on null.
  if (!d) return Packet(nullptr, Recycler{this});
  head_ = d->next;
  // Clearing tail_ when the last record leaves stops Drain from linking new records onto a record
  // that has been handed out.
  if (!head_) tail_ = nullptr;
  d->next = nullptr;
  --queued_;
  return Packet(d, Recycler{this});
}

void CUdpSocket::Close() {
  {
    std::unique_lock<std::shared_mutex> l(sockLock_);
    open_ = false;
    sock_.Close();
  }
  // Queued records return to the free list rather than being deleted. Records held by Packets
  // return when those Packets are dropped.
  while (UdpDatagram* d = head_) {
    head_ = d->next;
    Recycle(d);
  }
  tail_ = nullptr;
  queued_ = 0;
}

}  // namespace qv::media
