// Feeds arbitrary messages to the conference message reader and the list readers, then as a
// series of messages to a manager's handlers, and reads every list the manager hands out with
// sinks that read every byte they are given, as a host does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "confclient/conf_manager.h"
#include "confclient/conf_reader.h"

namespace {

// Touches every byte a handler is given, so a read past the message shows under the sanitizers.
class TouchingHandler : public qv::conf::ConfMessageHandler {
 public:
  uint32_t sum = 0;
  void Touch(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) sum += b[i];
  }
  void OnObtainChair() override {}
  void OnKickUser(uint16_t, uint16_t, const char* text) override { Touch(text, strlen(text)); }
  void OnKeepAliveAnswer() override {}
  void OnResponse0351(uint16_t, uint16_t, uint32_t) override {}
  void OnConfPrivateData(uint16_t, uint16_t size, const uint8_t* data) override { Touch(data, size); }
  void OnUserPrivateData(uint16_t, uint16_t, uint16_t size, const uint8_t* data) override { Touch(data, size); }
  void OnModUserPwd(uint16_t) override {}
  void OnUpdateDeviceInfo(uint16_t, const uint8_t device[6]) override { Touch(device, 6); }
  void OnNewUser(const qv::conf::NewUserPacket& p) override { Touch(p.records, p.count * qv::conf::kConfUserSize); }
  void OnMcuList(const qv::conf::ListPacket& p) override { Touch(p.records, p.head.count * qv::conf::kMcuInfoSize); }
  void OnLeadingStatus(uint16_t, uint8_t, uint8_t) override {}
  void OnUserType(uint16_t, uint8_t) override {}
  void OnLockConf(uint8_t) override {}
  void OnTransmitData(uint16_t, uint16_t, uint16_t, const uint8_t* data, uint16_t n) override { Touch(data, n); }
  void OnUserLeave(uint16_t, uint8_t) override {}
  void OnUserStatus(uint16_t, uint16_t, uint8_t, uint32_t) override {}
  void OnSpeekStatus(uint16_t, uint8_t, uint8_t, uint32_t) override {}
  void OnNotify0557(uint16_t, uint8_t) override {}
  void OnNotify0558(uint16_t, uint8_t) override {}
};

// The host's sinks: every record and data block handed over is read whole.
class ReadingSink : public IConfEventSink, public IConfUserListSink {
 public:
  uint32_t sum = 0;
  void Touch(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) sum += b[i];
  }
  void OnLockConf(uint8_t) override {}
  void OnKickUser(uint16_t, const char* text) override { Touch(text, strlen(text)); }
  void OnTransmitData(uint16_t, uint16_t, uint16_t, const uint8_t* data, uint16_t n) override { Touch(data, n); }
  void OnResponse0351(uint16_t, uint16_t, uint32_t) override {}
  void OnUserStatus(uint16_t, uint16_t, uint8_t, uint32_t) override {}
  void OnSpeekStatus(uint16_t, uint8_t, uint8_t, uint32_t) override {}
  void OnObtainChair() override {}
  void OnNotify0557(uint8_t) override {}
  void OnNotify0558(uint8_t) override {}
  void OnConfPrivateData(uint16_t, uint16_t size, const uint8_t* data) override { Touch(data, size); }
  void OnUserPrivateData(uint16_t, uint16_t, uint16_t size, const uint8_t* data) override { Touch(data, size); }
  void OnDisconnected() override {}
  void OnModUserPwd(uint16_t) override {}
  void OnUserAdd(const ST_CONF_USER* u) override { Touch(u->data, sizeof u->data); }
  void OnUserRemove(uint16_t, uint8_t) override {}
  void OnUserDeviceInfo(const ST_CONF_USER* u) override { Touch(u->data, sizeof u->data); }
  void OnUserLeadingStatus(uint16_t, uint8_t, uint8_t) override {}
  void OnUserType(uint16_t, uint8_t) override {}
};

// Ids a server sends, so that a small random input reaches every handler.
constexpr uint16_t kServerIds[] = {
    qv::conf::RESPONSE_OBTAIN_CHAIR, qv::conf::RESPONSE_KICK_USER, qv::conf::RESPONSE_KEEPALIVE,
    qv::conf::RESPONSE_0351, qv::conf::ST_RESPONSE_GET_CONF_PRIVATEDATA, qv::conf::ST_RESPONSE_GET_USER_PRIVATEDATA,
    qv::conf::RESPONSE_MOD_USER_PWD, qv::conf::NOTIFY_UPDATE_DEVICE_INFO, qv::conf::NEW_USER, qv::conf::MCUListInfo,
    qv::conf::NOTIFY_LEADING_STATUS, qv::conf::NOTIFY_USER_TYPE, qv::conf::NOTIFY_LOCK_CONF,
    qv::conf::NOTIFY_TRANSMIT_DATA, qv::conf::NOTIFY_USER_LEAVE, qv::conf::NOTIFY_USER_STATUS,
    qv::conf::NOTIFY_SPEEK_STATUS, qv::conf::NOTIFY_0557, qv::conf::NOTIFY_0558};

// The input as a series of messages, each a u16 length and its bytes (the last takes what is
// left); each message gets a valid version and one of the server's ids chosen by its first byte.
void DriveManager(const uint8_t* data, size_t size) {
  ReadingSink sink;
  auto mgr = std::make_unique<CConfManager>();
  mgr->SetSink(&sink);
  mgr->GetUserList()->SetSink(&sink);
  size_t pos = 0;
  for (int k = 0; k < 16 && pos + 2 <= size; ++k) {
    size_t len = size_t(data[pos] | (data[pos + 1] << 8));
    pos += 2;
    if (len > size - pos) len = size - pos;
    std::vector<uint8_t> m(data + pos, data + pos + len);
    pos += len;
    if (m.size() >= 10) {
      const uint16_t id = kServerIds[m[0] % (sizeof kServerIds / sizeof kServerIds[0])];
      m[0] = uint8_t(id);
      m[1] = uint8_t(id >> 8);
      m[2] = 22;
      m[3] = m[4] = m[5] = 0;
    }
    auto exact = std::make_unique<uint8_t[]>(m.size() ? m.size() : 1);
    if (!m.empty()) std::memcpy(exact.get(), m.data(), m.size());
    mgr->ProcessRecvData(exact.get(), m.size());
  }
  int32_t total = 0;
  if (ST_MCU_INFO* mcu = mgr->GetMCUList(&total))
    for (int32_t i = 0; i < total; ++i) sink.Touch(mcu[i].data, sizeof mcu[i].data);
  uint8_t saved[1024];
  sink.Touch(saved, size_t(mgr->GetSavedTransmitData(saved, sizeof saved)));
  IConfUserList* users = mgr->GetUserList();
  std::vector<ST_CONF_USER> all(size_t(users->GetUserCount()));
  int32_t n = users->GetAllUsers(all.data(), int32_t(all.size()));
  for (int32_t i = 0; i < n; ++i) sink.Touch(all[size_t(i)].data, sizeof all[size_t(i)].data);
  sink.Touch(mgr->GetConferenceInfo(), 2329);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so any read past the message is a heap overflow.
  uint8_t* msg = new uint8_t[size ? size : 1];
  if (size) std::memcpy(msg, data, size);
  TouchingHandler h;
  // Most inputs would fail the version check: steer half of them past it.
  if (size >= 6 && (size & 1)) {
    msg[2] = 22;
    msg[3] = msg[4] = msg[5] = 0;
  }
  qv::conf::DispatchConfMessage(msg, size, h);
  qv::conf::NewUserPacket nu;
  if (qv::conf::ReadNewUser(msg, size, &nu)) h.OnNewUser(nu);
  qv::conf::ListPacket lp;
  if (qv::conf::ReadMcuList(msg, size, &lp)) h.OnMcuList(lp);
  delete[] msg;
  DriveManager(data, size);
  return 0;
}
