/*
 * Exercises the loopback server through real tvtcpc client handles. The tests cover scripted
 * per-client answers and recording, pushing and dropping connections, and Stop ending clients.
 * They then cover the fault modes: silence, cut or overlong frames, and a server that stops
 * reading. Each test makes its own server on an ephemeral port. Client indices follow accept
 * order, so a test waits for each client before connecting the next when the index matters.
 */
#include "testing/serverkit/loopback_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "outside/tvtcpc/tvtcpc.h"

using qv::testing::LoopbackServer;
using qv::testing::Message;
using qv::testing::ServerClient;

namespace {

// The handle is returned even when the connect check fails, so the later checks on it report the
// failure too.
int Connect(uint16_t port) {
  int h = tvtcpc_socket();
  EXPECT_NE(tvtcpc_connect(h, "127.0.0.1", port), 0);
  return h;
}

TEST(LoopbackServer, ScriptsAnswersPerClientAndRecordsArrivals) {
  LoopbackServer server;
  // The greeting carries the client's index, so each side can check which accept it was paired
  // with.
  server.SetConnectHandler([](ServerClient& c) { c.Send(Message{uint8_t('H'), uint8_t(c.Index())}); });
  server.SetHandler([](ServerClient& c, const Message& m) {
    Message reply = m;
    reply.push_back(uint8_t(c.Index()));
    c.Send(reply);
  });
  ASSERT_TRUE(server.Start());
  int a = Connect(server.Port());
  // Waiting before the second connect fixes the accept order: a gets index 0 and b gets index 1.
  ASSERT_TRUE(server.WaitForClients(1));
  int b = Connect(server.Port());
  ASSERT_TRUE(server.WaitForClients(2));
  char buf[16];
  // The result is the message length, here the two-byte greeting.
  ASSERT_EQ(tvtcpc_receivetimeout(a, buf, sizeof buf, 5), 2);
  EXPECT_EQ(buf[1], 0);
  ASSERT_EQ(tvtcpc_receivetimeout(b, buf, sizeof buf, 5), 2);
  EXPECT_EQ(buf[1], 1);

  // b speaks first, so the record holds b's two-byte message before a's one-byte message; each
  // reply is the message plus the sender's index, so "qq" comes back as 3 bytes ending in 1.
  ASSERT_EQ(tvtcpc_send(b, "qq", 2), 2);
  ASSERT_EQ(tvtcpc_receivetimeout(b, buf, sizeof buf, 5), 3);
  EXPECT_EQ(buf[2], 1);
  ASSERT_EQ(tvtcpc_send(a, "p", 1), 1);
  ASSERT_EQ(tvtcpc_receivetimeout(a, buf, sizeof buf, 5), 2);
  EXPECT_EQ(buf[1], 0);

  // A message is recorded before its handler runs, and each reply was already received, so both
  // messages are in the record without waiting.
  auto all = server.AllReceived();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, 1);
  EXPECT_EQ(all[1].first, 0);
  EXPECT_EQ(server.Received(0), std::vector<Message>{Message{'p'}});
  Message found;
  // Only the "qq" message has two bytes, so found must be that one.
  EXPECT_TRUE(server.WaitForMessage([](const Message& m) { return m.size() == 2; }, 1000, &found));
  EXPECT_EQ(found, (Message{'q', 'q'}));
  tvtcpc_closesocket(&a);
  tvtcpc_closesocket(&b);
}

TEST(LoopbackServer, PushesAndDropsConnections) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  int a = Connect(server.Port());
  int b = Connect(server.Port());
  ASSERT_TRUE(server.WaitForClients(2));
  // PushAll sends to indices 0 and 1 in turn; each client receives the three-byte message.
  server.PushAll(Message{7, 7, 7});
  char buf[8];
  EXPECT_EQ(tvtcpc_receivetimeout(a, buf, sizeof buf, 5), 3);
  EXPECT_EQ(tvtcpc_receivetimeout(b, buf, sizeof buf, 5), 3);
  // After Drop, the client's receive fails and the server's loop for that client ends, marking it
  // closed.
  server.Drop(0);
  EXPECT_LT(tvtcpc_receivetimeout(a, buf, sizeof buf, 5), 0);
  EXPECT_TRUE(server.WaitForClosed(0));
  EXPECT_TRUE(server.Push(1, Message{1}));
  // Index 0 is still listed but its connection is gone, so the send fails; index 5 was never
  // accepted, so Client returns nullptr.
  EXPECT_FALSE(server.Push(0, Message{1}));
  EXPECT_FALSE(server.Push(5, Message{1}));
  // A client that closes is seen as closed by the server.
  tvtcpc_closesocket(&b);
  EXPECT_TRUE(server.WaitForClosed(1));
  tvtcpc_closesocket(&a);
}

TEST(LoopbackServer, StopEndsConnectedClients) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  int a = Connect(server.Port());
  ASSERT_TRUE(server.WaitForClients(1));
  // Stop disconnects every handle, so the client sees its connection end.
  server.Stop();
  char buf[8];
  EXPECT_LT(tvtcpc_receivetimeout(a, buf, sizeof buf, 5), 0);
  tvtcpc_closesocket(&a);
}

}  // namespace

namespace {

// Silence is set before Start, so even the connect greeting is suppressed.
TEST(LoopbackServerFaults, ASilentServerReadsButNeverAnswers) {
  LoopbackServer server;
  server.SetConnectHandler([](ServerClient& c) { c.Send(Message{'H'}); });
  server.SetHandler([](ServerClient& c, const Message& m) { c.Send(m); });
  server.SetSilent(true);
  ASSERT_TRUE(server.Start());
  int a = Connect(server.Port());
  ASSERT_TRUE(server.WaitForClients(1));
  ASSERT_EQ(tvtcpc_send(a, "ping", 4), 4);
  // The message is read and counted despite the silence.
  ASSERT_TRUE(server.WaitForMessages(1));
  EXPECT_TRUE(server.Push(0, Message{1, 2}));  // dropped, reported as sent
  char buf[16];
  // A zero result means nothing arrived during the wait while the connection stayed open; a closed
  // connection gives a negative result instead.
  EXPECT_EQ(tvtcpc_receiveex(a, buf, sizeof buf, 0, 200), 0);  // nothing came, still open
  // Speaking again: the handler answers the next message.
  server.SetSilent(false);
  ASSERT_EQ(tvtcpc_send(a, "pong", 4), 4);
  // The echo handler answers now because the silent flag is read again for every message.
  EXPECT_EQ(tvtcpc_receivetimeout(a, buf, sizeof buf, 5), 4);
  EXPECT_EQ(std::string(buf, 4), "pong");
  tvtcpc_closesocket(&a);
}

TEST(LoopbackServerFaults, CutAndOverlongFramesBreakTheClientsReceive) {
  // Three ways to break a frame: a head announcing 1000 bytes followed by 300, a head with no
  // body, and a raw head announcing more than the transport carries while the connection stays
  // open.
  const Message whole(1000, 0x42);
  struct Case {
    const char* name;
    size_t keep;   // bytes of the message sent after its head (cut cases)
    bool rawHead;  // a head announcing more than the transport carries, connection left open
  } cases[] = {{"cut in the body", 300, false}, {"head only", 0, false}, {"huge head", 0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh server for each case keeps the client at index 0.
    LoopbackServer server;
    ASSERT_TRUE(server.Start());
    int a = Connect(server.Port());
    ASSERT_TRUE(server.WaitForClients(1));
    if (k.rawHead) {
      const uint8_t head[4] = {0xFF, 0xFF, 0xFF, 0x7F};
      ASSERT_TRUE(server.PushRaw(0, head, sizeof head));
    } else {
      ASSERT_TRUE(server.PushCut(0, whole, k.keep));
      // Only the cut cases close the connection; in the raw-head case the client's failure must
      // come from the head alone.
      EXPECT_TRUE(server.WaitForClosed(0));
    }
    std::vector<char> buf(2000);
    // Every case must make the client's receive fail rather than return a partial or oversized
    // message.
    EXPECT_LT(tvtcpc_receivetimeout(a, buf.data(), int(buf.size()), 5), 0);
    tvtcpc_closesocket(&a);
  }
}

TEST(LoopbackServerFaults, AServerThatStopsReadingBlocksTheSenderUntilItResumes) {
  LoopbackServer server;
  // Recording is off so that 64 messages of 256 KiB are not kept.
  server.SetRecording(false);
  server.StopReading();  // before any client: applies to those accepted later
  // Start applies the smallest receive buffer because reading is already off.
  ASSERT_TRUE(server.Start());
  int a = Connect(server.Port());
  ASSERT_TRUE(server.WaitForClients(1));
  std::atomic<int> sent{0};
  // The sender blocks inside tvtcpc_send once the connection's buffers fill; sent counts only
  // messages whose send returned.
  std::thread sender([&] {
    Message m(256 * 1024, 1);
    for (int i = 0; i < 64; ++i) {
      if (tvtcpc_send(a, m.data(), int(m.size())) <= 0) return;
      sent.fetch_add(1);
    }
  });
  // 16 MiB cannot fit in the buffers of a connection whose reader stopped.
  int last = -1;
  // Polls until the count stops changing for 300 ms, which is taken as the sender being blocked.
  while (sent.load() != last) {
    last = sent.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_LT(sent.load(), 64);
  EXPECT_LE(server.ClientCount(), 1u);
  // Resuming wakes the parked client loop, which drains the connection and lets the sender finish.
  server.ResumeReading();
  sender.join();
  EXPECT_EQ(sent.load(), 64);
  // All 64 are counted even though nothing was recorded.
  EXPECT_TRUE(server.WaitForMessages(64, 10000));
  tvtcpc_closesocket(&a);
}

}  // namespace
