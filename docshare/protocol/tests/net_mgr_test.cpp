/*
 * Integration tests for CNetMgr against a LoopbackServer on 127.0.0.1. Received messages are read
 * from the manager's busy-buffer pool, and sends are checked by what the server records.
 * Connection loss is checked through a zero-length buffer, IsStarted() and log lines. The tests
 * cover argument checks on Start, whole-message delivery, how two configurations handle a 3-byte
 * message, and the retry wait. The retry tests install a ManualClock, so the 8,000 ms wait between
 * connect attempts only passes when the test advances the clock.
 */
#include "docshare/protocol/net_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/log_capture.h"
#include "outside/tvtcpc/tvtcpc.h"
#include "platform/os/clock.h"
#include "testing/serverkit/loopback_server.h"
#include "testing/wait_until.h"

namespace {

using qv::testing::ClosedPort;
using qv::testing::LoopbackServer;
using qv::testing::Message;
using qv::testing::WaitUntil;
using Clock = std::chrono::steady_clock;

// Takes the next busy buffer as a message (length and bytes), waiting in real time.
bool NextBusy(CNetMgr& net, std::vector<uint8_t>* out, int ms = 5000) {
  // Polls because buffers are filled by the manager's receive thread.
  CPoolBuffer* b = nullptr;
  if (!WaitUntil([&] { return (b = net.GetBusyBuffer(0)) != nullptr; }, ms)) return false;
  // The bytes are copied before the buffer goes back to the free pool, because after PutFreeBuffer
  // the buffer can be reused for the next message.
  out->assign(b->GetData(), b->GetData() + b->GetDataLen());
  net.PutFreeBuffer(b);
  return true;
}

class NetMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The transport is started before the server and cleaned up after it stops, so it is in place
    // for the whole test.
    tvtcpc_startup();
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    server_.Stop();
    tvtcpc_cleanup();
  }
  // Declared before server_, so it is built first and destroyed last, and it captures the log
  // lines that every test checks with Contains.
  LogCapture log_;
  LoopbackServer server_;
};

TEST_F(NetMgrTest, StartRefusesMissingHostPortZeroAndOverlongHost) {
  CNetMgr net;
  EXPECT_EQ(net.Start(nullptr, server_.Port()), 0);
  // 0x10000 does not fit in 16 bits. As with the null host and the 260-character host, Start
  // returns 0 and no client ever reaches the server.
  EXPECT_EQ(net.Start("127.0.0.1", 0x10000), 0);
  EXPECT_EQ(net.Start(std::string(260, 'a').c_str(), server_.Port()), 0);
  EXPECT_EQ(server_.ClientCount(), 0u);
}

TEST_F(NetMgrTest, SendBeforeTheFirstConnectFailsWithoutTouchingTheTransport) {
  CNetMgr net;
  const uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(net.SendData(b, 4), 0);
  // No connection has been made, so SendData returns 0 and only logs its state.
  EXPECT_TRUE(log_.Contains("CNetMgr::SendData() Failed socket=0, bStart=0, datalen=4"));
}

TEST_F(NetMgrTest, MessagesArriveWholeInTheReceivePoolAndSendsReachTheServer) {
  CNetMgr net;
  ASSERT_EQ(net.Start("127.0.0.1", server_.Port()), 1);
  ASSERT_TRUE(server_.WaitForClients(1));
  ASSERT_TRUE(WaitUntil([&] { return net.IsStarted() == 1; }));
  const std::string opened = "CNetMgr::OpenConnect(127.0.0.1, " + std::to_string(server_.Port()) + ") Success";
  EXPECT_TRUE(WaitUntil([&] { return log_.Contains(opened); }));

  // Sizes 4, 3,000 and 65,536. Each must come out as exactly one busy buffer, in the order pushed,
  // with no splitting or merging.
  const Message small = {1, 2, 3, 4}, large(3000, 0x5A), full(65536, 0xA5);
  server_.Push(0, small);
  server_.Push(0, large);
  server_.Push(0, full);
  std::vector<uint8_t> got;
  ASSERT_TRUE(NextBusy(net, &got));
  EXPECT_EQ(got, small);
  ASSERT_TRUE(NextBusy(net, &got));
  EXPECT_EQ(got, large);
  ASSERT_TRUE(NextBusy(net, &got));
  EXPECT_EQ(got, full);

  EXPECT_EQ(net.SendData(large.data(), int(large.size())), 1);
  ASSERT_TRUE(server_.WaitForMessages(1));
  EXPECT_EQ(server_.Received(0)[0], large);
}

TEST_F(NetMgrTest, ABrokenConnectionLeavesOneZeroLengthMarkerAndEndsTheThread) {
  CNetMgr net;
  ASSERT_EQ(net.Start("127.0.0.1", server_.Port()), 1);
  ASSERT_TRUE(server_.WaitForClients(1));
  ASSERT_TRUE(WaitUntil([&] { return net.IsStarted() == 1; }));
  server_.Push(0, Message{9, 9, 9, 9, 9});
  server_.Drop(0);
  std::vector<uint8_t> got;
  // The data pushed before the drop is still delivered first, and the disconnect marker follows
  // it.
  ASSERT_TRUE(NextBusy(net, &got));
  EXPECT_EQ(got.size(), 5u);
  ASSERT_TRUE(NextBusy(net, &got));
  EXPECT_TRUE(got.empty()) << "disconnect marker";
  EXPECT_TRUE(WaitUntil([&] { return net.IsStarted() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return log_.Contains("CNetMgr Thread Exit m_bStart=0"); }));
  EXPECT_TRUE(log_.Contains("CNetMgr receive Disconnet msg m_bStart=1\r\n"));
  // Once the thread has ended, sends return 0.
  EXPECT_EQ(net.SendData(got.data(), 1), 0);
}

struct ShortMessageCase {
  const char* name;
  NetMgrConfig config;
  bool queuedAsMessage;
};

TEST_F(NetMgrTest, AThreeByteMessageBreaksOnlyTheWhiteboardConfiguration) {
  const ShortMessageCase cases[] = {
      {"whiteboard", NetMgrConfig::Whiteboard(), false},
      {"media server", NetMgrConfig::MediaServer(), true},
  };
  for (const ShortMessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, so its single client is index 0 for Push.
    LoopbackServer server;
    ASSERT_TRUE(server.Start());
    CNetMgr net(c.config);
    ASSERT_EQ(net.Start("127.0.0.1", server.Port()), 1);
    ASSERT_TRUE(server.WaitForClients(1));
    ASSERT_TRUE(WaitUntil([&] { return net.IsStarted() == 1; }));
    server.Push(0, Message{7, 7, 7});
    std::vector<uint8_t> got;
    ASSERT_TRUE(NextBusy(net, &got));
    // The whiteboard configuration gives no 3-byte message. It queues a zero-length marker and
    // ends the connection, while the media server configuration delivers the 3 bytes and stays
    // started.
    EXPECT_EQ(got.size(), c.queuedAsMessage ? 3u : 0u);
    if (c.queuedAsMessage)
      EXPECT_EQ(net.IsStarted(), 1);
    else
      EXPECT_TRUE(WaitUntil([&] { return net.IsStarted() == 0; }));
  }
}

TEST_F(NetMgrTest, MediaServerConfigurationSendsItsFirstMessage) {
  CNetMgr net(NetMgrConfig::MediaServer());
  ASSERT_EQ(net.Start("127.0.0.1", server_.Port()), 1);
  ASSERT_TRUE(server_.WaitForMessages(1));
  // The server's first recorded message from this client must be exactly these two bytes.
  EXPECT_EQ(server_.Received(0)[0], (Message{0x30, 0x02}));
}

TEST_F(NetMgrTest, RetriesEveryEightSecondsOnTheClock) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  LoopbackServer late;
  const uint16_t port = ClosedPort();
  CNetMgr net;
  ASSERT_EQ(net.Start("127.0.0.1", port), 1);
  // The first attempt fails at once; the thread then waits 8,000 ms on the clock.
  ASSERT_TRUE(WaitUntil([&] { return clock.WaiterCount() >= 1; }));
  ASSERT_TRUE(late.Start(port));
  // At 7,999 ms the wait must not have ended. The 30 ms of real sleep gives the thread time to
  // connect if it wrongly did.
  clock.Advance(7999);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(late.ClientCount(), 0u);
  // The last millisecond brings the wait to 8,000 ms, so the second attempt connects to the server
  // now listening on the formerly closed port.
  clock.Advance(1);
  ASSERT_TRUE(late.WaitForClients(1));
  EXPECT_TRUE(WaitUntil([&] { return net.IsStarted() == 1; }));
  EXPECT_TRUE(log_.Contains("CNetMgr::ConnectServer() connect is Faile and try connect again count=1"));
  net.CloseConnect();
}

TEST_F(NetMgrTest, ASecondStartWhileConnectingOnlyChangesTheAddress) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  CNetMgr net;
  ASSERT_EQ(net.Start("127.0.0.1", ClosedPort()), 1);
  ASSERT_TRUE(WaitUntil([&] { return clock.WaiterCount() >= 1; }));
  // Start returns 1 while the first attempt's wait is still pending. The next attempt then uses
  // the new port.
  ASSERT_EQ(net.Start("127.0.0.1", server_.Port()), 1);
  clock.Advance(8000);
  ASSERT_TRUE(server_.WaitForClients(1));
  EXPECT_TRUE(WaitUntil([&] { return net.IsStarted() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // A second Start that made its own thread would show up here as a second client.
  EXPECT_EQ(server_.ClientCount(), 1u) << "one receive thread";
  net.CloseConnect();
}

TEST_F(NetMgrTest, CloseDuringTheWaitBetweenAttemptsReturnsAtOnce) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  CNetMgr net;
  ASSERT_EQ(net.Start("127.0.0.1", ClosedPort()), 1);
  ASSERT_TRUE(WaitUntil([&] { return clock.WaiterCount() >= 1; }));
  const auto begin = Clock::now();
  EXPECT_EQ(net.CloseConnect(), 1);
  // The manual clock is never advanced, so a return within 2 real seconds shows that CloseConnect
  // cuts the 8,000 ms wait short.
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2));
  EXPECT_TRUE(log_.Contains("CNetMgr::CloseConnect() Ok"));
}

TEST_F(NetMgrTest, SendsRacingACloseNeverReachAFreedHandle) {
  // 20 rounds, each with a new CNetMgr, give the send loop many chances to overlap CloseConnect.
  for (int round = 0; round < 20; ++round) {
    auto net = std::make_unique<CNetMgr>();
    ASSERT_EQ(net->Start("127.0.0.1", server_.Port()), 1);
    ASSERT_TRUE(WaitUntil([&] { return net->IsStarted() == 1; }));
    std::atomic<bool> go{true};
    std::thread sender([&] {
      const uint8_t b[64] = {};
      while (go) net->SendData(b, sizeof b);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    net->CloseConnect();
    go = false;
    // The sender is joined before the unique_ptr destroys the manager at the end of the round.
    sender.join();
    EXPECT_EQ(net->IsStarted(), 0);
  }
}

}  // namespace
