// Feeds arbitrary messages to the conference message reader and the list readers.
#include <cstddef>
#include <cstdint>
#include <cstring>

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
  return 0;
}
