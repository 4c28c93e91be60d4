// CUdpSocket: the UDP socket under the media datagram transport. Binds the first free port of
// a range, sends to one peer, and collects received datagrams (with their source) into a
// queue that the owning thread drains. Sends may come from any thread; Poll and PopPacket
// belong to one thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "platform/net/address.h"
#include "platform/net/socket.h"

namespace qv::media {

// One received datagram: source address and port in host byte order, and its bytes.
struct UdpDatagram {
  uint32_t address = 0;
  uint16_t port = 0;
  std::vector<uint8_t> bytes;
};

class CUdpSocket {
 public:
  static constexpr int kPortTries = 100;
  static constexpr int kBufferBytes = 0xF00000;
  static constexpr size_t kReceiveSize = 4096;
  static constexpr int kPollRounds = 21;

  CUdpSocket() = default;
  ~CUdpSocket();  // Close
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
  // Up to 21 rounds: waits at most 100 microseconds for a datagram and queues it. Stops at a
  // time-out or an error; a datagram longer than 4096 bytes is dropped and ends the poll.
  void Poll();
  // The oldest queued datagram, or null.
  std::unique_ptr<UdpDatagram> PopPacket();
  size_t QueuedCount() const { return queue_.size(); }
  // Closes the socket and drops the queue.
  void Close();

 private:
  // Open and Close (owning thread) against sends from any thread.
  mutable std::shared_mutex sockLock_;
  net::UdpSocket sock_;
  std::atomic<bool> open_{false};
  // Peer address in the high 32 bits, port in the low 16 (host order).
  std::atomic<uint64_t> peer_{0};
  uint8_t buffer_[kReceiveSize];
  std::deque<std::unique_ptr<UdpDatagram>> queue_;
};


}  // namespace qv::media
