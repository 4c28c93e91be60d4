/*
 * Tests DispatchConfMessage and the two list readers by feeding them hand-built raw messages and
 * checking which handler ran, what it got and what was logged. Msg lays out a 10-byte header of
 * little-endian id, a 4-byte version, a result and the body length, then appends the body.
 * Recorder turns each handler call into one line of text in got. The fixture sends the default log
 * to the debugger and captures that output in lines_, so Logged can look for the reader's refusal
 * messages.
 */
#include "confclient/conf_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/log.h"
#include "platform/os/debug_output.h"

using namespace qv::conf;

namespace {

using Bytes = std::vector<uint8_t>;

// A message with a header (version 22 unless given) and the body bytes.
Bytes Msg(uint16_t id, Bytes body, uint16_t result = 0, uint32_t version = 22) {
  // Layout: id (2 bytes), version (4 bytes, only its low byte taken from the argument), result (2
  // bytes), body length (2 bytes). For example, Msg(0x999, {}) is {0x99, 0x09, 22, 0, 0, 0, 0, 0,
  // 0, 0}.
  Bytes m = {uint8_t(id), uint8_t(id >> 8), uint8_t(version), 0, 0, 0, uint8_t(result), uint8_t(result >> 8),
             uint8_t(body.size()), uint8_t(body.size() >> 8)};
  // The body follows the header directly, so the whole message is 10 + body.size() bytes.
  for (uint8_t b : body) m.push_back(b);
  return m;
}
Bytes Zeros(size_t n) { return Bytes(n, 0); }
// a is taken by value, so the caller's first vector stays unchanged and the joined copy is
// returned.
Bytes Cat(Bytes a, const Bytes& b) {
  for (uint8_t x : b) a.push_back(x);
  return a;
}

// Records each call as a short text.
class Recorder : public ConfMessageHandler {
 public:
  // Holds the text of the latest call only, because each handler overwrites it; it stays empty
  // when nothing was dispatched.
  std::string got;
  void OnObtainChair() override { got = "chair"; }
  void OnKickUser(uint16_t t, uint16_t v, const char* text) override {
    // The text is concatenated as a C string. The "filling its field" case expects exactly 64
    // characters, so the reader must pass a terminated string even when the 64-byte field has no
    // NUL.
    got = "kick " + std::to_string(t) + " " + std::to_string(v) + " " + text;
  }
  void OnKeepAliveAnswer() override { got = "keepalive"; }
  void OnResponse0351(uint16_t v, uint16_t r, uint32_t v2) override {
    got = "0351 " + std::to_string(v) + " " + std::to_string(r) + " " + std::to_string(v2);
  }
  void OnConfPrivateData(uint16_t o, uint16_t s, const uint8_t*) override {
    got = "confdata " + std::to_string(o) + " " + std::to_string(s);
  }
  void OnUserPrivateData(uint16_t u, uint16_t o, uint16_t s, const uint8_t*) override {
    got = "userdata " + std::to_string(u) + " " + std::to_string(o) + " " + std::to_string(s);
  }
  void OnModUserPwd(uint16_t r) override { got = "modpwd " + std::to_string(r); }
  void OnUpdateDeviceInfo(uint16_t u, const uint8_t d[6]) override {
    // Only the last of the six device bytes is recorded, which is enough to show the array arrived
    // whole and in order.
    got = "device " + std::to_string(u) + " " + std::to_string(d[5]);
  }
  void OnNewUser(const NewUserPacket& p) override {
    got = "newuser " + std::to_string(p.count) + " " + std::to_string(p.last);
  }
  void OnMcuList(const ListPacket& p) override { got = "mcu " + std::to_string(p.head.count); }
  void OnLeadingStatus(uint16_t u, uint8_t s, uint8_t e) override {
    got = "leading " + std::to_string(u) + " " + std::to_string(s) + " " + std::to_string(e);
  }
  void OnUserType(uint16_t u, uint8_t t) override { got = "type " + std::to_string(u) + " " + std::to_string(t); }
  void OnLockConf(uint8_t s) override { got = "lock " + std::to_string(s); }
  // n is the data length the message declares; the data pointer itself is not inspected.
  void OnTransmitData(uint16_t t, uint16_t s, uint16_t ty, const uint8_t*, uint16_t n) override {
    got = "transmit " + std::to_string(t) + " " + std::to_string(s) + " " + std::to_string(ty) + " " +
          std::to_string(n);
  }
  void OnUserLeave(uint16_t u, uint8_t r) override { got = "leave " + std::to_string(u) + " " + std::to_string(r); }
  void OnUserStatus(uint16_t u, uint16_t r, uint8_t s, uint32_t v) override {
    got = "status " + std::to_string(u) + " " + std::to_string(r) + " " + std::to_string(s) + " " +
          std::to_string(v);
  }
  void OnSpeekStatus(uint16_t u, uint8_t s, uint8_t v, uint32_t v2) override {
    got = "speek " + std::to_string(u) + " " + std::to_string(s) + " " + std::to_string(v) + " " +
          std::to_string(v2);
  }
  void OnNotify0557(uint16_t r, uint8_t v) override { got = "0557 " + std::to_string(r) + " " + std::to_string(v); }
  void OnNotify0558(uint16_t r, uint8_t v) override { got = "0558 " + std::to_string(r) + " " + std::to_string(v); }
};

class ConfReaderTest : public ::testing::Test {
 protected:
  // SetUp saves the current default log and installs the fixture's own log. It also hooks debug
  // output so every line the reader logs lands in lines_. TearDown undoes both in reverse order.
  void SetUp() override {
    previous_ = DefaultLog();
    SetDefaultLog(&log_);
    qv::os::SetDebugOutputHook([this](const std::string& s) { lines_.push_back(s); });
  }
  void TearDown() override {
    qv::os::SetDebugOutputHook(nullptr);
    SetDefaultLog(previous_);
  }
  // Matches by substring, so an expected text may be only part of a logged line.
  bool Logged(const std::string& text) {
    for (auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // LOG_TO_DEBUGGER makes log lines reach the debug output hook installed in SetUp.
  CLog log_{LogVariant::Stop, LOG_TO_DEBUGGER, 3, nullptr, false};
  CLog* previous_ = nullptr;
  std::vector<std::string> lines_;
};

struct Case {
  const char* name;
  Bytes msg;
  const char* call;  // "" when dropped
  const char* log;   // expected log text ("" for none checked)
};

TEST_F(ConfReaderTest, ChecksEachMessageInOrderAndLogsWhatItDrops) {
  // This 124-byte record, with its first byte set to 7, follows the 3-byte body in the NEW_USER
  // cases. That makes the message 10 + 3 + 124 = 137 bytes, the size the reader logs. With a count
  // of 1 it is accepted; with a count of 2 the same bytes are refused.
  Bytes user = Zeros(124);
  user[0] = 7;
  // Each id needs an exact length. A kick is 10 + 4 + 64 = 78 bytes, so 77 is refused. Conf
  // private data is 15 fixed bytes plus wGetSize, so with size 3 only 18 passes and 17 or 19 are
  // logged. A nonzero header result also drops it. Status, 0351 and 0557 take their r value from
  // the header result field.
  const Case cases[] = {
      {"nine bytes", Bytes(9, 0), "", "recv too little packet!"},
      {"version 21", Msg(NOTIFY_LOCK_CONF, {1}, 0, 21), "", "recv unknow command Version! pHead->wCmdID = 1292"},
      {"unknown id", Msg(0x999, {}), "", "recv unknow CmdID = 2457"},
      {"synchronous answer outside its request", Msg(CONFERENCE_INFO, Zeros(2329)), "", "recv unknow CmdID = 772"},
      {"obtain chair", Msg(RESPONSE_OBTAIN_CHAIR, {}), "chair", ""},
      {"kick of 77 bytes", Cat(Msg(RESPONSE_KICK_USER, {1, 0, 2, 0}), Zeros(63)), "", "recv KickUser size Error!"},
      {"kick", Cat(Msg(RESPONSE_KICK_USER, {1, 0, 2, 0, 'g', 'o'}), Zeros(62)), "kick 1 2 go", ""},
      {"kick text filling its field is cut", Msg(RESPONSE_KICK_USER, Cat({1, 0, 2, 0}, Bytes(64, 'x'))),
       "kick 1 2 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", ""},
      {"keepalive", Msg(RESPONSE_KEEPALIVE, {}), "keepalive", ""},
      {"0351 short", Msg(RESPONSE_0351, Zeros(5)), "", ""},
      {"0351", Msg(RESPONSE_0351, {3, 0, 1, 0, 0, 0}, 9), "0351 3 9 1", ""},
      {"conf private data below 15", Msg(ST_RESPONSE_GET_CONF_PRIVATEDATA, Zeros(4)), "",
       "recv ProcessConfPrivateData size Error! nLen = 14 sizeof(ST_RESPONSE_GET_CONF_PRIVATEDATA) = 15"},
      {"conf private data one byte short", Msg(ST_RESPONSE_GET_CONF_PRIVATEDATA, {0, 5, 0, 3, 0, 1, 2}), "",
       "recv ProcessConfPrivateData size Error! nLen = 17 sizeof(ST_RESPONSE_GET_CONF_PRIVATEDATA) = 15 "
       "pNotify->wGetSize = 3"},
      {"conf private data one byte long", Msg(ST_RESPONSE_GET_CONF_PRIVATEDATA, {0, 5, 0, 3, 0, 1, 2, 3, 4}), "",
       "pNotify->wGetSize = 3"},
      {"conf private data with a result", Msg(ST_RESPONSE_GET_CONF_PRIVATEDATA, {0, 5, 0, 1, 0, 1}, 2), "",
       "pNotify->wGetSize = 1"},
      {"conf private data", Msg(ST_RESPONSE_GET_CONF_PRIVATEDATA, {0, 5, 0, 3, 0, 1, 2, 3}), "confdata 5 3", ""},
      {"user private data below 17", Msg(ST_RESPONSE_GET_USER_PRIVATEDATA, Zeros(6)), "",
       "recv ProcessUserPrivateData size Error! nLen = 16 sizeof(ST_RESPONSE_GET_USER_PRIVATEDATA) = 17"},
      {"user private data one byte short", Msg(ST_RESPONSE_GET_USER_PRIVATEDATA, {7, 0, 0, 2, 0, 2, 0, 1}), "", ""},
      {"user private data", Msg(ST_RESPONSE_GET_USER_PRIVATEDATA, {7, 0, 0, 2, 0, 2, 0, 1, 1}), "userdata 7 2 2",
       ""},
      {"mod pwd of 11 bytes", Msg(RESPONSE_MOD_USER_PWD, {0}), "", "recv ModUserPwd size Error!"},
      {"mod pwd", Msg(RESPONSE_MOD_USER_PWD, {}, 4), "modpwd 4", ""},
      {"device info short", Msg(NOTIFY_UPDATE_DEVICE_INFO, Zeros(7)), "", "recv UpdateDeviceInfo size Error!"},
      {"device info", Msg(NOTIFY_UPDATE_DEVICE_INFO, {7, 0, 1, 2, 3, 4, 5, 6}), "device 7 6", ""},
      {"new user short", Msg(NEW_USER, {0, 0}), "", "recv NEW_USER size Error!"},
      {"new user with more records than bytes", Cat(Msg(NEW_USER, {2, 0, 1}), user), "",
       "recv NEW_USER size is------=-=-=-=-=-=-*********137"},
      {"new user", Cat(Msg(NEW_USER, {1, 0, 1}), user), "newuser 1 1",
       "recv NEW_USER size is------=-=-=-=-=-=-*********137\r\n"},
      {"mcu short", Msg(MCUListInfo, Zeros(4)), "", "recv MCUListInfo size Error!"},
      {"mcu wrong length", Cat(Msg(MCUListInfo, {1, 0, 1, 0, 1}), Zeros(75)), "", "recv Dept ListInfo CmdID Error!"},
      {"mcu", Cat(Msg(MCUListInfo, {1, 0, 1, 0, 1}), Zeros(76)), "mcu 1", ""},
      {"leading short", Msg(NOTIFY_LEADING_STATUS, Zeros(3)), "", "recv LeadingStatus size Error!"},
      {"leading", Msg(NOTIFY_LEADING_STATUS, {7, 0, 1, 9}), "leading 7 1 9", ""},
      {"user type short", Msg(NOTIFY_USER_TYPE, Zeros(2)), "", "recv UserType size Error!"},
      {"user type", Msg(NOTIFY_USER_TYPE, {7, 0, 1}), "type 7 1", ""},
      {"lock of 10 bytes", Msg(NOTIFY_LOCK_CONF, {}), "", "recv LockConf size Error!"},
      {"lock of 11 bytes", Msg(NOTIFY_LOCK_CONF, {1}), "lock 1", ""},
      {"transmit short", Msg(NOTIFY_TRANSMIT_DATA, Zeros(7)), "", "recv TransmitData size Error!"},
      {"transmit with n past the message", Msg(NOTIFY_TRANSMIT_DATA, {1, 0, 2, 0, 3, 0, 3, 0, 1, 2}), "",
       "recv TransmitData size Error!"},
      {"transmit", Msg(NOTIFY_TRANSMIT_DATA, {1, 0, 2, 0, 2, 1, 2, 0, 1, 2}), "transmit 1 2 258 2", ""},
      {"leave short", Msg(NOTIFY_USER_LEAVE, Zeros(2)), "", ""},
      {"leave", Msg(NOTIFY_USER_LEAVE, {7, 0, 3}), "leave 7 3", ""},
      {"user status short", Msg(NOTIFY_USER_STATUS, Zeros(6)), "", ""},
      {"user status with a result", Msg(NOTIFY_USER_STATUS, {7, 0, 1, 0, 0, 0, 4}, 5), "status 7 5 4 1", ""},
      {"speek short", Msg(NOTIFY_SPEEK_STATUS, Zeros(7)), "", "recv SpeekStatus size Error!"},
      {"speek", Msg(NOTIFY_SPEEK_STATUS, {7, 0, 1, 2, 0, 0, 0, 3}), "speek 7 1 3 2", ""},
      {"0557 short", Msg(NOTIFY_0557, {}), "", ""},
      {"0557", Msg(NOTIFY_0557, {4}, 1), "0557 1 4", ""},
      {"0558", Msg(NOTIFY_0558, {4}), "0558 0 4", ""},
  };
  // A fresh Recorder and a cleared lines_ for each case keep one case's call or log line from
  // satisfying the next.
  for (const Case& c : cases) {
    Recorder r;
    lines_.clear();
    bool dispatched = DispatchConfMessage(c.msg.data(), c.msg.size(), r);
    EXPECT_EQ(r.got, c.call) << c.name;
    // The dispatch result must be true exactly when a handler call was expected.
    EXPECT_EQ(dispatched, *c.call != 0) << c.name;
    // Cases with no expected text, such as "0351 short" or "leave short", are only required to
    // call nothing.
    if (*c.log) {
      EXPECT_TRUE(Logged(c.log)) << c.name << ": no log line " << c.log;
    }
  }
}

// Both readers check the id as well as the size. The first message has the 137-byte NEW_USER shape
// but the NOTIFY_LOCK_CONF id. The second has the 91-byte MCU shape (10 + 5 + 76) but the NEW_USER
// id. Both are refused with the readers' CmdID text.
TEST_F(ConfReaderTest, ListReadersRefuseOtherIds) {
  Bytes other = Cat(Msg(NOTIFY_LOCK_CONF, {1, 0, 1}), Zeros(124));
  NewUserPacket nu;
  EXPECT_FALSE(ReadNewUser(other.data(), other.size(), &nu));
  EXPECT_TRUE(Logged("recv NEW_USER CmdID Error!"));
  Bytes mcu = Cat(Msg(NEW_USER, {1, 0, 1, 0, 1}), Zeros(76));
  ListPacket lp;
  EXPECT_FALSE(ReadMcuList(mcu.data(), mcu.size(), &lp));
  EXPECT_TRUE(Logged("recv Dept ListInfo CmdID Error!"));
}

}  // namespace
