// Media datagrams per second through the transport on loopback: the UDP path (after a probe
// answer) and the TCP fallback path (queued and sent inside the session's connection), beside
// a plain UDP socket pair in the same run. "delivered" counts what reached the receiver.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/byte_io.h"
#include "media/session/media_protocol.h"
#include "media/session/stream_control.h"
#include "outside/tvtcpc/tvtcpc.h"

namespace {

constexpr size_t kDatagram = 1000;

int UdpSocket(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int size = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  *port = ntohs(a.sin_port);
  return fd;
}

// A media server's UDP port: answers probes, counts every other datagram.
class UdpServerPort {
 public:
  UdpServerPort() : fd_(UdpSocket(&port_)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~UdpServerPort() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t Port() const { return port_; }
  uint64_t Count() const { return count_.load(); }

 private:
  void Loop() {
    uint8_t buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      if (buf[0] == qv::media::MD_UDP_KEEPALIVE) {
        const auto k = qv::media::BuildKeepAlive(0);
        sendto(fd_, k.data(), k.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      } else {
        ++count_;
      }
    }
  }
  uint16_t port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> count_{0};
  std::thread thread_;
};

// A media server's TCP side: counts NOTIFY_MD_UDP_DATA messages.
class TcpServer {
 public:
  TcpServer() {
    tvtcpc_startup();
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(listen_, 1);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int fd = accept(listen_, nullptr, nullptr);
      server_ = tvtcpc_adopt(fd);
      std::vector<uint8_t> buf(70000);
      while (tvtcpc_receive(server_, buf.data(), int(buf.size())) > 0)
        if (qv::LoadU16(buf.data()) == qv::media::NOTIFY_MD_UDP_DATA) ++count_;
    });
  }
  ~TcpServer() {
    tvtcpc_disconnect(server_);
    thread_.join();
    int h = server_.exchange(0);
    tvtcpc_closesocket(&h);
    close(listen_);
    tvtcpc_cleanup();
  }
  uint16_t Port() const { return port_; }
  uint64_t Count() const { return count_.load(); }

 private:
  int listen_ = -1;
  std::atomic<int> server_{0};
  uint16_t port_ = 0;
  std::atomic<uint64_t> count_{0};
  std::thread thread_;
};

// The transport's owner: SendData goes out on one tvtcpc connection.
class Owner : public IStreamControlSink {
 public:
  int SendData(const void* m, int len) override { return handle ? tvtcpc_send(handle, m, len) > 0 : 1; }
  void OnStreamNetType(int udp) override { path = udp; }
  void HandleRecvVideoData(const uint8_t*, int) override {}
  void HandleRecvAudioData(const uint8_t*, int) override {}
  void HandleRecvFeedback(const uint8_t*, int) override {}
  int handle = 0;
  std::atomic<int> path{-1};
};

void WaitFor(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

qv::media::Bytes Datagram() {
  qv::media::ST_UDP_AUDIO_HEAD h;
  h.wMediaID = 10;
  std::vector<uint8_t> p(kDatagram - 6, 0x5A);
  return qv::media::BuildAudioDatagram(h, p.data(), p.size());
}

void BM_TransportUdpPath(benchmark::State& state) {
  UdpServerPort server;
  Owner owner;
  CStreamControl transport;
  transport.SetOwner(&owner);
  const uint16_t ports[] = {server.Port()};
  transport.ConnectStreamServer(10, "127.0.0.1", ports, 1);
  WaitFor([&] { return owner.path.load() == 1; });
  const auto d = Datagram();
  for (auto _ : state) transport.SendPacket(d.data(), int(d.size()));
  WaitFor([&] { return server.Count() >= uint64_t(state.iterations()); });
  transport.DeconnectStreamServer();
  state.SetItemsProcessed(state.iterations());
  state.counters["delivered"] = double(server.Count()) / double(state.iterations());
}
BENCHMARK(BM_TransportUdpPath)->UseRealTime();

void BM_TransportTcpFallbackPath(benchmark::State& state) {
  TcpServer server;
  Owner owner;
  tvtcpc_startup();
  owner.handle = tvtcpc_socket();
  tvtcpc_connect(owner.handle, "127.0.0.1", server.Port());
  CStreamControl transport;
  transport.SetOwner(&owner);
  transport.SetTcpMode(true);
  const uint16_t ports[] = {1};
  transport.ConnectStreamServer(10, "127.0.0.1", ports, 1);
  const auto d = Datagram();
  uint64_t full = 0;
  for (auto _ : state) {
    while (!transport.SendPacket(d.data(), int(d.size()))) {
      ++full;  // the 60-datagram queue is full: the sender waits for the transport thread
      std::this_thread::yield();
    }
  }
  WaitFor([&] { return server.Count() >= uint64_t(state.iterations()); });
  transport.DeconnectStreamServer();
  tvtcpc_closesocket(&owner.handle);
  tvtcpc_cleanup();
  state.SetItemsProcessed(state.iterations());
  state.counters["delivered"] = double(server.Count()) / double(state.iterations());
  state.counters["queue_full_retries"] = double(full) / double(state.iterations());
}
BENCHMARK(BM_TransportTcpFallbackPath)->UseRealTime();

void BM_PlainUdpSocketPair(benchmark::State& state) {
  UdpServerPort server;
  uint16_t ignored = 0;
  int fd = UdpSocket(&ignored);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(server.Port());
  const auto d = Datagram();
  for (auto _ : state)
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  WaitFor([&] { return server.Count() >= uint64_t(state.iterations()); });
  close(fd);
  state.SetItemsProcessed(state.iterations());
  state.counters["delivered"] = double(server.Count()) / double(state.iterations());
}
BENCHMARK(BM_PlainUdpSocketPair)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
