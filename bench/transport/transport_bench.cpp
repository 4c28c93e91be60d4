// The message transport on loopback beside plain blocking TCP socket pairs using a hand-rolled
// length prefix, as a peer's code would:
//  - round trips per second and MB/s of an echo (the transport against the server kit);
//  - streaming 64 KiB messages one way with the transport on both ends, beside the socket pair
//    in the same run (counters ours_ns and base_ns per message, ratio = ours / baseline).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "outside/tvtcpc/tvtcpc.h"
#include "platform/net/socket.h"
#include "testing/serverkit/loopback_server.h"

namespace {

// Transport: client handle against an echoing loopback server.
void TransportEcho(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  qv::testing::LoopbackServer server;
  server.SetHandler([](qv::testing::ServerClient& c, const qv::testing::Message& m) { c.Send(m); });
  server.SetRecording(false);
  server.Start();
  int h = tvtcpc_socket();
  tvtcpc_connect(h, "127.0.0.1", server.Port());
  std::vector<uint8_t> out(size, 0x5A), in(size + 16);
  for (auto _ : state) {
    tvtcpc_send(h, out.data(), int(size));
    if (tvtcpc_receivetimeout(h, in.data(), int(in.size()), 5) != int(size)) state.SkipWithError("lost message");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * 2);
  tvtcpc_closesocket(&h);
}

bool WriteAll(int fd, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  while (n) {
    ssize_t w = write(fd, b, n);
    if (w <= 0) return false;
    b += w;
    n -= size_t(w);
  }
  return true;
}

bool ReadAll(int fd, void* p, size_t n) {
  uint8_t* b = static_cast<uint8_t*>(p);
  while (n) {
    ssize_t r = read(fd, b, n);
    if (r <= 0) return false;
    b += r;
    n -= size_t(r);
  }
  return true;
}

// Baseline: blocking sockets, 4-byte length and payload, echoed by a thread.
void PlainSocketEcho(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(ls, 1);
  getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
  int c = socket(AF_INET, SOCK_STREAM, 0);
  connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int s = accept(ls, nullptr, nullptr);
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread echo([s, size] {
    std::vector<uint8_t> buf(size + 4);
    while (ReadAll(s, buf.data(), size + 4) && WriteAll(s, buf.data(), size + 4)) {
    }
  });
  std::vector<uint8_t> out(size + 4, 0x5A), in(size + 4);
  for (auto _ : state) {
    WriteAll(c, out.data(), out.size());
    ReadAll(c, in.data(), in.size());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * 2);
  shutdown(c, SHUT_RDWR);
  close(c);
  echo.join();
  close(s);
  close(ls);
}


// A connected pair of plain blocking sockets on loopback (TCP_NODELAY both ends).
void PlainPair(int* client, int* server) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(ls, 1);
  getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
  *client = socket(AF_INET, SOCK_STREAM, 0);
  connect(*client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  *server = accept(ls, nullptr, nullptr);
  close(ls);
  int one = 1;
  setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(*server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// 64 KiB messages streamed one way: the transport on both ends (a handle connected to an
// adopted accepted socket, a thread receiving), beside a plain socket pair whose receiver reads
// the 4-byte length and then the payload. Each iteration streams a batch of each and waits
// until the receiver has every message.
void BM_Stream64K(benchmark::State& state) {
  constexpr size_t kSize = 64 * 1024;
  constexpr int kBatch = 64;
  using Clock = std::chrono::steady_clock;

  qv::net::TcpListener listener;
  listener.Listen({qv::net::kLoopbackAddress, 0}, 1);
  int ours = tvtcpc_socket();
  std::atomic<int> accepted{0};
  std::thread acceptor([&] { accepted = tvtcpc_adopt(listener.Accept().Release()); });
  tvtcpc_connect(ours, "127.0.0.1", listener.Port());
  acceptor.join();
  std::atomic<uint64_t> oursGot{0}, baseGot{0};
  std::thread oursReader([&] {
    std::vector<uint8_t> buf(kSize);
    while (tvtcpc_receive(accepted, buf.data(), int(buf.size())) == int(kSize)) ++oursGot;
  });

  int c = -1, sv = -1;
  PlainPair(&c, &sv);
  std::thread baseReader([&] {
    std::vector<uint8_t> buf(kSize);
    uint8_t head[4];
    while (ReadAll(sv, head, 4) && ReadAll(sv, buf.data(), kSize)) ++baseGot;
  });

  std::vector<uint8_t> payload(kSize, 0x5A), framed(kSize + 4, 0x5A);
  framed[0] = uint8_t(kSize);
  framed[1] = uint8_t(kSize >> 8);
  framed[2] = uint8_t(kSize >> 16);
  framed[3] = 0;
  Clock::duration oursTime{}, baseTime{};
  uint64_t sent = 0;
  for (auto _ : state) {
    sent += kBatch;
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) tvtcpc_send(ours, payload.data(), int(kSize));
    while (oursGot.load() < sent) std::this_thread::yield();
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) WriteAll(c, framed.data(), framed.size());
    while (baseGot.load() < sent) std::this_thread::yield();
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    baseTime += t2 - t1;
  }
  tvtcpc_disconnect(accepted);
  oursReader.join();
  int a = accepted.load();
  tvtcpc_closesocket(&a);
  tvtcpc_closesocket(&ours);
  shutdown(sv, SHUT_RDWR);
  baseReader.join();
  close(c);
  close(sv);

  const double messages = double(sent);
  const double oursNs = std::chrono::duration<double, std::nano>(oursTime).count() / messages;
  const double baseNs = std::chrono::duration<double, std::nano>(baseTime).count() / messages;
  state.counters["ours_ns"] = oursNs;
  state.counters["base_ns"] = baseNs;
  state.counters["ratio"] = baseNs > 0 ? oursNs / baseNs : 0;
  state.counters["ours_MBps"] = oursNs > 0 ? double(kSize) / oursNs * 1e3 : 0;
  state.counters["base_MBps"] = baseNs > 0 ? double(kSize) / baseNs * 1e3 : 0;
}
}  // namespace

BENCHMARK(TransportEcho)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(PlainSocketEcho)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(BM_Stream64K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
