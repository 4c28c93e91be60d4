// CStreamControl: the media datagram transport of one media-server session. It probes the
// server's UDP ports from a local port of 8868 upward, keeps the answering port alive, and
// hands received datagrams to its owner by type. When no port answers within 5 seconds, when
// no local UDP port is free, or when the host forces it, datagrams travel inside the session's
// TCP connection as NOTIFY_MD_UDP_DATA messages queued through a 60-buffer pool, and the server
// is told which path is in use (REQUEST_MD_CHANGE_NET_TYPE).
//
// Only datagrams from the server's address and a port of its list are accepted (probe answers
// too); anything else is dropped and counted.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "foundation/buffer_pool.h"
#include "foundation/thread_base.h"
#include "media/session/media_protocol.h"
#include "media/session/udp_socket.h"
#include "platform/net/wait.h"
#include "platform/os/sync.h"

// The transport's owner (the media control): the session's send and the datagram consumers.
class IStreamControlSink {
 public:
  virtual ~IStreamControlSink() = default;
  // Sends one whole message on the session's TCP connection; nonzero when it was tried.
  virtual int SendData(const void* message, int length) = 0;
  // The datagram path in use: 1 UDP, 0 TCP. First report and every change.
  virtual void OnStreamNetType(int bUdp) = 0;
  // Whole datagrams of type 3, 4 and 5 (header included).
  virtual void HandleRecvVideoData(const uint8_t* datagram, int length) = 0;
  virtual void HandleRecvAudioData(const uint8_t* datagram, int length) = 0;
  virtual void HandleRecvFeedback(const uint8_t* datagram, int length) = 0;
};

class CStreamControl : public CMediaThread, private CBufferPool {
 public:
  static constexpr uint16_t kFirstLocalPort = 8868;
  static constexpr uint32_t kTcpQueueBuffers = 60;
  static constexpr uint32_t kProbeTimeMs = 5000;
  static constexpr uint32_t kProbeIntervalMs = 200;
  static constexpr uint32_t kKeepAliveAfterMs = 19999;
  static constexpr uint32_t kKeepAliveGapMs = 1000;
  static constexpr uint32_t kReprobeAfterMs = 50000;

  CStreamControl();
  ~CStreamControl() override;  // DeconnectStreamServer

  void SetOwner(IStreamControlSink* owner) { owner_ = owner; }
  // First local UDP port tried (8868 unless a test moves it); takes effect at the next start.
  void SetFirstLocalPort(uint16_t port) { firstPort_ = port; }
  // Stops a running transport, stores the server (host text of at most 15 characters; a
  // longer one keeps the old text) and its port list (up to and including the first 0, at
  // most 64), and starts the transport thread.
  void ConnectStreamServer(uint16_t wOwnMediaID, const char* host, const uint16_t* ports, size_t portCount);
  // Stops the transport thread (a waiting queue take returns at once).
  void DeconnectStreamServer();
  // Sends one datagram by the path in use: UDP to the peer, or queued for the TCP connection
  // (at most 1490 bytes; 0 when the queue is full or no owner is set).
  int SendPacket(const void* datagram, int length);
  // REQUEST_MD_CHANGE_NET_TYPE through the owner; 0 without an owner or while stopping.
  int SendChangeNetType(uint8_t tcp);
  // After a reconnect's login answer: tells the server the path in use again.
  void ReannounceNetType();
  // The host's choice: on forces TCP; off gives UDP back (the thread probes again).
  void SetTcpMode(bool on);
  // One datagram from UDP or from NOTIFY_MD_UDP_DATA, dispatched by its type.
  int OnDatagram(const uint8_t* datagram, int length);

  bool TcpMode() const { return tcpMode_.load(); }
  uint16_t ActivePort() const { return activePort_.load(); }
  uint16_t LocalPort() const { return localPort_.load(); }
  // Datagrams refused because of their source (address or port not the server's).
  uint64_t DroppedDatagrams() const { return dropped_.load(); }
  // Attempts to open the local UDP socket since construction.
  uint64_t OpenAttempts() const { return openAttempts_.load(); }

 private:
  uint32_t Run() override;  // ThreadProc
  bool DoConnectServer();
  void ReportNetType(bool udpAnswered);
  void SendKeepAlive();
  bool FromServer(const qv::media::UdpDatagram& d) const;
  // Waits on the socket until a datagram comes or the next keep-alive or re-probe is due (or
  // the thread is woken), then hands every queued datagram on.
  void ReceiveQueued(uint32_t lastKeepAlive);
  void SendQueuedTcp();
  // Opens the local socket; a failure with no TCP path to fall back on (no owner) waits the
  // re-probe time before the thread tries again, instead of spinning.
  bool OpenSocket();

  qv::media::CUdpSocket sock_;
  std::atomic<bool> tcpMode_{false};
  std::atomic<bool> reported_{false};
  std::atomic<bool> forcedTcp_{false};
  std::atomic<bool> stop_{true};
  std::atomic<IStreamControlSink*> owner_{nullptr};
  uint16_t ownId_ = 0;
  uint16_t ports_[qv::media::kMaxServerPorts] = {};
  size_t portCount_ = 0;
  char host_[16] = {};
  uint32_t hostAddress_ = 0;  // host byte order
  std::atomic<uint16_t> activePort_{0};
  std::atomic<uint16_t> localPort_{0};
  std::atomic<uint16_t> firstPort_{kFirstLocalPort};
  std::atomic<uint32_t> lastHeard_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> openAttempts_{0};
  std::recursive_mutex pathLock_;  // path decisions (SetTcpMode enters ReportNetType)
  qv::os::Event wake_{true, false};  // set when stopping: shortens the probe waits
  // Set when stopping or when the path changes: ends the thread's wait on the socket.
  qv::net::WakeEvent attention_;
};
