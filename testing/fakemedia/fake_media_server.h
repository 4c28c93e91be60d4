// Fake media server for loopback tests: the TCP side on the server kit answers the login with
// its UDP port list, acknowledges start requests and heartbeats (each can be switched off),
// records what arrived and can drop a client. K UDP ports on 127.0.0.1 answer probes, stay
// silent, or answer from a port outside the list or from another address (127.0.0.2). In relay
// mode video and audio datagrams from one client are forwarded to every other logged-in
// client, over UDP or inside TCP (NOTIFY_MD_UDP_DATA) for clients that fell back.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "media/session/media_protocol.h"
#include "platform/net/socket.h"
#include "platform/net/wait.h"
#include "testing/serverkit/loopback_server.h"

namespace qv::testing {

class FakeMediaServer {
 public:
  enum class UdpMode { kAnswer, kSilent, kAnswerFromUnlistedPort, kAnswerFromOtherAddress };

  struct Options {
    int udpPortCount = 2;
    UdpMode udpMode = UdpMode::kAnswer;
    uint16_t loginResult = 0;
    bool answerLogin = true;
    bool ackStarts = true;
    bool answerHeartbeat = true;
    bool relay = false;
    // Keep a record of every video and audio datagram (off for floods: only counted).
    bool recordMedia = true;
  };

  // One datagram that reached a UDP port of the server.
  struct UdpRecord {
    uint16_t serverPort = 0;
    uint32_t fromAddress = 0;  // host byte order
    uint16_t fromPort = 0;
    media::Bytes bytes;
  };

  explicit FakeMediaServer(Options options);
  FakeMediaServer() : FakeMediaServer(Options{}) {}
  ~FakeMediaServer();
  FakeMediaServer(const FakeMediaServer&) = delete;
  FakeMediaServer& operator=(const FakeMediaServer&) = delete;

  // Opens the TCP listener and the UDP ports; false when one cannot be bound.
  bool Start();
  void Stop();

  uint16_t TcpPort() const { return tcp_.Port(); }
  const std::vector<uint16_t>& UdpPorts() const { return udpPorts_; }
  LoopbackServer& Tcp() { return tcp_; }

  void SetUdpMode(UdpMode m) { udpMode_ = m; }
  void SetAckStarts(bool on) { ackStarts_ = on; }

  // TCP messages of one kind received so far (from any client), in order.
  std::vector<media::Bytes> TcpMessages(uint16_t cmd);
  // Waits (real time) until n messages with this command id arrived in total.
  bool WaitForTcp(uint16_t cmd, size_t n, uint32_t timeoutMs = 5000);
  // Datagrams that came inside NOTIFY_MD_UDP_DATA messages.
  std::vector<media::Bytes> TcpDatagrams();
  std::vector<UdpRecord> UdpReceived();
  // Every UDP datagram that reached a listed port, recorded or not.
  uint64_t UdpCount() const { return udpCount_.load(); }
  // Waits (real time) until a UDP datagram matching pred arrived.
  bool WaitForUdp(const std::function<bool(const UdpRecord&)>& pred, uint32_t timeoutMs = 5000,
                  UdpRecord* out = nullptr);

  // The client index of the last login with this media id (-1 when none).
  int ClientOf(uint16_t mediaId);
  // Last REQUEST_MD_CHANGE_NET_TYPE value of a client (-1 when none came).
  int NetTypeOf(uint16_t mediaId);
  // Closes a client's connection from the server side.
  void DropClient(uint16_t mediaId);
  // Sends a datagram to a client by its path: UDP from the port it was last heard on, or
  // NOTIFY_MD_UDP_DATA when it switched to TCP (or was never heard on UDP).
  bool SendDatagramTo(uint16_t mediaId, const media::Bytes& datagram);
  // Sends a raw UDP datagram from one of the listed ports to an address and port.
  bool SendUdpFrom(size_t portIndex, uint32_t address, uint16_t port, const media::Bytes& datagram);
  // Pushes a TCP message to a client.
  bool PushTo(uint16_t mediaId, const media::Bytes& message);

 private:
  struct ClientState {
    int index = -1;
    int netType = -1;
    uint32_t udpAddress = 0;
    uint16_t udpPort = 0;
    int udpSocket = -1;  // index of the listed socket it was last heard on
  };

  void OnTcp(ServerClient& c, const Message& m);
  void UdpLoop();
  void OnUdp(size_t socketIndex, const UdpRecord& r);
  void Relay(uint16_t fromId, const media::Bytes& datagram);
  static bool SendUdp(net::UdpSocket& from, uint32_t address, uint16_t port, const media::Bytes& datagram);

  const Options options_;
  LoopbackServer tcp_;
  std::vector<net::UdpSocket> udpSockets_;  // listed ports
  std::vector<uint16_t> udpPorts_;
  net::UdpSocket unlistedSocket_;      // a port outside the list
  net::UdpSocket otherAddressSocket_;  // 127.0.0.2, on the first listed port's number
  net::WakeEvent wake_;
  std::thread udpThread_;
  std::atomic<UdpMode> udpMode_;
  std::atomic<bool> ackStarts_;
  std::atomic<uint64_t> udpCount_{0};

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<uint16_t, media::Bytes>> tcpMessages_;
  std::vector<media::Bytes> tcpDatagrams_;
  std::vector<UdpRecord> udpReceived_;
  std::map<uint16_t, ClientState> clients_;  // by media id
  std::map<int, uint16_t> idOfClient_;       // client index -> media id
};

}  // namespace qv::testing
