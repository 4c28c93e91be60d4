// The media datagram transport on loopback, each figure beside a baseline in the same run:
//  - throughput: datagrams per second through the UDP path (after a probe answer) and the TCP
//    fallback path (queued and sent inside the session's connection), beside a plain UDP socket
//    pair; "delivered" counts what reached the receiver;
//  - idle: the share of a core a connected transport with no media takes, beside a thread
//    blocked in recvfrom (counters ours_cpu_pct, base_cpu_pct);
//  - 800 datagrams/s received: the receiving side's share of a core, beside a blocking recvfrom
//    loop taking the same stream (ours_cpu_pct, base_cpu_pct, ratio = ours / baseline).
// The baselines use the system's sockets directly, as a peer's code would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/byte_io.h"
#include "media/session/media_protocol.h"
#include "media/session/stream_control.h"
#include "outside/tvtcpc/tvtcpc.h"
#include "platform/net/socket.h"
#include "platform/net/wait.h"

namespace {

constexpr size_t kDatagram = 1000;

using Clock = std::chrono::steady_clock;

double CpuSeconds(clockid_t which) {
  timespec t{};
  clock_gettime(which, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A media server's UDP port: answers probes, counts every other datagram, and can send from
// its own port (so the transport accepts what it sends).
class UdpServerPort {
 public:
  UdpServerPort() : sock_(qv::net::UdpSocket::Open()) {
    sock_.Bind({qv::net::kLoopbackAddress, 0});
    sock_.SetReceiveBuffer(8 << 20);
    qv::net::Endpoint at;
    sock_.LocalEndpoint(&at);
    port_ = at.port;
    thread_ = std::thread([this] { Loop(); });
  }
  ~UdpServerPort() {
    wake_.Set();
    thread_.join();
  }
  uint16_t Port() const { return port_; }
  uint64_t Count() const { return count_.load(); }
  bool SendTo(const void* d, size_t n, const qv::net::Endpoint& to) { return sock_.SendTo(d, n, to); }

 private:
  void Loop() {
    uint8_t buf[4096];
    for (;;) {
      qv::net::PollItem item{sock_.Fd(), qv::net::kReadable};
      if (qv::net::WaitReady(&item, 1, -1, &wake_) < 0) return;
      qv::net::Endpoint from;
      const long n = sock_.ReceiveFrom(buf, sizeof(buf), &from, true);
      if (n <= 0) continue;
      if (buf[0] == qv::media::MD_UDP_KEEPALIVE) {
        const auto k = qv::media::BuildKeepAlive(0);
        sock_.SendTo(k.data(), k.size(), from);
      } else {
        ++count_;
      }
    }
  }
  qv::net::UdpSocket sock_;
  qv::net::WakeEvent wake_;
  uint16_t port_ = 0;
  std::atomic<uint64_t> count_{0};
  std::thread thread_;
};

// A media server's TCP side: counts NOTIFY_MD_UDP_DATA messages.
class TcpServer {
 public:
  TcpServer() {
    tvtcpc_startup();
    listener_.Listen({qv::net::kLoopbackAddress, 0}, 1);
    thread_ = std::thread([this] {
      server_ = tvtcpc_adopt(listener_.Accept().Release());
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
    tvtcpc_cleanup();
  }
  uint16_t Port() const { return listener_.Port(); }
  uint64_t Count() const { return count_.load(); }

 private:
  qv::net::TcpListener listener_;
  std::atomic<int> server_{0};
  std::atomic<uint64_t> count_{0};
  std::thread thread_;
};

// The transport's owner: SendData goes out on one tvtcpc connection.
class Owner : public IStreamControlSink {
 public:
  int SendData(const void* m, int len) override { return handle ? tvtcpc_send(handle, m, len) > 0 : 1; }
  void OnStreamNetType(int udp) override { path = udp; }
  void HandleRecvVideoData(const uint8_t*, int) override { ++received; }
  void HandleRecvAudioData(const uint8_t*, int) override { ++received; }
  void HandleRecvFeedback(const uint8_t*, int) override {}
  int handle = 0;
  std::atomic<int> path{-1};
  std::atomic<uint64_t> received{0};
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

// Baseline: a plain socket sending to the server port.
void BM_PlainUdpSocketPair(benchmark::State& state) {
  UdpServerPort server;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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


// Baseline receiver: a thread blocked in recvfrom on a plain socket, counting datagrams until a
// one-byte datagram ends it.
class BlockingReceiver {
 public:
  BlockingReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      uint8_t buf[4096];
      for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        const ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n == 1) return;
        if (n > 0) ++count_;
      }
    });
  }
  ~BlockingReceiver() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);
    const uint8_t end = 0;
    while (thread_.joinable()) {
      sendto(s, &end, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      thread_.join();
    }
    close(s);
    close(fd_);
  }
  uint16_t Port() const { return port_; }
  uint64_t Count() const { return count_.load(); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<uint64_t> count_{0};
  std::thread thread_;
};

// A connected transport on the UDP path with its server port.
struct ConnectedTransport {
  ConnectedTransport() {
    transport.SetOwner(&owner);
    const uint16_t ports[] = {server.Port()};
    transport.ConnectStreamServer(10, "127.0.0.1", ports, 1);
    WaitFor([&] { return owner.path.load() == 1; });
  }
  ~ConnectedTransport() { transport.DeconnectStreamServer(); }
  UdpServerPort server;
  Owner owner;
  CStreamControl transport;
};

// Share of one core the whole process used over `seconds` of wall time while `during` ran,
// less the CPU time `during` reports for itself.
double CoreShare(double seconds, const std::function<double()>& during) {
  const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto t0 = Clock::now();
  const double own = during ? during() : (std::this_thread::sleep_for(std::chrono::duration<double>(seconds)), 0.0);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - own;
  return wall > 0 ? 100.0 * cpu / wall : 0;
}

constexpr double kSeconds = 2.0;

void BM_IdleTransport(benchmark::State& state) {
  double ours = 0, base = 0;
  for (auto _ : state) {
    {
      ConnectedTransport c;
      if (c.owner.path.load() != 1) state.SkipWithError("no UDP path");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // probing is over
      ours = CoreShare(kSeconds, nullptr);
    }
    {
      BlockingReceiver r;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      base = CoreShare(kSeconds, nullptr);
    }
  }
  state.counters["ours_cpu_pct"] = ours;
  state.counters["base_cpu_pct"] = base;
}
BENCHMARK(BM_IdleTransport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sends `rate` datagrams a second for `seconds` through send(); returns its own CPU time.
double Pace(int rate, double seconds, const std::function<void()>& send) {
  const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto start = Clock::now();
  const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  const int total = int(rate * seconds);
  for (int i = 0; i < total; ++i) {
    std::this_thread::sleep_until(start + gap * i);
    send();
  }
  return CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
}

void BM_Receive800PerSecond(benchmark::State& state) {
  constexpr int kRate = 800;
  const auto d = Datagram();
  double ours = 0, base = 0;
  uint64_t oursGot = 0, baseGot = 0;
  for (auto _ : state) {
    {
      ConnectedTransport c;
      const qv::net::Endpoint to{qv::net::kLoopbackAddress, c.transport.LocalPort()};
      ours = CoreShare(kSeconds, [&] { return Pace(kRate, kSeconds, [&] { c.server.SendTo(d.data(), d.size(), to); }); });
      WaitFor([&] { return c.owner.received.load() >= uint64_t(kRate * kSeconds); });
      oursGot = c.owner.received.load();
    }
    {
      BlockingReceiver r;
      qv::net::UdpSocket s = qv::net::UdpSocket::Open();
      const qv::net::Endpoint to{qv::net::kLoopbackAddress, r.Port()};
      base = CoreShare(kSeconds, [&] { return Pace(kRate, kSeconds, [&] { s.SendTo(d.data(), d.size(), to); }); });
      WaitFor([&] { return r.Count() >= uint64_t(kRate * kSeconds); });
      baseGot = r.Count();
    }
  }
  state.counters["ours_cpu_pct"] = ours;
  state.counters["base_cpu_pct"] = base;
  state.counters["ratio"] = base > 0 ? ours / base : 0;
  state.counters["delivered"] = double(oursGot) / (kRate * kSeconds);
  state.counters["base_delivered"] = double(baseGot) / (kRate * kSeconds);
}
BENCHMARK(BM_Receive800PerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
