// TCP and UDP sockets over IPv4. Each object owns one descriptor (closed by the destructor,
// movable, not copyable); every socket is close-on-exec. Calls that fail return -1 (or false,
// or an invalid object) with the system's error code in errno; interrupted calls are retried
// here, so callers never see EINTR. Sends never raise SIGPIPE.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/net/address.h"

namespace qv::net {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}  // takes ownership
  ~Socket() { Close(); }
  Socket(Socket&& o) noexcept : fd_(o.Release()) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool Valid() const { return fd_ >= 0; }
  // The descriptor, for waits (see wait.h); -1 when none.
  int Fd() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release();
  void Close();
  // Ends both directions at once; calls blocked on the socket in other threads return.
  void Shutdown();
  // A second descriptor for the same socket (closed on its own; the connection lives on
  // until every descriptor is closed or it is shut down). Invalid on failure.
  Socket Duplicate() const;

  bool SetReceiveBuffer(int bytes);
  bool SetSendBuffer(int bytes);
  bool SetBlocking(bool blocking);
  // The address and port the socket is bound to.
  bool LocalEndpoint(Endpoint* out) const;
  // The error pending on the socket (SO_ERROR; 0 when none), e.g. after a connect completed.
  int PendingError() const;

 protected:
  int fd_ = -1;
};

// One part of a gathered send.
struct SendPart {
  const void* data;
  size_t size;
};

class TcpSocket : public Socket {
 public:
  using Socket::Socket;
  // A new unconnected, non-blocking socket; invalid on failure.
  static TcpSocket Open();
  // Starts a connect: 1 connected, 0 under way (wait until writable, then PendingError),
  // -1 failed.
  int StartConnect(const Endpoint& to);
  // Sends small messages at once (TCP_NODELAY).
  bool SetNoDelay();
  // Sends as much of the parts (at most 8) as the socket takes: the bytes sent, -1 on error
  // (EAGAIN / EWOULDBLOCK when dontWait and the socket is full).
  long SendParts(const SendPart* parts, size_t count, bool dontWait);
  long Send(const void* data, size_t size, bool dontWait);
  // Receives what is there (up to size): bytes, 0 when the peer closed, -1 on error (EAGAIN
  // when dontWait and nothing is there).
  long Receive(void* out, size_t size, bool dontWait);
};

class TcpListener : public Socket {
 public:
  // Binds at (port 0: an ephemeral port; the address may be reused at once) and listens.
  // receiveBuffer > 0 sets the receive buffer every accepted connection inherits from the
  // handshake on. False on failure.
  bool Listen(const Endpoint& at, int backlog = 64, int receiveBuffer = 0);
  // The port listened on (0 when none).
  uint16_t Port() const;
  // Waits for one connection: a blocking socket; invalid on failure.
  TcpSocket Accept();
};

class UdpSocket : public Socket {
 public:
  using Socket::Socket;
  // A new unbound, blocking socket; invalid on failure.
  static UdpSocket Open();
  bool Bind(const Endpoint& at);
  // Binds the first free port of first .. first + count - 1 (never past 65535) on address:
  // the port, 0 when none was free.
  uint16_t BindInRange(uint32_t address, uint16_t first, int count);
  // Sends one datagram; false on error.
  bool SendTo(const void* data, size_t size, const Endpoint& to);
  // Takes one datagram: its whole length (a length above capacity means it was cut and the
  // rest is lost), -1 on error (EAGAIN when dontWait and none is there). The source goes to
  // from when not null.
  long ReceiveFrom(void* out, size_t capacity, Endpoint* from, bool dontWait);
};

}  // namespace qv::net
