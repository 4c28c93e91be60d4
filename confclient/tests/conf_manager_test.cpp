/*
 * Exercises the receive side of CConfManager, the user list and the exported library interface.
 * Connect opens a socket without logging in and writes the own user id straight into the
 * conference info block, as a login would. Messages reach the manager either from a RecvLoop
 * thread fed by server pushes, or synchronously through Feed, which calls ProcessRecvData on the
 * test thread. PollRecv is driven under a manual clock to pin down when keep-alives are sent.
 * State is checked through the conference info offsets, the user list and the events the recording
 * sink logs.
 */
#include "confclient/conf_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "confclient/conf_protocol.h"
#include "confclient/tests/conf_test_sinks.h"
#include "foundation/byte_io.h"
#include "platform/os/clock.h"
#include "testing/fakeconf/fake_conf_server.h"
#include "testing/loaded_library.h"

using namespace qv::conf;
using qv::testing::FakeConfServer;
namespace msg = qv::testing::conf;
using msg::Named;

namespace {

class ConfManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    mgr_.SetSink(&sink_);
    mgr_.GetUserList()->SetSink(&sink_);
  }
  // Connects without a login and writes the own user id into the stored block.
  void Connect(uint16_t ownId = 100) {
    ASSERT_EQ(mgr_.CreateSocket("127.0.0.1", server_.Port()), 1);
    qv::StoreU16(mgr_.GetConferenceInfo() + kCiOwnUserId, ownId);
    ASSERT_TRUE(server_.Kit().WaitForClients(1));
  }
  // Runs the dispatch directly on the test thread, so each Feed has taken effect by the time it
  // returns.
  void Feed(const msg::Bytes& m) { mgr_.ProcessRecvData(m.data(), m.size()); }

  FakeConfServer server_;
  EventLog events_;
  RecordingSink sink_{events_};
  CConfManager mgr_;
};

TEST_F(ConfManagerTest, ReceiveLoopAppliesNotificationsOnItsOwnThread) {
  Connect(100);
  // Atomic because the loop thread writes it while the test thread reads it after the wait.
  std::atomic<uint32_t> loopThread{0};
  std::thread loop([&] {
    loopThread = qv::os::CurrentThreadId();
    mgr_.RecvLoop();
  });
  server_.Push(0, msg::NewUser({Named(7, "seven"), Named(9, "nine")}, true));
  server_.Push(0, msg::LockConf(1));
  server_.Push(0, msg::TransmitData(100, 7, 258, {'h', 'i'}));
  server_.Push(0, msg::UserType(100, 1));
  server_.Push(0, msg::ConfPrivateData(10, {1, 2, 3}));
  server_.Push(0, msg::UserPrivateData(7, 4, {5, 6}));
  server_.Push(0, msg::LeadingStatus(9, 1, 2));
  server_.Push(0, msg::UserStatus(7, 0, 44, 3));
  server_.Push(0, msg::SpeekStatus(9, 1, 5, 6));
  server_.Push(0, msg::Notify0557(8));
  server_.Push(0, msg::UserLeave(9, 2));
  // The leave is pushed last, so once its event appears the earlier messages are expected to have
  // been handled.
  ASSERT_TRUE(events_.WaitFor("remove 9 2"));

  // The event strings show how the arguments arrive. For example, UserStatus(7, 0, 44, 3) is
  // reported as "status 7 0 3 44", and SpeekStatus(9, 1, 5, 6) as "speek 9 1 6 5".
  for (const char* e : {"add 7 seven", "add 9 nine", "lock 1", "transmit 100 7 258 hi", "confdata 10 3",
                        "userdata 7 4 2", "leading 9 1 2", "status 7 0 3 44", "speek 9 1 6 5", "0557 8"}) {
    EXPECT_TRUE(events_.Has(e)) << e;
    EXPECT_EQ(events_.ThreadOf(e), loopThread.load()) << e;
  }
  const uint8_t* info = mgr_.GetConferenceInfo();
  EXPECT_EQ(info[kCiLockState], 1);
  EXPECT_EQ(info[kCiOwnUserType], 1);
  EXPECT_EQ(info[kCiNotify0557], 8);
  // ConfPrivateData(10, {1, 2, 3}) writes its bytes at offsets 10 to 12 of the private data area.
  EXPECT_EQ(info[kCiPrivateData + 10], 1);
  EXPECT_EQ(info[kCiPrivateData + 12], 3);
  uint8_t saved[8];
  EXPECT_EQ(mgr_.GetSavedTransmitData(saved, sizeof saved), 2);
  // The saved data is the two bytes "hi"; a buffer smaller than that gets 0 and nothing is copied.
  EXPECT_EQ(mgr_.GetSavedTransmitData(saved, 1), 0);
  IConfUserList* list = mgr_.GetUserList();
  EXPECT_EQ(list->GetUserCount(), 1);
  EXPECT_EQ(list->GetUserStatus(7), 3);
  // The list is locked while holding the pointer from FindUser, since the loop thread may change
  // the list.
  list->Lock();
  ST_CONF_USER* u = list->FindUser(7);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(ConfUserPrivateData(u)[4], 5);
  EXPECT_EQ(ConfUserPrivateData(u)[5], 6);
  list->Unlock();
  // The loop answers nothing itself but keeps the connection alive from its first pass.
  EXPECT_TRUE(server_.WaitForRequest(REQUEST_KEEPALIVE));

  // Stop clears the user list without remove events and without a disconnected event.
  mgr_.Stop();
  loop.join();
  EXPECT_FALSE(events_.Has("disconnected"));
  EXPECT_EQ(list->GetUserCount(), 0);
  EXPECT_FALSE(events_.Has("remove 7 0"));
  EXPECT_FALSE(mgr_.Connected());
}

TEST_F(ConfManagerTest, ServerCloseRaisesDisconnectedExactlyOnce) {
  Connect();
  std::thread loop([&] { mgr_.RecvLoop(); });
  // The server closing the client ends the loop by itself; the later Stop must not raise a second
  // disconnected event.
  server_.Drop(0);
  loop.join();
  EXPECT_EQ(events_.CountOf("disconnected"), 1);
  mgr_.Stop();
  EXPECT_EQ(events_.CountOf("disconnected"), 1);
}

TEST_F(ConfManagerTest, KickOfTheOwnUserClosesAndEndsTheLoop) {
  Connect(100);
  std::thread loop([&] { mgr_.RecvLoop(); });
  // A kick aimed at the own id 100 closes the connection and makes RecvLoop return without a Stop.
  server_.Push(0, msg::KickUser(100, 3, "bye"));
  loop.join();
  EXPECT_TRUE(events_.Has("kick 3 bye"));
  EXPECT_FALSE(mgr_.Connected());
}

TEST_F(ConfManagerTest, PollingSendsKeepAlivesByTheClockAndStopsAfterStop) {
  qv::os::ManualClock clock;
  // The manual clock replaces the manager's time source for this scope, so only Advance moves
  // time.
  qv::os::ScopedClock scope(clock);
  Connect();
  // Nothing answered yet: the first poll sends one; the server's answer arrives later.
  int r = mgr_.PollRecv();
  ASSERT_TRUE(server_.WaitForRequest(REQUEST_KEEPALIVE, 1));
  // Polls until the reply to the first keep-alive arrives; a positive result means data was
  // received.
  for (int i = 0; i < 100 && r <= 0; ++i) r = mgr_.PollRecv();
  ASSERT_GT(r, 0);  // the keep-alive answer
  clock.Advance(2000);  // answered 2 s ago: no new keep-alive
  mgr_.PollRecv();
  // Traced: the reply at t = 0 gives no send at 2 s, a send at 10.5 s, and no send 0.5 s after
  // that one. The interval is measured from both the last reply and the last send.
  clock.Advance(8500);  // 10.5 s since the answer
  mgr_.PollRecv();
  ASSERT_TRUE(server_.WaitForRequest(REQUEST_KEEPALIVE, 2));
  clock.Advance(500);  // only 0.5 s since polling sent one
  mgr_.PollRecv();
  // Gives any stray keep-alive time to reach the server before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server_.Count(REQUEST_KEEPALIVE), 2u);

  mgr_.Stop();
  // After Stop, every poll returns -1 and no disconnected event is raised.
  EXPECT_EQ(mgr_.PollRecv(), -1);
  EXPECT_EQ(mgr_.PollRecv(), -1);
  EXPECT_FALSE(events_.Has("disconnected"));
}

TEST_F(ConfManagerTest, StopFromAnotherThreadEndsAWaitingLoop) {
  Connect();
  std::thread loop([&] { mgr_.RecvLoop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Stop, called from this thread, has to end a receive that is still blocking in the loop thread.
  mgr_.Stop();  // the loop is inside a 5 s receive
  loop.join();
  EXPECT_FALSE(events_.Has("disconnected"));
}

TEST_F(ConfManagerTest, DispatchEdgeCases) {
  Connect(100);
  // User 7 is added first so the later status and leading status cases have a user to act on.
  Feed(msg::NewUser({Named(7, "seven")}, true));
  events_.Clear();
  struct Case {
    const char* name;
    msg::Bytes m;
    const char* event;  // expected event, or "" for none
  };
  // An empty event means the message must raise nothing. Out-of-range private data is still
  // reported to the sink, but the checks below show the block is not written.
  const Case cases[] = {
      {"kick of another user", msg::KickUser(7, 1, "x"), ""},
      {"status with result 5 keeps the byte", msg::UserStatus(7, 5, 1, 9), "status 7 5 9 1"},
      {"0557 with a result is ignored", msg::Notify0557(4, 1), ""},
      {"private data past the block is reported", msg::ConfPrivateData(2000, msg::Bytes(100, 0xAB)),
       "confdata 2000 100"},
      {"user private data past 32 is reported", msg::UserPrivateData(7, 30, {1, 2, 3}), "userdata 7 30 3"},
      {"equal leading status", msg::LeadingStatus(7, 0, 0), ""},
      {"equal user type", msg::UserType(7, 1), ""},
      {"leave of an unknown user", msg::UserLeave(55, 1), ""},
  };
  for (const Case& c : cases) {
    events_.Clear();
    Feed(c.m);
    auto all = events_.All();
    if (*c.event) {
      ASSERT_EQ(all.size(), 1u) << c.name;
      EXPECT_EQ(all[0], c.event) << c.name;
    } else {
      EXPECT_TRUE(all.empty()) << c.name << ": " << (all.empty() ? "" : all[0]);
    }
  }
  EXPECT_TRUE(mgr_.Connected());
  // The status case with result 5 was reported but left the stored status of user 7 at 0.
  EXPECT_EQ(mgr_.GetUserList()->GetUserStatus(7), 0);
  EXPECT_EQ(mgr_.GetConferenceInfo()[kCiNotify0557], 0);
  EXPECT_EQ(mgr_.GetConferenceInfo()[kCiPrivateData + 2000], 0);
  // Transmit data longer than the saved buffer is not kept.
  Feed(msg::TransmitData(100, 7, 258, msg::Bytes(1025, 1)));
  uint8_t buf[2048];
  EXPECT_EQ(mgr_.GetSavedTransmitData(buf, sizeof buf), 0);
  Feed(msg::TransmitData(100, 7, 258, msg::Bytes(1024, 1)));
  EXPECT_EQ(mgr_.GetSavedTransmitData(buf, sizeof buf), 1024);
}

TEST_F(ConfManagerTest, WithoutASinkMessagesAreStillApplied) {
  Connect(100);
  mgr_.SetSink(nullptr);
  mgr_.GetUserList()->SetSink(nullptr);
  Feed(msg::NewUser({Named(7, "seven")}, true));
  Feed(msg::LockConf(1));
  Feed(msg::UserType(100, 2));
  Feed(msg::UserStatus(7, 0, 0, 6));
  EXPECT_EQ(mgr_.GetUserList()->GetUserCount(), 1);
  EXPECT_EQ(mgr_.GetUserList()->GetUserStatus(7), 6);
  EXPECT_EQ(mgr_.GetConferenceInfo()[kCiLockState], 1);
  EXPECT_EQ(mgr_.GetConferenceInfo()[kCiOwnUserType], 2);
  EXPECT_TRUE(events_.All().empty());
}

TEST_F(ConfManagerTest, SendOnlyRequestsAndTheirRefusals) {
  Connect(100);
  // Sizes at or past each limit return 0 and send nothing; for example, 65518 bytes of transmit
  // data are accepted and 65519 are refused.
  EXPECT_EQ(mgr_.TransmitData(7, 1, nullptr, 65519), 0);
  std::vector<uint8_t> big(65518, 1);
  EXPECT_EQ(mgr_.TransmitData(7, 1, big.data(), 65518), 1);
  EXPECT_EQ(mgr_.SetConfPrivateData(0, 65521, big.data(), 0), 0);
  EXPECT_EQ(mgr_.SetUserPrivateData(7, 0, 65519, big.data(), 0), 0);
  // With own user type 1, LockConf and KickUser refuse with 0; with type 0, LockConf is sent.
  mgr_.GetConferenceInfo()[kCiOwnUserType] = 1;
  EXPECT_EQ(mgr_.LockConf(1), 0);
  EXPECT_EQ(mgr_.KickUser(7, 0, "x"), 0);
  mgr_.GetConferenceInfo()[kCiOwnUserType] = 0;
  EXPECT_EQ(mgr_.LockConf(1), 1);
  EXPECT_EQ(mgr_.Request0164(), 1);
  // Waiting for the last request lets the counts below include everything sent before it.
  ASSERT_TRUE(server_.WaitForRequest(REQUEST_0164));
  EXPECT_EQ(server_.Count(REQUEST_TRANSMIT_DATA), 1u);
  EXPECT_EQ(server_.Count(REQUEST_LOCK_CONF), 1u);
  EXPECT_EQ(server_.Count(REQUEST_KICK_USER), 0u);
  EXPECT_EQ(server_.Count(REQUEST_SET_CONF_PRIVATEDATA), 0u);
  // The own user's device bytes change in the list before the request goes out.
  Feed(msg::NewUser({Named(100, "me")}, true));
  // The device byte of the own user 100 is changed in the list, and the device event is raised,
  // before the request is sent.
  EXPECT_EQ(mgr_.UpdateDeviceInfo(9, 0, 0, 0, 0, 0), 1);
  EXPECT_TRUE(events_.Has("device 100 9"));
  // Without a connection nothing is sent.
  mgr_.Stop();
  EXPECT_EQ(mgr_.Request0108(), 0);
}

TEST_F(ConfManagerTest, IdLookupsFindNoListsAndAllowByOwnType) {
  // With no lists loaded, GetIdList finds nothing. IsIdAllowed allows by default but refuses once
  // the own type and kCiNotify0557 byte are both 1.
  EXPECT_EQ(mgr_.GetIdList(1, 10, nullptr), 0);
  EXPECT_EQ(mgr_.IsIdAllowed(5), 1);
  mgr_.GetConferenceInfo()[kCiOwnUserType] = 1;
  mgr_.GetConferenceInfo()[kCiNotify0557] = 1;
  EXPECT_EQ(mgr_.IsIdAllowed(5), 0);
}

TEST(ConfUserList, EdgeCases) {
  EventLog events;
  RecordingSink sink(events);
  CConfUserList list;
  list.SetSink(&sink);
  auto rec = [](uint16_t id, const char* name) { return msg::UserRecord(Named(id, name)); };
  // The users are added out of order; GetAllUsers below returns them sorted by id.
  for (uint16_t id : {40, 10, 30, 20}) list.AddUser(rec(id, "abcde").data());
  events.Clear();
  // A second add with an existing id raises no event and keeps the first name.
  list.AddUser(rec(10, "other").data());
  EXPECT_TRUE(events.All().empty());
  char name[16];
  EXPECT_EQ(list.GetUserName(10, name, sizeof name), 5);
  EXPECT_STREQ(name, "abcde");
  // The buffer must hold the name plus its terminator: 5 bytes for "abcde" give -1, 6 give 5, and
  // an unknown id gives 0.
  EXPECT_EQ(list.GetUserName(10, name, 5), -1);
  EXPECT_EQ(list.GetUserName(10, name, 6), 5);
  EXPECT_EQ(list.GetUserName(99, name, 6), 0);

  ST_CONF_USER all[4];
  // A buffer with fewer slots than users gives -1.
  EXPECT_EQ(list.GetAllUsers(all, 3), -1);
  ASSERT_EQ(list.GetAllUsers(all, 4), 4);
  EXPECT_EQ(ConfUserId(&all[0]), 10);
  EXPECT_EQ(ConfUserId(&all[3]), 40);

  // No event is expected for these values; changing them to 2, 1 raises one.
  list.SetLeadingStatus(10, 0, 1);
  EXPECT_TRUE(events.All().empty());
  list.SetLeadingStatus(10, 2, 1);
  EXPECT_TRUE(events.Has("leading 10 2 1"));

  // The removal event comes after the user left the list, outside its lock.
  struct Checker : IConfUserListSink {
    CConfUserList* list = nullptr;
    bool sawGone = false;
    void OnUserAdd(const ST_CONF_USER*) override {}
    // Looks the user up from inside the callback, which shows the user was already removed and the
    // list lock was not held.
    void OnUserRemove(uint16_t id, uint8_t) override { sawGone = list->FindUser(id) == nullptr; }
    void OnUserDeviceInfo(const ST_CONF_USER*) override {}
    void OnUserLeadingStatus(uint16_t, uint8_t, uint8_t) override {}
    void OnUserType(uint16_t, uint8_t) override {}
  } checker;
  checker.list = &list;
  list.SetSink(&checker);
  list.RemoveUser(20, 1);
  EXPECT_TRUE(checker.sawGone);
  list.Clear();
  EXPECT_EQ(list.GetUserCount(), 0);
}

TEST(QvConfDll, LoadsWithExactlyItsExportsAndReachesTheManagerTable) {
  // Loads the built shared library and reaches the manager only through its exported create and
  // destroy functions.
  qv::testing::LoadedLibrary lib(QV_CONFDLL_PATH);
  ASSERT_TRUE(lib.Loaded()) << lib.Error();
  auto create = lib.Function<IConfManager* (*)()>("TVConf_CreateConfManager");
  auto destroy = lib.Function<void (*)(IConfManager*)>("TVConf_DestroyConfManager");
  ASSERT_NE(create, nullptr);
  ASSERT_NE(destroy, nullptr);
  // Internal functions and the class's mangled methods must not be exported.
  for (const char* hidden : {"tvtcpc_socket", "LogPrint", "_ZN12CConfManager10CreateSocketEPKci"})
    EXPECT_EQ(lib.Symbol(hidden), nullptr) << hidden;
  IConfManager* m = create();
  ASSERT_NE(m, nullptr);
  IConfManagerCore* core = ConfManagerCore(m);
  EXPECT_EQ(core->IsIdAllowed(3), 1);
  EXPECT_EQ(core->GetIdList(1, 0, nullptr), 0);
  // The reserved slot returns -1.
  EXPECT_EQ(m->Reserved8(0, 0, 0, 0, 0, 0, 0, 0), -1);
  // A login and a receive loop through the loaded library, as a host runs them.
  FakeConfServer server;
  ASSERT_TRUE(server.Start());
  ST_USER_PWD pwd{};
  ASSERT_EQ(m->LoginTo("127.0.0.1", server.Port(), 0, "host", &pwd, 0), 0);
  // The fake server has no participants here, so only the own user is listed.
  EXPECT_EQ(m->GetUserList()->GetUserCount(), 1);
  std::thread loop([core] { core->RecvLoop(); });
  // The loop's first pass, once a message came, sends the first keep-alive.
  server.Push(0, msg::NewUser({Named(7, "seven")}, true));
  EXPECT_TRUE(server.WaitForRequest(REQUEST_KEEPALIVE));
  m->Stop();
  loop.join();
  EXPECT_EQ(m->GetUserList()->GetUserCount(), 0);
  EXPECT_EQ(m->PollRecv(), -1);
  destroy(m);
  // Destroy must accept a null pointer.
  destroy(nullptr);
}

}  // namespace
