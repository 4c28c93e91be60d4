/*
 * Tests the tvtcpc C calls against a loopback server, mostly through one handle connected in the
 * fixture. They check that message boundaries hold both ways and that timed waits follow real or
 * process time by their length. They also check that disconnect, close and a server drop end
 * blocked calls, and that stale or unknown handles fail on their own. Process-clock tests install
 * a manual clock with ScopedClock and advance it while another thread blocks in the call.
 */
#include "outside/tvtcpc/tvtcpc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "testing/serverkit/loopback_server.h"
#include "testing/wait_until.h"

using qv::testing::LoopbackServer;
using qv::testing::Message;

namespace {

// Byte i is seed + 7i modulo 256; for example, seed 3 gives 3, 10, 17, so a shifted or truncated
// copy compares unequal.
Message Pattern(size_t n, uint8_t seed) {
  Message m(n);
  for (size_t i = 0; i < n; ++i) m[i] = uint8_t(seed + i * 7);
  return m;
}

class TransportTest : public ::testing::Test {
 protected:
  // Startup comes first and the server must run before connect; WaitForClients makes sure the
  // server knows the client before a test pushes to client 0.
  void SetUp() override {
    tvtcpc_startup();
    ASSERT_TRUE(server_.Start());
    h_ = tvtcpc_socket();
    ASSERT_NE(h_, 0);
    ASSERT_NE(tvtcpc_connect(h_, "127.0.0.1", server_.Port()), 0);
    ASSERT_TRUE(server_.WaitForClients(1));
  }
  void TearDown() override {
    tvtcpc_closesocket(&h_);
    server_.Stop();
    tvtcpc_cleanup();
  }
  LoopbackServer server_;
  int h_ = 0;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(70000);
};

TEST_F(TransportTest, MessagesKeepTheirBoundariesBothWays) {
  // Covers a tiny message, both sides of the 64 KiB edge and a 1-byte one; all are sent before any
  // is read, so framing alone must separate them.
  const size_t sizes[] = {4, 3000, 65536, 1, 65535};
  // Echo every message back so both directions are checked.
  server_.SetHandler([](qv::testing::ServerClient& c, const Message& m) { c.Send(m); });
  for (size_t i = 0; i < std::size(sizes); ++i) {
    Message m = Pattern(sizes[i], uint8_t(i));
    ASSERT_EQ(tvtcpc_send(h_, m.data(), int(m.size())), int(m.size()));
  }
  for (size_t i = 0; i < std::size(sizes); ++i) {
    int n = tvtcpc_receivetimeout(h_, buf_.data(), 65536, 5);
    ASSERT_EQ(n, int(sizes[i])) << "message " << i;
    EXPECT_EQ(Message(buf_.begin(), buf_.begin() + n), Pattern(sizes[i], uint8_t(i)));
  }
  // Received(0) lists what the server got from its first client, one entry per message, so the
  // sizes show the client's sends kept their boundaries too.
  auto got = server_.Received(0);
  ASSERT_EQ(got.size(), std::size(sizes));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].size(), sizes[i]);
}

TEST_F(TransportTest, TimedReceiveReturnsZeroAndTheConnectionStaysUsable) {
  // A 30 ms wait is under the 1000 ms cut and runs on real time, and seconds 0 gives a deadline of
  // now; both return 0, and the handle still receives and sends afterward.
  EXPECT_EQ(tvtcpc_receiveex(h_, buf_.data(), 65536, 0, 30), 0);
  EXPECT_EQ(tvtcpc_receivetimeout(h_, buf_.data(), 65536, 0), 0);
  Message m = Pattern(100, 3);
  ASSERT_TRUE(server_.Push(0, m));
  EXPECT_EQ(tvtcpc_receiveex(h_, buf_.data(), 65536, 0, 5000), 100);
  EXPECT_EQ(tvtcpc_send(h_, m.data(), 100), 100);
  EXPECT_TRUE(server_.WaitForMessages(1));
}

TEST_F(TransportTest, TimedReceiveFollowsTheProcessClock) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scope(clock);
  std::atomic<int> result{1};
  // 20 seconds is 20000 ms, over the 1000 ms cut, so the deadline is on the manual clock and only
  // Advance(20000) reaches it.
  std::thread t([&] { result = tvtcpc_receivetimeout(h_, buf_.data(), 65536, 20); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(result.load(), 1);  // still waiting: the clock has not moved
  clock.Advance(20000);
  t.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(TransportTest, DisconnectFromAnotherThreadWakesABlockedReceive) {
  std::atomic<int> result{1};
  std::thread t([&] { result = tvtcpc_receive(h_, buf_.data(), 65536); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Breaks the link under the blocked receive; the handle keeps its table entry, which the
  // reconnect below relies on.
  tvtcpc_disconnect(h_);
  t.join();
  EXPECT_LE(result.load(), 0);
  EXPECT_LE(tvtcpc_send(h_, buf_.data(), 10), 0);
  // The handle is kept and can connect again.
  ASSERT_NE(tvtcpc_connect(h_, "127.0.0.1", server_.Port()), 0);
  ASSERT_TRUE(server_.WaitForClients(2));
  ASSERT_TRUE(server_.Push(1, Pattern(8, 1)));
  EXPECT_EQ(tvtcpc_receivetimeout(h_, buf_.data(), 65536, 5), 8);
}

TEST_F(TransportTest, ServerCloseBreaksTheReceive) {
  // Closing the server side makes the pending receive fail with a negative result rather than time
  // out with 0.
  server_.Drop(0);
  EXPECT_LT(tvtcpc_receivetimeout(h_, buf_.data(), 65536, 5), 0);
}

TEST_F(TransportTest, ConcurrentSendersEachArriveWhole) {
  constexpr int kThreads = 4, kPerThread = 40;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Every byte of a message carries its sender, so an interleaving shows.
        Message m(1000 + size_t(i) * 997 % 60000, uint8_t(t + 1));
        EXPECT_EQ(tvtcpc_send(h_, m.data(), int(m.size())), int(m.size()));
      }
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_TRUE(server_.WaitForMessages(kThreads * kPerThread));
  int perSender[kThreads] = {};
  for (auto& m : server_.Received(0)) {
    ASSERT_FALSE(m.empty());
    uint8_t who = m[0];
    for (uint8_t b : m) ASSERT_EQ(b, who);
    ++perSender[who - 1];
  }
  for (int n : perSender) EXPECT_EQ(n, kPerThread);
}

TEST_F(TransportTest, MessageLongerThanCapacityIsDrainedWithoutOverflow) {
  ASSERT_TRUE(server_.Push(0, Pattern(1000, 9)));
  ASSERT_TRUE(server_.Push(0, Pattern(50, 4)));
  std::vector<uint8_t> small(200, 0xEE);
  // The capacity is 100 though the vector holds 200; the 1000-byte message is reported too long
  // and drained, and the check below covers all 200 bytes.
  EXPECT_EQ(tvtcpc_receivetimeout(h_, small.data(), 100, 5), TVTCPC_ERR_TOO_LONG);
  for (uint8_t b : small) ASSERT_EQ(b, 0xEE);  // nothing written at all
  EXPECT_EQ(tvtcpc_receivetimeout(h_, small.data(), 100, 5), 50);
  EXPECT_EQ(Message(small.begin(), small.begin() + 50), Pattern(50, 4));
}

TEST(TransportHandles, ClosedAndUnknownHandlesFailWithTheirOwnResults) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  int h = tvtcpc_socket();
  ASSERT_NE(tvtcpc_connect(h, "127.0.0.1", server.Port()), 0);
  int stale = h;
  tvtcpc_closesocket(&h);
  EXPECT_EQ(h, 0);
  // A new handle may take the same socket number; the stale handle must not reach it.
  int fresh = tvtcpc_socket();
  ASSERT_NE(tvtcpc_connect(fresh, "127.0.0.1", server.Port()), 0);
  ASSERT_TRUE(server.WaitForClients(2));
  char buf[16] = {};
  // stale, zero, a negative number and an unused one each fail with the call's own result (0, <= 0
  // or < 0), and close just zeroes the copy.
  for (int bad : {stale, 0, -5, 123456}) {
    EXPECT_EQ(tvtcpc_connect(bad, "127.0.0.1", server.Port()), 0);
    EXPECT_LE(tvtcpc_send(bad, "abcd", 4), 0);
    EXPECT_LT(tvtcpc_receiveex(bad, buf, sizeof buf, 0, 10), 0);
    EXPECT_LT(tvtcpc_receive(bad, buf, sizeof buf), 0);
    tvtcpc_disconnect(bad);
    int copy = bad;
    tvtcpc_closesocket(&copy);
    EXPECT_EQ(copy, 0);
  }
  // Only fresh reaches the server: its message arrives on client 1, and client 0, the closed one,
  // got nothing.
  EXPECT_EQ(tvtcpc_send(fresh, "abcd", 4), 4);
  ASSERT_TRUE(server.WaitForMessages(1));
  EXPECT_EQ(server.Received(1).size(), 1u);
  EXPECT_TRUE(server.Received(0).empty());
  tvtcpc_closesocket(&fresh);
  tvtcpc_closesocket(nullptr);
}

TEST(TransportHandles, ConnectToAClosedPortFails) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  uint16_t port = server.Port();
  server.Stop();
  int h = tvtcpc_socket();
  EXPECT_EQ(tvtcpc_connect(h, "127.0.0.1", port), 0);
  // An empty host fails like the closed port; a null host is refused before any socket is made.
  EXPECT_EQ(tvtcpc_connect(h, "", port), 0);
  EXPECT_EQ(tvtcpc_connect(h, nullptr, port), 0);
  tvtcpc_closesocket(&h);
}

TEST(TransportHandles, SendExReportsTheSystemError) {
  int h = tvtcpc_socket();
  int err = 0;
  // The handle has no link yet, so sendex fails and still stores an error code through err.
  EXPECT_LE(tvtcpc_sendex(h, "abcd", 4, &err), 0);
  EXPECT_NE(err, 0);
  tvtcpc_closesocket(&h);
}

}  // namespace

namespace {

TEST(TransportConnect, AnUnansweredConnectEndsAtItsTimeLimitOnTheProcessClock) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scope(clock);
  int h = tvtcpc_socket();
  std::atomic<int> result{-1};
  // A documentation address that no host answers (or an unreachable network: fails at once).
  std::thread t([&] { result = tvtcpc_connect(h, "192.0.2.1", 9); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // 5001 ms passes the default 5000 ms connect limit on the manual clock.
  clock.Advance(5001);
  t.join();
  EXPECT_EQ(result.load(), 0);
  tvtcpc_closesocket(&h);
}

TEST(TransportConnect, DisconnectFromAnotherThreadEndsAConnectAttempt) {
  int h = tvtcpc_socket();
  std::atomic<int> result{-1};
  std::thread t([&] { result = tvtcpc_connect(h, "192.0.2.1", 9); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The link is stored on the handle before connecting, so disconnect reaches the attempt in
  // progress and connect returns 0.
  tvtcpc_disconnect(h);
  t.join();
  EXPECT_EQ(result.load(), 0);
  tvtcpc_closesocket(&h);
}

}  // namespace

namespace {

// A client whose server stopped reading: a sender thread pushes 256 KiB messages until one
// blocks (no progress for a while) or fails.
class SendLimitTest : public TransportTest {
 protected:
  void SetUp() override {
    server_.StopReading();  // before the connection: the smallest window
    TransportTest::SetUp();
  }
  // Starts the sender, then returns once sent_ has not changed across one 300 ms sleep or the
  // sender has stopped; last starting at -1 forces at least one sleep.
  void StartSender() {
    sender_ = std::thread([this] {
      Message m(256 * 1024, 0x5A);
      for (;;) {
        int err = 0;
        int r = tvtcpc_sendex(h_, m.data(), int(m.size()), &err);
        if (r <= 0) {
          err_ = err;
          break;
        }
        sent_.fetch_add(1);
      }
      done_ = true;
    });
    // Blocked: the count stops moving (the window of a non-reading peer fills after a few MiB).
    int last = -1;
    while (sent_.load() != last && !done_.load()) {
      last = sent_.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  void TearDown() override {
    // Disconnect comes before join because a send still blocked would keep join waiting forever.
    tvtcpc_disconnect(h_);
    if (sender_.joinable()) sender_.join();
    TransportTest::TearDown();
  }
  std::thread sender_;
  std::atomic<int> sent_{0};
  std::atomic<bool> done_{false};
  std::atomic<int> err_{0};
};

TEST_F(SendLimitTest, ASendThePeerDoesNotTakeFailsAtTheLimitOnTheProcessClockAndBreaks) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scope(clock);
  // The limit is set before StartSender, so each send's deadline is its own start on the manual
  // clock plus 10000 ms.
  ASSERT_EQ(tvtcpc_setsendtimeout(h_, 10000), 1);
  StartSender();
  ASSERT_FALSE(done_.load()) << "the send should block on the full window";
  // 9000 ms leaves the blocked send short of its limit; the 1001 ms that follow bring it to 10001,
  // past it.
  clock.Advance(9000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done_.load()) << "failed before its limit";
  clock.Advance(1001);
  ASSERT_TRUE(qv::testing::WaitUntil([&] { return done_.load(); }, 10000));
  // The sender thread stored the err that the failing sendex reported.
  EXPECT_EQ(err_.load(), ETIMEDOUT);
  // The stream may hold part of a frame: the handle is disconnected.
  EXPECT_LT(tvtcpc_receiveex(h_, buf_.data(), 65536, 0, 10), 0);
  EXPECT_LE(tvtcpc_send(h_, "x", 1), 0);
}

TEST_F(SendLimitTest, WithoutALimitASendWaitsUntilTheReaderResumesOrADisconnect) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scope(clock);
  StartSender();
  ASSERT_FALSE(done_.load());
  // An hour on the manual clock: with no limit the send has no deadline to reach.
  clock.Advance(3600 * 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done_.load());
  // The server reads again: the blocked send completes and the sender goes on.
  const int before = sent_.load();
  server_.ResumeReading();
  // More than two further sends show the sender got past the blocked one and kept going.
  ASSERT_TRUE(qv::testing::WaitUntil([&] { return sent_.load() > before + 2; }, 20000));
  server_.StopReading();
  tvtcpc_disconnect(h_);  // frees a send blocked again
  ASSERT_TRUE(qv::testing::WaitUntil([&] { return done_.load(); }, 10000));
  EXPECT_NE(err_.load(), 0);
}

TEST(TransportHandles, SendLimitNeedsALiveHandleAndSurvivesAReconnect) {
  // Zero and an unused number have no table entry, so setting a limit returns 0.
  EXPECT_EQ(tvtcpc_setsendtimeout(0, 100), 0);
  EXPECT_EQ(tvtcpc_setsendtimeout(123456, 100), 0);
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  int h = tvtcpc_socket();
  // The limit lives on the handle, not the link, so it can be set before connecting and is kept
  // across the disconnect and reconnect.
  ASSERT_EQ(tvtcpc_setsendtimeout(h, 5000), 1);
  ASSERT_NE(tvtcpc_connect(h, "127.0.0.1", server.Port()), 0);
  EXPECT_EQ(tvtcpc_send(h, "abcd", 4), 4);
  tvtcpc_disconnect(h);
  ASSERT_NE(tvtcpc_connect(h, "127.0.0.1", server.Port()), 0);
  EXPECT_EQ(tvtcpc_send(h, "efgh", 4), 4);
  EXPECT_TRUE(server.WaitForMessages(2));
  int stale = h;
  tvtcpc_closesocket(&h);
  EXPECT_EQ(tvtcpc_setsendtimeout(stale, 100), 0);
}

}  // namespace
