// CUdpSocket: the UDP socket under the media datagram transport. Binds the first free port of
// a range, sends to one peer, and collects received datagrams (with their source) into a
// queue that the owning thread drains. Sends may come from any thread; Poll, PopPacket and the
// release of a popped datagram belong to one thread.
//
// Received datagrams live in records that are reused: a popped record goes back to the
// socket's free list when its handle is dropped, so a steady stream costs no allocation.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "platform/net/address.h"
#include "platform/net/socket.h"
#include "platform/net/wait.h"
#include "platform/os/clock.h"

namespace qv::media {

// One received datagram: source address and port in host byte order, and its bytes.
struct UdpDatagram {
  uint32_t address = 0;
  uint16_t port = 0;
  std::vector<uint8_t> bytes;
  UdpDatagram* next = nullptr;  // queue or free list
};

class CUdpSocket {
 public:
  static constexpr int kPortTries = 100;
  static constexpr int kBufferBytes = 0xF00000;
  static constexpr size_t kReceiveSize = 4096;
  static constexpr int kPollRounds = 21;
  // Datagrams kept waiting at most; later ones are read and dropped until the queue drains.
  static constexpr size_t kMaxQueued = 1024;

  // Gives a popped datagram back to its socket.
  struct Recycler {
    CUdpSocket* owner = nullptr;
    void operator()(UdpDatagram* d) const { owner->Recycle(d); }
  };
  using Packet = std::unique_ptr<UdpDatagram, Recycler>;

  CUdpSocket() = default;
  ~CUdpSocket();  // Close; popped datagrams must be dropped before
  CUdpSocket(const CUdpSocket&) = delete;
  CUdpSocket& operator=(const CUdpSocket&) = delete;

  // Closes any socket held (dropping its queue), then binds a new one to INADDR_ANY on the
  // first free port of firstPort .. firstPort + 99. Returns the port, 0 on failure.
  uint16_t Open(uint16_t firstPort);
  bool IsOpen() const { return open_.load(); }
  // The peer of SendTo: an IPv4 dotted address (inet_addr rules) and a port.
  void SetPeer(const char* host, uint16_t port);
  // Sends one datagram to the peer; false without a socket or on a send error.
  bool SendTo(const void* data, size_t length);
  // Waits until a datagram can be read, wake is set, or the deadline (ms of clock) passes,
  // then queues up to 21 datagrams that are there without waiting again. A manual clock is
  // read again every few milliseconds, so a test that moves it ends the wait. An error or a
  // datagram longer than 4096 bytes (dropped) ends the poll.
  void Poll(uint64_t deadline, os::Clock& clock, const net::WakeEvent* wake);
  // Queues up to 21 datagrams that are there, without waiting.
  void Poll();
  // The oldest queued datagram, or null.
  Packet PopPacket();
  size_t QueuedCount() const { return queued_; }
  // Datagram records made so far (queued, handed out or free): bounded by the largest backlog.
  size_t RecordCount() const { return records_; }
  // Closes the socket and drops the queue.
  void Close();

 private:
  void Recycle(UdpDatagram* d);
  void Drain();
  UdpDatagram* TakeRecord();

  // Open and Close (owning thread) against sends from any thread.
  mutable std::shared_mutex sockLock_;
  net::UdpSocket sock_;
  std::atomic<bool> open_{false};
  // Peer address in the high 32 bits, port in the low 16 (host order).
  std::atomic<uint64_t> peer_{0};
  uint8_t buffer_[kReceiveSize];
  UdpDatagram* head_ = nullptr;
  UdpDatagram* tail_ = nullptr;
  UdpDatagram* free_ = nullptr;
  size_t queued_ = 0;
  size_t records_ = 0;
};

}  // namespace qv::media
