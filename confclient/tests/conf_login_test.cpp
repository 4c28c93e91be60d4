/*
 * Exercises the login and request paths of CConfManager against a FakeConfServer. Each request is
 * answered with scripted messages, and the test checks the manager's return codes, stored blocks
 * and sink events. The fixture seeds the server with three participants sent two per packet and an
 * MCU list, then points both the manager and its user list at one recording sink. Most tests log
 * in first, then swap in answers per request id with Answer or SetAnswer before calling the
 * manager. Failing cases can close the connection, so later steps check Connected or log in again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "confclient/conf_manager.h"
#include "confclient/conf_protocol.h"
#include "confclient/tests/conf_test_sinks.h"
#include "foundation/byte_io.h"
#include "platform/os/debug_output.h"
#include "testing/fakeconf/fake_conf_server.h"
#include "testing/serverkit/loopback_server.h"

using namespace qv::conf;
using qv::testing::ClosedPort;
using qv::testing::FakeConfServer;
namespace msg = qv::testing::conf;
using msg::Named;

namespace {

// The struct is value-initialised and at most sizeof data - 1 bytes are copied, so the last byte
// stays zero and long text is cut rather than left unterminated.
ST_USER_PWD Pwd(const char* text) {
  ST_USER_PWD p{};
  std::strncpy(reinterpret_cast<char*>(p.data), text, sizeof p.data - 1);
  return p;
}

// Builds count zeroed records of size bytes each and marks only the first byte of record i with
// first + i. For example, Records(2, R, 3) gives first bytes 3 and 4, so a list assembled from
// several packets can be checked for order.
msg::Bytes Records(size_t count, size_t size, uint8_t first) {
  msg::Bytes b(count * size, 0);
  for (size_t i = 0; i < count; ++i) b[i * size] = uint8_t(first + i);
  return b;
}

class ConfLoginTest : public ::testing::Test {
 protected:
  // With three participants and two users per packet, the user list reaches the client as a packet
  // of two followed by a packet of one. The ASSERT ends the test early if the fake server cannot
  // start.
  void SetUp() override {
    server_.AddParticipant(Named(7, "seven"));
    server_.AddParticipant(Named(8, "eight"));
    server_.AddParticipant(Named(9, "nine"));
    server_.SetUsersPerPacket(2);
    server_.SetMcuRecords(3, 2);
    ASSERT_TRUE(server_.Start());
    mgr_.SetSink(&sink_);
    mgr_.GetUserList()->SetSink(&sink_);
  }
  // Connects and logs in with one call and returns the manager's result code: 0 on success,
  // otherwise the codes checked in RefusedLogins.
  int LoginDirect() { return mgr_.LoginTo("127.0.0.1", server_.Port(), 1, "me", &pwd_, 0); }
  // Answers the next request of this id with these messages.
  void Answer(uint16_t id, std::vector<msg::Bytes> out) {
    // The vector is captured by value, so the answer outlives this call; the client index and the
    // request bytes are ignored.
    server_.SetAnswer(id, [out](int, const msg::Bytes&) { return out; });
  }

  FakeConfServer server_;
  EventLog events_;
  RecordingSink sink_{events_};
  // Members are destroyed in reverse order, so mgr_ goes first, before the sink and log it points
  // to; sink_ must follow events_ because it binds a reference to it.
  ST_USER_PWD pwd_ = Pwd("hunter2");
  CConfManager mgr_;
};

TEST_F(ConfLoginTest, FastestLoginOverThreeCandidatesEndsOnTheLiveOne) {
  ST_CONF_EXTRA_INFO extra{};
  // Fields placed at offset 82 of the extra block are expected back in the conference info at
  // offset 79. For example, 82 + 16 maps to 95, 82 + 18 to 97 and 82 + 44 to 123. The number
  // stored at 82 + 44 + 18 comes back as decimal text at kCiSlot3Decimal.
  std::memcpy(extra.data + 82, "10.1.1.1", 9);
  qv::StoreU16(extra.data + 82 + 16, 5001);
  qv::StoreU32(extra.data + 82 + 18, 77);
  std::memcpy(extra.data + 82 + 44, "10.3.3.3", 9);
  qv::StoreU32(extra.data + 82 + 44 + 18, 123456);
  mgr_.SetExtraInfo(&extra);

  ST_SERVER_ADDR servers[3];
  SetServerAddr(&servers[0], "127.0.0.1", ClosedPort());
  SetServerAddr(&servers[1], "127.0.0.1", ClosedPort());
  SetServerAddr(&servers[2], "127.0.0.1", server_.Port());
  // The add events are later checked against this id, which shows that the initial user list is
  // applied on the calling thread during login.
  uint32_t caller = qv::os::CurrentThreadId();
  // The first two candidates refuse, so the login has to end on the third, live one.
  ASSERT_EQ(mgr_.LoginFastest(servers, 3, 1, "me", &pwd_, 0), 0);
  EXPECT_TRUE(mgr_.Connected());

  const uint8_t* info = mgr_.GetConferenceInfo();
  EXPECT_EQ(qv::LoadU16(info + kCiOwnUserId), FakeConfServer::OwnId(0));
  EXPECT_STREQ(reinterpret_cast<const char*>(info + 79), "10.1.1.1");
  EXPECT_EQ(qv::LoadU16(info + 95), 5001);
  EXPECT_EQ(qv::LoadU32(info + 97), 77u);
  EXPECT_STREQ(reinterpret_cast<const char*>(info + 123), "10.3.3.3");
  EXPECT_STREQ(reinterpret_cast<const char*>(info + kCiSlot3Decimal), "123456");
  int32_t total = 0;
  ST_MCU_INFO* mcu = mgr_.GetMCUList(&total);
  ASSERT_NE(mcu, nullptr);
  EXPECT_EQ(total, 3);
  EXPECT_EQ(mcu[2].data[0], 3);
  // The three seeded participants plus the own user, 100 "me", make four.
  EXPECT_EQ(mgr_.GetUserList()->GetUserCount(), 4);
  for (const char* e : {"add 7 seven", "add 8 eight", "add 9 nine", "add 100 me"}) {
    EXPECT_TRUE(events_.Has(e)) << e;
    EXPECT_EQ(events_.ThreadOf(e), caller) << e;
  }

  // Then the receive loop runs on the same connection.
  std::thread loop([&] { mgr_.RecvLoop(); });
  // The two refused candidates never reached this server, so the login's connection is its client
  // 0.
  server_.Push(0, msg::UserLeave(8, 1));
  EXPECT_TRUE(events_.WaitFor("remove 8 1"));
  // Stop is what makes RecvLoop return; without it the join would block.
  mgr_.Stop();
  loop.join();
}

TEST_F(ConfLoginTest, LoginLineKeepsItsShapeWithoutThePassword) {
  std::vector<std::string> lines;
  std::mutex mu;
  // Every debug line is captured, and the lock guards the vector in case the hook is called from
  // more than one thread.
  qv::os::SetDebugOutputHook([&](const std::string& s) {
    std::lock_guard<std::mutex> l(mu);
    lines.push_back(s);
  });
  ASSERT_EQ(mgr_.CreateSocket("127.0.0.1", server_.Port()), 1);
  ASSERT_EQ(mgr_.Login(1, "me", &pwd_, 0), 0);
  // The hook is removed before the captured locals are read or go out of scope, because it holds
  // them by reference.
  qv::os::SetDebugOutputHook(nullptr);
  bool found = false;
  for (auto& l : lines) {
    EXPECT_EQ(l.find("hunter2"), std::string::npos) << l;
    // The login line is expected to keep its layout of host, port and name, with the password
    // shown as six stars and the next field as four.
    if (l.find("127.0.0.1 " + std::to_string(server_.Port()) + " me ****** ****") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(ConfLoginTest, RefusedLogins) {
  // A kick result is expected to map to return code 4096, with the remaining kick time kept and
  // readable.
  server_.SetLoginResult(kLoginKicked, 300);
  EXPECT_EQ(LoginDirect(), 4096);
  EXPECT_FALSE(mgr_.Connected());
  EXPECT_EQ(mgr_.GetKickLeftTime(), 300);

  // Any other nonzero server result is returned unchanged, and no users are added.
  server_.SetLoginResult(7);
  EXPECT_EQ(LoginDirect(), 7);
  EXPECT_FALSE(mgr_.Connected());
  EXPECT_EQ(mgr_.GetUserList()->GetUserCount(), 0);

  // A 9-byte reply is too short to parse and gives -2.
  Answer(REQUEST_LOGIN, {msg::Bytes(9, 0)});
  EXPECT_EQ(LoginDirect(), -2);
  EXPECT_FALSE(mgr_.Connected());

  // A refused connection gives -1 before any login is sent.
  EXPECT_EQ(mgr_.LoginTo("127.0.0.1", ClosedPort(), 1, "me", &pwd_, 0), -1);
}

TEST_F(ConfLoginTest, NotificationDuringLoginIsDroppedAndLoginGoesOn) {
  // The reply opens with an unrelated server message before the conference info. The test expects
  // the login to succeed anyway with one user, log the NEW_USER id error, and leave the own user
  // type at 0 despite the UserType message.
  Answer(REQUEST_LOGIN, {msg::ServerMessage(0x122, {}), msg::ConferenceInfo(100, 0, "c"),
                         msg::ListPacket(MCUListInfo, 1, true, Records(1, kMcuInfoSize, 1), kMcuInfoSize),
                         msg::UserType(100, 3), msg::NewUser({Named(7, "seven")}, true)});
  std::vector<std::string> lines;
  qv::os::SetDebugOutputHook([&](const std::string& s) { lines.push_back(s); });
  EXPECT_EQ(LoginDirect(), 0);
  qv::os::SetDebugOutputHook(nullptr);
  EXPECT_EQ(mgr_.GetUserList()->GetUserCount(), 1);
  bool logged = false;
  for (auto& l : lines) logged |= l.find("recv NEW_USER CmdID Error!") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(mgr_.GetConferenceInfo()[kCiOwnUserType], 0);
}

TEST_F(ConfLoginTest, RoomLists) {
  ASSERT_EQ(LoginDirect(), 0);
  struct Case {
    const char* name;
    std::vector<msg::Bytes> answer;
    int32_t result;
    int32_t total;
    bool extended;
  };
  // Each case lists the expected return code and total. -6 marks packets whose counts or lengths
  // disagree, -5 a connection lost before the last packet, -4 a reply with another id and -2 a
  // short reply, while a server result is passed through. A total of -1 means the output was not
  // written.
  const size_t R = kRoomInfoSize;
  const Case cases[] = {
      {"five in packets of 2, 2 and 1",
       {msg::ListPacket(RESPONSE_GET_CONF_LIST, 5, false, Records(2, R, 1), R),
        msg::ListPacket(RESPONSE_GET_CONF_LIST, 5, false, Records(2, R, 3), R),
        msg::ListPacket(RESPONSE_GET_CONF_LIST, 5, true, Records(1, R, 5), R)},
       0, 5, false},
      {"extended form",
       {msg::ListPacket(RESPONSE_GET_CONF_LIST_EX, 2, true, Records(2, kRoomInfoExSize, 1), kRoomInfoExSize)},
       0, 2, true},
      {"total 0 is an empty list", {msg::ListPacket(RESPONSE_GET_CONF_LIST, 0, true, {}, R)}, 0, 0, false},
      {"middle packet of 2 records but 16 + 150 bytes",
       {msg::ListPacket(RESPONSE_GET_CONF_LIST, 5, false, Records(2, R, 1), R),
        [&] {
          msg::Bytes m = msg::ListPacket(RESPONSE_GET_CONF_LIST, 5, false, Records(2, R, 3), R);
          // One byte inserted inside the second packet makes its length disagree with its two
          // records.
          m.insert(m.begin() + 15, 0);
          return m;
        }()},
       -6, -1, false},
      {"first packet claims more than its total",
       {msg::ListPacket(RESPONSE_GET_CONF_LIST, 1, true, Records(2, R, 1), R)}, -6, -1, false},
      {"first packet of the wrong length",
       {[&] {
         msg::Bytes m = msg::ListPacket(RESPONSE_GET_CONF_LIST, 2, true, Records(2, R, 1), R);
         // With the last byte removed, the packet is no longer a header plus whole records.
         m.pop_back();
         return m;
       }()},
       -6, -1, false},
      {"later packets beyond the total",
       {msg::ListPacket(RESPONSE_GET_CONF_LIST, 3, false, Records(2, R, 1), R),
        msg::ListPacket(RESPONSE_GET_CONF_LIST, 3, true, Records(2, R, 3), R)},
       -6, -1, false},
      {"missing second packet", {msg::ListPacket(RESPONSE_GET_CONF_LIST, 3, false, Records(2, R, 1), R)}, -5, -1,
       false},
      {"server result", {msg::ListPacket(RESPONSE_GET_CONF_LIST, 0, true, {}, R, 9)}, 9, -1, false},
      {"other id", {msg::ListPacket(0x399, 0, true, {}, R)}, -4, -1, false},
      {"short answer", {msg::Bytes(14, 0)}, -2, -1, false},
  };
  for (const Case& c : cases) {
    // Some failing cases close the connection, so the manager logs in again before the next case.
    if (!mgr_.Connected()) {
      ASSERT_EQ(LoginDirect(), 0) << c.name;
    }
    if (c.result == -5) {
      // The server sends the first packet and then closes: the second packet never comes.
      auto first = c.answer[0];
      // Pushes the first of several packets and then closes the client, so the manager waits for a
      // second packet that never arrives.
      server_.SetAnswer(REQUEST_GET_CONF_LIST, [this, first](int client, const msg::Bytes&) {
        server_.Push(client, first);
        server_.Drop(client);
        return std::vector<msg::Bytes>{};
      });
    } else {
      Answer(REQUEST_GET_CONF_LIST, c.answer);
    }
    // The outputs start as the non-null value 1, so the test can tell whether a failing call reset
    // them to nullptr.
    ST_CONF_ROOM_INFO_EX* ex = reinterpret_cast<ST_CONF_ROOM_INFO_EX*>(1);
    ST_CONF_ROOM_INFO* plain = reinterpret_cast<ST_CONF_ROOM_INFO*>(1);
    int32_t total = -1;
    EXPECT_EQ(mgr_.GetConfList("h", 1, "n", "p", 0, &ex, &total, &plain), c.result) << c.name;
    EXPECT_EQ(total, c.total) << c.name;
    if (c.result == 0 && c.extended) {
      ASSERT_NE(ex, nullptr);
      EXPECT_EQ(ex[1].data[0], 2) << c.name;
    } else if (c.result == 0) {
      ASSERT_NE(plain, nullptr) << c.name;
      // Packets of 2, 2 and 1 records with first bytes 1..5 must come out as one array in order.
      for (int i = 0; i < c.total; ++i) EXPECT_EQ(plain[i].data[0], i + 1) << c.name;
    } else if (c.result == -6 || c.result == -5) {
      EXPECT_EQ(plain, nullptr) << c.name;
    }
  }
  // Frees the last list handed out by GetConfList.
  mgr_.ReleaseConfList();
}

TEST_F(ConfLoginTest, VersionRequests) {
  // Builds a version reply: three u32 values 11, 12 and 13, zeros up to the count byte, a zero
  // byte, then count items of kVersionItemWire bytes, each starting with its index from 1. cut
  // removes bytes from the end, so versionAnswer(3, 1) leaves the last item one byte short.
  auto versionAnswer = [](uint8_t count, size_t cut = 0) {
    qv::ByteWriter w;
    w.U32(11).U32(12).U32(13).Zeros(278 - 22).U8(count).U8(0);
    for (int i = 0; i < count; ++i) w.U8(uint8_t(i + 1)).Zeros(kVersionItemWire - 1);
    msg::Bytes body = w.Take();
    body.resize(body.size() - cut);
    return msg::ServerMessage(0x103, body);
  };
  uint32_t values[3] = {};
  ST_VERSION_ITEM* items = nullptr;
  Answer(REQUEST_VERSION, {versionAnswer(3)});
  ASSERT_EQ(mgr_.RequestVersion(1, 2, 3, 4, "127.0.0.1", server_.Port(), "v", values, 0, &items), 3);
  EXPECT_EQ(values[0], 11u);
  EXPECT_EQ(values[2], 13u);
  ASSERT_NE(items, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].data[0], i + 1);
    // The items are expected to carry the first and fourth request arguments, 1 and 4, at offsets
    // 90 and 102.
    EXPECT_EQ(qv::LoadU32(items[i].data + 90), 1u);
    EXPECT_EQ(qv::LoadU32(items[i].data + 102), 4u);
  }
  mgr_.ReleaseVersionItems();

  // An answer shorter than its count promises is refused, like one of 22 bytes.
  for (const msg::Bytes& bad : {msg::Bytes(22, 0), versionAnswer(3, 1)}) {
    msg::Bytes m = bad;
    // The 22-byte placeholder is replaced by a server message with a 12-byte body. Both it and the
    // truncated reply must give -3 and close the connection.
    if (m.size() == 22) m = msg::ServerMessage(0x103, msg::Bytes(12, 0));
    Answer(REQUEST_VERSION, {m});
    EXPECT_EQ(mgr_.RequestVersion(1, 2, 3, 4, "127.0.0.1", server_.Port(), "v", values, 0, &items), -3);
    EXPECT_FALSE(mgr_.Connected());
  }

  ST_SERVER_ADDR servers[2];
  SetServerAddr(&servers[0], "127.0.0.1", ClosedPort());
  SetServerAddr(&servers[1], "127.0.0.1", server_.Port());
  Answer(REQUEST_VERSION, {versionAnswer(2)});
  int32_t index = -1;
  // index reports which candidate answered; here it is the second, because the first refuses.
  EXPECT_EQ(mgr_.RequestVersionFastest(1, 2, 3, 4, servers, 2, "v", values, &index, &items), 2);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(qv::LoadU32(items[0].data + 90), 0u);  // not overwritten by the fastest form

  ST_VERSION_ITEM a{}, b{};
  ST_VERSION_ITEM* slots[2] = {&a, &b};
  Answer(REQUEST_VERSION, {versionAnswer(2)});
  // The Ex form writes into caller-owned items through the slot pointers instead of returning an
  // array.
  EXPECT_EQ(mgr_.RequestVersionFastestEx(1, 2, 3, 4, servers, 2, "v", values, slots), 2);
  EXPECT_EQ(b.data[0], 2);
  // With zero candidates the call returns -1 and sets index to 0.
  EXPECT_EQ(mgr_.RequestVersionFastest(1, 2, 3, 4, servers, 0, "v", values, &index, &items), -1);
  EXPECT_EQ(index, 0);
}

TEST_F(ConfLoginTest, ServerListsAndCloseConference) {
  ASSERT_EQ(LoginDirect(), 0);
  ST_SERVER_INFO* list = nullptr;
  int32_t n = 0;
  // The fake's default answer gives two servers, the second with the host text 127.0.0.2.
  ASSERT_EQ(mgr_.GetServerList("127.0.0.1", &list, &n, 0, "a", "b", 0), 0);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(list[1].data), "127.0.0.2");
  mgr_.ReleaseServerList();

  Answer(REQUEST_GET_SERVERLIST, {msg::ServerMessage(0x315, {0})});
  // A reply with another id gives -4 without closing the connection.
  EXPECT_EQ(mgr_.GetServerList("127.0.0.1", &list, &n, 0, "a", "b", 0), -4);
  EXPECT_TRUE(mgr_.Connected());
  Answer(REQUEST_GET_SERVERLIST, {msg::ServerMessage(RESPONSE_GET_SERVERLIST, {2, 0, 0})});
  // A body claiming two entries but carrying no entry data gives -6.
  EXPECT_EQ(mgr_.GetServerList("127.0.0.1", &list, &n, 0, "a", "b", 0), -6);

  struct Case {
    msg::Bytes answer;
    int32_t result;
    bool connected;
  };
  // A proper reply returns 1 and keeps the connection, another id gives -4, and a server result of
  // 12 is passed through and closes the connection.
  const Case closes[] = {
      {msg::ServerMessage(RESPONSE_CLOSE_CONFERENCE, {}), 1, true},
      {msg::ServerMessage(0x381, {}), -4, true},
      {msg::ServerMessage(RESPONSE_CLOSE_CONFERENCE, {}, 12), 12, false},
  };
  for (const Case& c : closes) {
    Answer(REQUEST_CLOSE_CONFERENCE, {c.answer});
    EXPECT_EQ(mgr_.CloseConference("room", &pwd_), c.result);
    EXPECT_EQ(mgr_.Connected(), c.connected);
  }
  EXPECT_EQ(mgr_.CloseConference("room", &pwd_), -2);  // no connection any more

  ST_SERVER_ADDR servers[3];
  SetServerAddr(&servers[0], "127.0.0.1", ClosedPort());
  SetServerAddr(&servers[1], "127.0.0.1", server_.Port());
  SetServerAddr(&servers[2], "127.0.0.1", ClosedPort());
  server_.SetAnswer(REQUEST_GET_SERVERLIST, nullptr);
  int32_t index = -1;
  // The EXPECT inside the answer runs on the server's side while the request is handled.
  server_.SetAnswer(REQUEST_GET_SERVERLIST, [](int, const msg::Bytes& req) {
    // The winner's host text fills the request's first field.
    EXPECT_STREQ(reinterpret_cast<const char*>(req.data() + 10), "127.0.0.1");
    return std::vector<msg::Bytes>{msg::ServerMessage(RESPONSE_GET_SERVERLIST, {0})};
  });
  EXPECT_EQ(mgr_.GetServerListFastest(servers, 3, &list, &n, &index, 0, "a", "b", 0), 0);
  EXPECT_EQ(index, 1);
  // The body {0} announces no servers, so n becomes 0.
  EXPECT_EQ(n, 0);
}

TEST_F(ConfLoginTest, AllUsersList) {
  ASSERT_EQ(LoginDirect(), 0);
  ST_CONF_ALLUSER_ITEM* items = nullptr;
  int32_t total = 0;
  // The default answer is built from the three seeded participants, so the last item starts with
  // id 9.
  ASSERT_EQ(mgr_.GetConfAllUser("room", "x", 0, &items, &total), 0);
  EXPECT_EQ(total, 3);
  EXPECT_EQ(items[2].data[0], 9);
  const size_t A = kAllUserItemSize;
  Answer(REQUEST_GET_CONF_ALLUSER, {msg::ListPacket(ST_RESPONSE_GET_CONF_ALLUSER, 4, false, Records(2, A, 1), A),
                                    msg::ListPacket(ST_RESPONSE_GET_CONF_ALLUSER, 4, true, Records(2, A, 3), A)});
  ASSERT_EQ(mgr_.GetConfAllUser("room", "x", 0, &items, &total), 0);
  EXPECT_EQ(total, 4);
  EXPECT_EQ(items[3].data[0], 4);

  struct Case {
    const char* name;
    std::vector<msg::Bytes> answer;
    int32_t result;
  };
  msg::Bytes longSecond = msg::ListPacket(ST_RESPONSE_GET_CONF_ALLUSER, 4, true, Records(2, A, 3), A);
  longSecond.push_back(0);
  // This list reports a short reply as -3, where GetConfList reports one as -2.
  const Case cases[] = {
      {"second packet of the wrong length",
       {msg::ListPacket(ST_RESPONSE_GET_CONF_ALLUSER, 4, false, Records(2, A, 1), A), longSecond}, -6},
      {"first packet claims more than its total",
       {msg::ListPacket(ST_RESPONSE_GET_CONF_ALLUSER, 1, true, Records(2, A, 1), A)}, -6},
      {"server result", {msg::ListPacket(ST_RESPONSE_GET_CONF_ALLUSER, 0, true, {}, A, 3)}, 3},
      {"other id", {msg::ListPacket(0x368, 0, true, {}, A)}, -4},
      {"short answer", {msg::Bytes(12, 0)}, -3},
  };
  for (const Case& c : cases) {
    Answer(REQUEST_GET_CONF_ALLUSER, c.answer);
    // Set to the non-null value 1 so that the -6 cases can show the call cleared it.
    items = reinterpret_cast<ST_CONF_ALLUSER_ITEM*>(1);
    EXPECT_EQ(mgr_.GetConfAllUser("room", "x", 0, &items, &total), c.result) << c.name;
    if (c.result == -6) {
      EXPECT_EQ(items, nullptr) << c.name;
    }
  }
  // Frees the last array handed out by GetConfAllUser.
  mgr_.ReleaseConfAllUser();
}

TEST(ServerSelection, Candidates) {
  FakeConfServer a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  struct Case {
    const char* name;
    std::vector<uint16_t> ports;
    // The result is the index of the accepting server, or the candidate count when none accepts.
    // For example, three refusals give 3, and an empty list gives 0.
    int expected;  // -1: either live one
  };
  uint16_t closed = ClosedPort();
  const Case cases[] = {
      {"only the third accepts", {closed, closed, a.Port()}, 2},
      {"all refuse", {closed, closed, closed}, 3},
      {"one that accepts", {a.Port()}, 0},
      {"one that refuses", {closed}, 1},
      {"two that accept at once", {a.Port(), b.Port()}, -1},
      {"no candidates", {}, 0},
  };
  for (const Case& c : cases) {
    CConfManager mgr;
    std::vector<ST_SERVER_ADDR> servers(c.ports.size());
    for (size_t i = 0; i < c.ports.size(); ++i) SetServerAddr(&servers[i], "127.0.0.1", c.ports[i]);
    int r = mgr.SelectFastestServer(servers.data(), int(servers.size()));
    if (c.expected >= 0) {
      EXPECT_EQ(r, c.expected) << c.name;
    } else {
      EXPECT_TRUE(r == 0 || r == 1) << c.name;
    }
    // Both sides follow from one rule: the manager is connected exactly when the returned index is
    // a real candidate.
    EXPECT_EQ(mgr.Connected(), r < int(c.ports.size())) << c.name;
  }
  // Exactly one of two accepting servers keeps its client: the losing probe closed its own.
  auto open = [](FakeConfServer& s) {
    // Counts the clients of a server that are still open after waiting up to 200 ms for each to
    // close.
    size_t n = 0;
    for (size_t i = 0; i < s.Kit().ClientCount(); ++i) n += !s.Kit().WaitForClosed(int(i), 200);
    return n;
  };
  // The managers above are gone, so only a fresh selection's connection may be open.
  CConfManager mgr;
  ST_SERVER_ADDR two[2];
  SetServerAddr(&two[0], "127.0.0.1", a.Port());
  SetServerAddr(&two[1], "127.0.0.1", b.Port());
  // Every manager from the table has been destroyed, so no earlier connection may still be open.
  size_t before = open(a) + open(b);
  EXPECT_EQ(before, 0u);
  int r = mgr.SelectFastestServer(two, 2);
  ASSERT_TRUE(r == 0 || r == 1);
  // The request is awaited on the winner, so its connection is known to be live before the open
  // connections are counted.
  mgr.Request0108();
  (r == 0 ? a : b).WaitForRequest(REQUEST_0108);
  EXPECT_EQ(open(a) + open(b), 1u);
}

}  // namespace
