// Round trips per second and MB/s of the message transport on loopback, against a plain
// blocking TCP socket pair doing the same echo with a hand-rolled length prefix.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "outside/tvtcpc/tvtcpc.h"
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

}  // namespace

BENCHMARK(TransportEcho)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(PlainSocketEcho)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK_MAIN();
