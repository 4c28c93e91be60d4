// One TCP connection of the transport: framed send and receive, a wake event so that Break
// from any thread ends a blocked wait at once. The socket is made with the link and closed only
// when the last user drops it, so a closed handle never reaches a reused descriptor.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "outside/tvtcpc/frame_buffer.h"
#include "platform/net/socket.h"
#include "platform/net/wait.h"
#include "platform/os/clock.h"

namespace qv::tvtcpc {

constexpr uint64_t kNoDeadline = UINT64_MAX;

class SocketLink {
 public:
  SocketLink();             // unconnected
  explicit SocketLink(int connectedFd);  // takes ownership of a connected socket
  ~SocketLink();
  SocketLink(const SocketLink&) = delete;
  SocketLink& operator=(const SocketLink&) = delete;

  bool Valid() const { return wake_.Valid() && sock_.Valid(); }
  // Connects to host:port (numeric or name) within timeoutMs of the process clock.
  bool Connect(const char* host, uint16_t port, uint32_t timeoutMs);
  // Sends one framed message until deadline (ms of the process clock, or kNoDeadline): length
  // on success, -1 on failure (*err gets errno). Running out of time breaks the link
  // (*err = ETIMEDOUT): the peer may hold part of the frame.
  int Send(const void* data, size_t len, int* err, uint64_t deadline = kNoDeadline);
  // Receives one message until deadline (ms of the given clock, or kNoDeadline): its length,
  // 0 on time-out, -1 when broken, -2 when longer than capacity (dropped).
  int Receive(void* out, size_t capacity, uint64_t deadline, os::Clock& clock);
  // Ends the connection; wakes every blocked call. Safe from any thread, repeatable.
  void Break();
  bool Broken() const { return broken_.load(); }

 private:
  // 1 when the socket is ready (net::kReadable / kWritable), 0 at the deadline, -1 when woken
  // by Break.
  int WaitFor(unsigned ready, uint64_t deadline, os::Clock& clock);

  net::TcpSocket sock_;  // fixed for the link's life, so Break may use it from any thread
  net::WakeEvent wake_;
  std::atomic<bool> connectStarted_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> broken_{false};
  std::mutex sendMu_;
  std::mutex recvMu_;
  FrameBuffer in_;
};

}  // namespace qv::tvtcpc
