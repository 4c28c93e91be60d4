/*
 * Tests the IPv4 address helpers, TCP and UDP sockets and waits, all over loopback. TcpPair builds
 * a connected client and server through a listener on an ephemeral port. It finishes a
 * non-blocking connect with WaitReady and PendingError, and the TCP tests reuse it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/address.h"
#include "platform/net/socket.h"
#include "platform/net/wait.h"

using namespace qv::net;

namespace {

TEST(NetAddress, ParsesFormatsAndResolves) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {{"127.0.0.1", 0x7F000001},  {"10.1.2.3", 0x0A010203}, {"1.2.3", 0x01020003},
               {"0x7f.1", 0x7F000001},     {"256.1.1.1", kNoAddress}, {"", kNoAddress},
               {"host.example", kNoAddress}, {nullptr, kNoAddress}};
  for (const Case& c : cases) EXPECT_EQ(ParseIPv4(c.text), c.want) << (c.text ? c.text : "null");
  EXPECT_EQ(FormatIPv4(0xC0A80001), "192.168.0.1");
  uint32_t a = 0;
  ASSERT_TRUE(ResolveIPv4("127.0.0.1", &a));
  EXPECT_EQ(a, kLoopbackAddress);
  ASSERT_TRUE(ResolveIPv4("localhost", &a));
  EXPECT_TRUE(IsLoopback(a));
  EXPECT_FALSE(ResolveIPv4("", &a));
  EXPECT_FALSE(ResolveIPv4(nullptr, &a));
  EXPECT_FALSE(IsLoopback(0x0A000001));
}

// A connected pair over loopback: the client's non-blocking connect completes through a wait.
struct TcpPair {
  TcpPair() {
    EXPECT_TRUE(listener.Listen({kLoopbackAddress, 0}));
    client = TcpSocket::Open();
    const int r = client.StartConnect({kLoopbackAddress, listener.Port()});
    EXPECT_GE(r, 0);
    // Accept blocks until the connection is queued; only then is the client's side checked.
    server = listener.Accept();
    if (r == 0) {
      PollItem item{client.Fd(), kWritable};
      EXPECT_EQ(WaitReady(&item, 1, 5000000), 1);
      EXPECT_EQ(client.PendingError(), 0);
    }
  }
  TcpListener listener;
  TcpSocket client, server;
};

TEST(NetTcp, ConnectsSendsGatheredPartsAndSeesTheClose) {
  TcpPair p;
  ASSERT_TRUE(p.server.Valid());
  EXPECT_TRUE(p.client.SetNoDelay());
  const SendPart parts[] = {{"head", 4}, {"body!", 5}};
  // Both parts go out in one call, and the count is their total, 4 + 5.
  ASSERT_EQ(p.client.SendParts(parts, 2, false), 9);
  char buf[16] = {};
  size_t got = 0;
  // A stream may deliver the 9 bytes in several pieces, so reading loops until all have arrived.
  while (got < 9) {
    long n = p.server.Receive(buf + got, sizeof buf - got, false);
    ASSERT_GT(n, 0);
    got += size_t(n);
  }
  EXPECT_EQ(std::string(buf, 9), "headbody!");
  // Nothing more: a non-blocking receive says so, a wait times out.
  EXPECT_EQ(p.server.Receive(buf, sizeof buf, true), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  PollItem item{p.server.Fd(), kReadable};
  EXPECT_EQ(WaitReady(&item, 1, 20000), 0);
  p.client.Close();
  // Closing the client makes the server readable, and the read that follows returns 0 for end of
  // stream.
  EXPECT_EQ(WaitReady(&item, 1, 5000000), 1);
  EXPECT_EQ(item.ready, unsigned(kReadable));
  EXPECT_EQ(p.server.Receive(buf, sizeof buf, false), 0);
}

TEST(NetTcp, ShutdownFromAnotherThreadEndsABlockedReceive) {
  TcpPair p;
  std::atomic<long> result{1};
  std::thread t([&] {
    char b[4];
    result = p.server.Receive(b, sizeof b, false);
  });
  // The pause lets the thread block in Receive before Shutdown; a result of 0 shows it returned as
  // if the peer had closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  p.server.Shutdown();
  t.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(NetTcp, AFullSocketRefusesANonBlockingSendAndADuplicateWritesToTheSameStream) {
  TcpPair p;
  p.client.SetSendBuffer(4096);
  std::vector<char> chunk(64 * 1024, 'x');
  long total = 0;
  for (;;) {
    // Non-blocking sends fill the small send buffer and the peer's receive buffer until one fails;
    // the 256 MiB bound stops the loop if that never happens.
    long n = p.client.Send(chunk.data(), chunk.size(), true);
    if (n < 0) break;
    total += n;
    ASSERT_LT(total, 256L * 1024 * 1024);
  }
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  PollItem item{p.client.Fd(), kWritable};
  EXPECT_EQ(WaitReady(&item, 1, 10000), 0);

  TcpPair q;
  // The duplicate is moved into a TcpSocket to reach Send, while q.server keeps its own
  // descriptor; bytes from either reach q.client.
  Socket dup = q.server.Duplicate();
  ASSERT_TRUE(dup.Valid());
  TcpSocket raw(dup.Release());
  ASSERT_EQ(raw.Send("ab", 2, false), 2);
  char b[2];
  ASSERT_EQ(q.client.Receive(b, 2, false), 2);
  EXPECT_EQ(std::memcmp(b, "ab", 2), 0);
}

TEST(NetTcp, ListenerPortsAndRefusedConnects) {
  TcpListener l;
  ASSERT_TRUE(l.Listen({kLoopbackAddress, 0}, 4, 2048));
  const uint16_t port = l.Port();
  EXPECT_NE(port, 0);
  // Closing frees the port, so the connect below is refused either at once with -1 or, after the
  // wait, with ECONNREFUSED.
  l.Close();
  EXPECT_EQ(l.Port(), 0);
  TcpSocket s = TcpSocket::Open();
  int r = s.StartConnect({kLoopbackAddress, port});
  if (r == 0) {
    PollItem item{s.Fd(), kWritable};
    EXPECT_EQ(WaitReady(&item, 1, 5000000), 1);
    EXPECT_EQ(s.PendingError(), ECONNREFUSED);
  } else {
    EXPECT_EQ(r, -1);
  }
  TcpSocket none;
  EXPECT_EQ(none.StartConnect({kLoopbackAddress, port}), -1);
}

TEST(NetUdp, BindsInARangeAndCarriesDatagramsWithTheirSource) {
  UdpSocket a = UdpSocket::Open(), b = UdpSocket::Open();
  ASSERT_TRUE(a.Bind({kLoopbackAddress, 0}));
  Endpoint at;
  ASSERT_TRUE(a.LocalEndpoint(&at));
  // The range starts on a's port: the first free one after it is taken.
  const uint16_t port = b.BindInRange(kLoopbackAddress, at.port, 50);
  ASSERT_NE(port, 0);
  EXPECT_NE(port, at.port);
  ASSERT_TRUE(b.SendTo("hello", 5, at));
  char buf[4] = {};
  Endpoint from;
  PollItem item{a.Fd(), kReadable};
  ASSERT_EQ(WaitReady(&item, 1, 5000000), 1);
  // A datagram longer than the buffer: its whole length comes back, the rest is lost.
  EXPECT_EQ(a.ReceiveFrom(buf, sizeof buf, &from, true), 5);
  EXPECT_EQ(std::string(buf, 4), "hell");
  EXPECT_EQ(from, (Endpoint{kLoopbackAddress, port}));
  EXPECT_EQ(a.ReceiveFrom(buf, sizeof buf, nullptr, true), -1);
  // A range that is all taken, and one that would pass 65535.
  UdpSocket c = UdpSocket::Open();
  // A range of one port, already held by a, gives 0.
  EXPECT_EQ(c.BindInRange(kLoopbackAddress, at.port, 1), 0);
  UdpSocket d = UdpSocket::Open();
  const uint16_t top = d.BindInRange(kLoopbackAddress, 65535, 5);
  // 65535 may be free or taken; either way the loop stops there rather than wrapping to port 0.
  EXPECT_TRUE(top == 0 || top == 65535) << top;
}

TEST(NetWait, AWakeEventEndsAWaitFromAnotherThreadAndStaysSet) {
  UdpSocket s = UdpSocket::Open();
  ASSERT_TRUE(s.Bind({kLoopbackAddress, 0}));
  WakeEvent wake;
  ASSERT_TRUE(wake.Valid());
  EXPECT_FALSE(wake.IsSet());
  PollItem item{s.Fd(), kReadable};
  // Nothing arrives and the wake is not set, so this wait ends with 0 once its timeout passes.
  EXPECT_EQ(WaitReady(&item, 1, 1000, &wake), 0);
  std::atomic<int> result{2};
  std::thread t([&] { result = WaitReady(&item, 1, -1, &wake); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), 2);
  wake.Set();
  t.join();
  // Set ends the blocked wait with -1. The event stays set, so the next wait returns -1 at once
  // until Reset.
  EXPECT_EQ(result.load(), -1);
  EXPECT_TRUE(wake.IsSet());
  EXPECT_EQ(WaitReady(&item, 1, -1, &wake), -1);
  wake.Reset();
  EXPECT_FALSE(wake.IsSet());
  // Many items (more than fit inline) and skipped ones.
  std::vector<UdpSocket> many;
  std::vector<PollItem> items;
  for (int i = 0; i < 12; ++i) {
    many.push_back(UdpSocket::Open());
    ASSERT_TRUE(many.back().Bind({kLoopbackAddress, 0}));
    items.push_back({many.back().Fd(), kReadable});
  }
  items.push_back({-1, kReadable});
  Endpoint last;
  ASSERT_TRUE(many.back().LocalEndpoint(&last));
  ASSERT_TRUE(s.SendTo("x", 1, last));
  ASSERT_EQ(WaitReady(items.data(), items.size(), 5000000, &wake), 1);
  // Only the socket the datagram was sent to, at index 11, is marked readable; the others and the
  // entry with descriptor -1 stay 0.
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].ready, i == 11 ? unsigned(kReadable) : 0u) << i;
}

}  // namespace
