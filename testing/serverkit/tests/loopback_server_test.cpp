#include "testing/serverkit/loopback_server.h"

#include <gtest/gtest.h>

#include "outside/tvtcpc/tvtcpc.h"

using qv::testing::LoopbackServer;
using qv::testing::Message;
using qv::testing::ServerClient;

namespace {

int Connect(uint16_t port) {
  int h = tvtcpc_socket();
  EXPECT_NE(tvtcpc_connect(h, "127.0.0.1", port), 0);
  return h;
}

TEST(LoopbackServer, ScriptsAnswersPerClientAndRecordsArrivals) {
  LoopbackServer server;
  server.SetConnectHandler([](ServerClient& c) { c.Send(Message{uint8_t('H'), uint8_t(c.Index())}); });
  server.SetHandler([](ServerClient& c, const Message& m) {
    Message reply = m;
    reply.push_back(uint8_t(c.Index()));
    c.Send(reply);
  });
  ASSERT_TRUE(server.Start());
  int a = Connect(server.Port());
  ASSERT_TRUE(server.WaitForClients(1));
  int b = Connect(server.Port());
  ASSERT_TRUE(server.WaitForClients(2));
  char buf[16];
  ASSERT_EQ(tvtcpc_receivetimeout(a, buf, sizeof buf, 5), 2);
  EXPECT_EQ(buf[1], 0);
  ASSERT_EQ(tvtcpc_receivetimeout(b, buf, sizeof buf, 5), 2);
  EXPECT_EQ(buf[1], 1);

  ASSERT_EQ(tvtcpc_send(b, "qq", 2), 2);
  ASSERT_EQ(tvtcpc_receivetimeout(b, buf, sizeof buf, 5), 3);
  EXPECT_EQ(buf[2], 1);
  ASSERT_EQ(tvtcpc_send(a, "p", 1), 1);
  ASSERT_EQ(tvtcpc_receivetimeout(a, buf, sizeof buf, 5), 2);
  EXPECT_EQ(buf[1], 0);

  auto all = server.AllReceived();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, 1);
  EXPECT_EQ(all[1].first, 0);
  EXPECT_EQ(server.Received(0), std::vector<Message>{Message{'p'}});
  Message found;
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
  server.PushAll(Message{7, 7, 7});
  char buf[8];
  EXPECT_EQ(tvtcpc_receivetimeout(a, buf, sizeof buf, 5), 3);
  EXPECT_EQ(tvtcpc_receivetimeout(b, buf, sizeof buf, 5), 3);
  server.Drop(0);
  EXPECT_LT(tvtcpc_receivetimeout(a, buf, sizeof buf, 5), 0);
  EXPECT_TRUE(server.WaitForClosed(0));
  EXPECT_TRUE(server.Push(1, Message{1}));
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
  server.Stop();
  char buf[8];
  EXPECT_LT(tvtcpc_receivetimeout(a, buf, sizeof buf, 5), 0);
  tvtcpc_closesocket(&a);
}

}  // namespace
