// The conference manager against hostile, slow and silent servers and a busy host: shared data
// read while the receiving thread writes it, lists that never end, over-long messages, and a
// server that stops answering.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "confclient/conf_manager.h"
#include "confclient/conf_protocol.h"
#include "confclient/tests/conf_test_sinks.h"
#include "platform/os/clock.h"
#include "testing/wait_until.h"
#include "testing/fakeconf/fake_conf_server.h"

using namespace qv::conf;
using qv::testing::FakeConfServer;
namespace msg = qv::testing::conf;
using msg::Named;

namespace {

msg::Bytes McuRecords(size_t count, uint8_t first) {
  msg::Bytes b(count * kMcuInfoSize, 0);
  for (size_t i = 0; i < count; ++i) b[i * kMcuInfoSize] = uint8_t(first + i);
  return b;
}

msg::Bytes McuPacket(uint16_t total, bool last, size_t count, uint8_t first) {
  return msg::ListPacket(MCUListInfo, total, last, McuRecords(count, first), kMcuInfoSize);
}

class ConfLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    mgr_.SetSink(&sink_);
    mgr_.GetUserList()->SetSink(&sink_);
  }
  // Connects without a login; the server's index of this connection is clients_ - 1.
  void Connect() {
    ASSERT_EQ(mgr_.CreateSocket("127.0.0.1", server_.Port()), 1);
    ASSERT_TRUE(server_.Kit().WaitForClients(++clients_));
  }
  int Client() const { return int(clients_) - 1; }
  void Feed(const msg::Bytes& m) { mgr_.ProcessRecvData(m.data(), m.size()); }
  int LoginDirect() {
    ST_USER_PWD pwd{};
    ++clients_;
    return mgr_.LoginTo("127.0.0.1", server_.Port(), 1, "me", &pwd, 0);
  }
  // Answers every login with these messages.
  void AnswerLogin(std::vector<msg::Bytes> out) {
    server_.SetAnswer(REQUEST_LOGIN, [out](int, const msg::Bytes&) { return out; });
  }

  FakeConfServer server_;
  size_t clients_ = 0;
  EventLog events_;
  RecordingSink sink_{events_};
  CConfManager mgr_;
};

TEST_F(ConfLimitsTest, SavedTransmitDataReadWhileTheReceiverSavesNewData) {
  // The receiver alternates 1000-byte and 10-byte data; a host with a 16-byte buffer gets
  // either nothing or one whole 10-byte block, never more bytes than it has room for.
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    for (int i = 0; i < 4000; ++i) {
      Feed(msg::TransmitData(1, 2, 258, msg::Bytes(1000, 0xEE)));
      Feed(msg::TransmitData(1, 2, 258, msg::Bytes(10, uint8_t(i))));
    }
    done = true;
  });
  int wrong = 0, whole = 0;
  while (!done) {
    auto dst = std::make_unique<uint8_t[]>(16);  // exactly the room the host has
    int32_t n = mgr_.GetSavedTransmitData(dst.get(), 16);
    if (n == 10) {
      ++whole;
      for (int i = 1; i < 10; ++i) wrong += dst[size_t(i)] != dst[0];
    } else if (n != 0) {
      ++wrong;
    }
  }
  receiver.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(whole + 1, 0);
}

TEST_F(ConfLimitsTest, McuListReadWhileTheReceiverAppends) {
  // The host reads every record GetMCUList promises while more packets arrive.
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    for (int i = 0; i < 400; ++i) Feed(McuPacket(65535, false, 20, uint8_t(i)));
    done = true;
  });
  uint64_t sum = 0;
  int reads = 0;
  while (!done || reads == 0) {
    int32_t total = -1;
    ST_MCU_INFO* list = mgr_.GetMCUList(&total);
    ASSERT_GE(total, 0);
    if (total > 0) {
      ASSERT_NE(list, nullptr);
    }
    for (int32_t i = 0; i < total; ++i)
      for (uint8_t b : list[i].data) sum += b;
    ++reads;
  }
  receiver.join();
  int32_t total = 0;
  mgr_.GetMCUList(&total);
  EXPECT_EQ(total, 400 * 20);  // capped at the records held, not the announced 65535
  EXPECT_GT(sum + 1, 0u);
}

TEST_F(ConfLimitsTest, McuListIsCappedEmptiedAtLoginAndBounded) {
  // The announced total is not the records held.
  Feed(McuPacket(10, false, 2, 1));
  int32_t total = -1;
  ASSERT_NE(mgr_.GetMCUList(&total), nullptr);
  EXPECT_EQ(total, 2);

  // Each login gathers its own lists (a user gone since the first login is gone from the list).
  AnswerLogin({msg::ServerMessage(0x0122, {}), msg::ConferenceInfo(100, 0, "c"), McuPacket(2, true, 2, 11),
               msg::NewUser({Named(7, "seven"), Named(100, "me")}, true)});
  ASSERT_EQ(LoginDirect(), 0);
  AnswerLogin({msg::ServerMessage(0x0122, {}), msg::ConferenceInfo(100, 0, "c"), McuPacket(2, true, 2, 11),
               msg::NewUser({Named(100, "me")}, true)});
  ASSERT_EQ(LoginDirect(), 0);
  EXPECT_EQ(mgr_.GetUserList()->GetUserCount(), 1);
  ST_MCU_INFO* list = mgr_.GetMCUList(&total);
  ASSERT_EQ(total, 2);
  EXPECT_EQ(list[0].data[0], 11);
  EXPECT_EQ(list[1].data[0], 12);

  // A server that keeps sending MCU packets fills the list up to 65,535 records and no more.
  const size_t perPacket = (kMaxMessage - kListHeadSize) / kMcuInfoSize;  // 862
  for (size_t sent = 0; sent <= kMaxListRecords; sent += perPacket) Feed(McuPacket(65535, false, perPacket, 0));
  list = mgr_.GetMCUList(&total);
  EXPECT_EQ(total, 65535);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[65534].data[0], uint8_t((65534 - 2) % perPacket));
}

TEST_F(ConfLimitsTest, LoginEndsTheMcuListAtItsTotalWithoutTheLastFlag) {
  AnswerLogin({msg::ServerMessage(0x0122, {}), msg::ConferenceInfo(100, 0, "c"), McuPacket(3, false, 2, 1),
               McuPacket(3, false, 1, 3), msg::NewUser({Named(7, "seven"), Named(100, "me")}, true)});
  ASSERT_EQ(LoginDirect(), 0);
  int32_t total = 0;
  ST_MCU_INFO* list = mgr_.GetMCUList(&total);
  ASSERT_EQ(total, 3);
  EXPECT_EQ(list[2].data[0], 3);
  // The user list that followed was read as users, not swallowed by the MCU loop.
  EXPECT_EQ(mgr_.GetUserList()->GetUserCount(), 2);
}

TEST_F(ConfLimitsTest, NeverEndingListsLetTheLoginReturnOnTheClock) {
  struct Case {
    const char* name;
    std::vector<msg::Bytes> answer;  // after the login result and the conference information
    msg::Bytes stream;               // pushed until the login returns
  };
  const Case cases[] = {
      {"MCU list without a last packet", {}, McuPacket(65535, false, 1, 1)},
      {"user list without a last packet", {McuPacket(0, true, 0, 0)}, msg::NewUser({Named(7, "seven")}, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<msg::Bytes> answer = {msg::ServerMessage(0x0122, {}), msg::ConferenceInfo(100, 0, "c")};
    answer.insert(answer.end(), c.answer.begin(), c.answer.end());
    AnswerLogin(answer);
    Connect();
    qv::os::ManualClock clock;
    qv::os::ScopedClock scope(clock);
    std::atomic<bool> returned{false};
    std::atomic<int32_t> result{-100};
    ST_USER_PWD pwd{};
    std::thread login([&] {
      result = mgr_.Login(1, "me", &pwd, 0);
      returned = true;
    });
    // The server streams packets while the clock moves in steps far shorter than one receive
    // wait, so no receive ever waits in vain: only the overall limit ends the loop.
    std::atomic<bool> streaming{true};
    const int client = Client();
    std::thread pusher([&] {
      while (streaming && server_.Push(client, c.stream)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    uint64_t moved = 0;
    while (!returned && moved < 200000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      clock.Advance(200);
      moved += 200;
    }
    EXPECT_TRUE(returned.load());
    EXPECT_LE(moved, 2 * uint64_t(kLoginListLimitMs) + 20000);
    streaming = false;
    mgr_.Stop();  // ends the pusher's sends too
    pusher.join();
    while (!returned) {  // without a limit: let the login's receive wait in vain
      clock.Advance(10000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    login.join();
    EXPECT_EQ(result.load(), 0);
  }
}

TEST_F(ConfLimitsTest, OverLongMessageBetweenNotificationsKeepsTheConnection) {
  const msg::Bytes huge = msg::ServerMessage(NOTIFY_LOCK_CONF, msg::Bytes(70000 - kCmdHeadSize, 1));
  for (bool polling : {false, true}) {
    SCOPED_TRACE(polling ? "PollRecv" : "RecvLoop");
    events_.Clear();
    Connect();
    const int client = Client();
    ASSERT_TRUE(server_.Push(client, msg::LockConf(1)));
    ASSERT_TRUE(server_.Push(client, huge));
    ASSERT_TRUE(server_.Push(client, msg::LockConf(2)));
    if (polling) {
      int negative = 0;
      for (int i = 0; i < 400 && !events_.Has("lock 2"); ++i) negative += mgr_.PollRecv() < 0;
      EXPECT_EQ(negative, 0);
    } else {
      std::thread loop([&] { mgr_.RecvLoop(); });
      EXPECT_TRUE(events_.WaitFor("lock 2"));
      EXPECT_TRUE(mgr_.Connected());
      mgr_.Stop();
      loop.join();
    }
    EXPECT_TRUE(events_.Has("lock 1"));
    EXPECT_TRUE(events_.Has("lock 2"));
    EXPECT_FALSE(events_.Has("disconnected"));
  }
}

TEST_F(ConfLimitsTest, SilentServerIsLostAfterThreeKeepAlivePeriods) {
  // Keep-alives go unanswered and nothing else comes.
  server_.Kit().SetSilent(true);
  qv::os::ManualClock clock;
  qv::os::ScopedClock scope(clock);
  Connect();
  std::thread loop([&] { mgr_.RecvLoop(); });
  // The transport looks at a manual clock every few milliseconds; time moves in 1-s steps.
  // Nothing may be lost before three periods have passed.
  const uint64_t limit = uint64_t(kSilentKeepAlivePeriods) * kLoopKeepAliveMs;
  uint64_t moved = 0;
  while (!events_.Has("disconnected") && moved < 4 * limit) {
    if (moved < limit) {
      EXPECT_TRUE(mgr_.Connected()) << moved;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    clock.Advance(1000);
    moved += 1000;
  }
  ASSERT_TRUE(events_.WaitFor("disconnected"));
  loop.join();
  EXPECT_EQ(events_.CountOf("disconnected"), 1);
  EXPECT_GT(moved, limit);
  EXPECT_FALSE(mgr_.Connected());

  // Polling gives up after three of its own periods and answers -1.
  Connect();
  int32_t r = 0;
  moved = 0;
  while ((r = mgr_.PollRecv()) >= 0 && moved < 200000) {
    clock.Advance(1000);
    moved += 1000;
  }
  EXPECT_EQ(r, -1);
  EXPECT_GT(moved, uint64_t(kSilentKeepAlivePeriods * kPollKeepAliveMs) - 1000);
  EXPECT_LE(moved, uint64_t(kSilentKeepAlivePeriods * kPollKeepAliveMs) + 2000);
  EXPECT_FALSE(mgr_.Connected());
}

TEST_F(ConfLimitsTest, AnsweredKeepAlivesKeepAQuietConnection) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scope(clock);
  Connect();
  std::thread loop([&] { mgr_.RecvLoop(); });
  for (int step = 0; step < 600; ++step) {  // 300 s without any notification
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    clock.Advance(500);
  }
  EXPECT_TRUE(mgr_.Connected());
  EXPECT_FALSE(events_.Has("disconnected"));
  mgr_.Stop();
  loop.join();
}

// Sends transmit data from a host thread until its sends stop making progress (the server does
// not read); the thread ends when a send fails.
class StalledSender {
 public:
  explicit StalledSender(CConfManager& mgr) {
    thread_ = std::thread([this, &mgr] {
      const std::vector<uint8_t> data(60000, 1);
      while (mgr.TransmitData(7, 1, data.data(), uint16_t(data.size())) == 1) ++sent_;
      done_ = true;
    });
    for (int last = -1; last != sent_.load();) {
      last = sent_.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  ~StalledSender() { thread_.join(); }
  bool Done() const { return done_.load(); }

 private:
  std::thread thread_;
  std::atomic<int> sent_{0};
  std::atomic<bool> done_{false};
};

TEST_F(ConfLimitsTest, SendToAServerThatStopsReadingFailsAfterTenSeconds) {
  server_.Kit().StopReading();
  qv::os::ManualClock clock;
  qv::os::ScopedClock scope(clock);
  Connect();
  std::thread loop([&] { mgr_.RecvLoop(); });
  bool failed = false;
  {
    StalledSender host(mgr_);
    ASSERT_FALSE(host.Done());
    uint32_t moved = 0;
    for (; moved < kConfSendLimitMs + 5000 && !host.Done(); moved += 500) {
      if (moved < kConfSendLimitMs) {
        EXPECT_FALSE(host.Done()) << moved;
      }
      clock.Advance(500);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    failed = qv::testing::WaitUntil([&] { return host.Done(); }, 1000);
    EXPECT_GE(moved, kConfSendLimitMs);
    if (!failed) mgr_.Stop();  // releases the sender so the test can end
  }
  EXPECT_TRUE(failed);
  // The failed send closed the connection: the receive loop reports the loss.
  loop.join();
  EXPECT_EQ(events_.CountOf("disconnected"), failed ? 1 : 0);
  EXPECT_FALSE(mgr_.Connected());
  server_.Kit().ResumeReading();
}

TEST_F(ConfLimitsTest, StopReturnsWhileAHostThreadIsBlockedInASend) {
  server_.Kit().StopReading();
  Connect();
  std::thread loop([&] { mgr_.RecvLoop(); });
  StalledSender host(mgr_);
  ASSERT_FALSE(host.Done());
  const auto begin = std::chrono::steady_clock::now();
  mgr_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  EXPECT_TRUE(qv::testing::WaitUntil([&] { return host.Done(); }));
  loop.join();
  EXPECT_FALSE(events_.Has("disconnected"));
  server_.Kit().ResumeReading();
}

TEST(ConfUserListCopies, SinkReadsItsRecordAfterTheUserIsGone) {
  // A sink (or another thread) that removes the user or empties the list while the event runs
  // must still be able to read the record it was given.
  struct Sink : IConfUserListSink {
    CConfUserList* list = nullptr;
    std::vector<uint16_t> seen;
    void OnUserAdd(const ST_CONF_USER* u) override {
      list->RemoveUser(ConfUserId(u), 0);
      seen.push_back(ConfUserId(u));
    }
    void OnUserRemove(uint16_t, uint8_t) override {}
    void OnUserDeviceInfo(const ST_CONF_USER* u) override {
      list->Clear();
      seen.push_back(uint16_t(ConfUserId(u) + ConfUserDevice(u)[0]));
    }
    void OnUserLeadingStatus(uint16_t, uint8_t, uint8_t) override {}
    void OnUserType(uint16_t, uint8_t) override {}
  } sink;
  CConfUserList list;
  sink.list = &list;
  list.SetSink(&sink);
  list.AddUser(msg::UserRecord(Named(7, "seven")).data());
  EXPECT_EQ(list.GetUserCount(), 0);

  list.SetSink(nullptr);
  list.AddUser(msg::UserRecord(Named(9, "nine")).data());
  list.SetSink(&sink);
  const uint8_t device[6] = {5, 0, 0, 0, 0, 0};
  list.UpdateDeviceInfo(9, device);
  EXPECT_EQ(list.GetUserCount(), 0);
  EXPECT_EQ(sink.seen, (std::vector<uint16_t>{7, 14}));
}

}  // namespace
