// Reader of the messages the conference client receives: the checks in their fixed order
// (length, version, id, each handler's size), the exact log texts of a dropped message, and
// typed calls on a handler for the messages that pass. Every field is read within the received
// length; data pointers handed on point into the message and live as long as it does.
#pragma once
#include <cstddef>
#include <cstdint>

#include "confclient/conf_protocol.h"

namespace qv::conf {

// A NEW_USER packet whose records all lie within the message.
struct NewUserPacket {
  uint16_t count = 0;
  uint8_t last = 0;
  const uint8_t* records = nullptr;  // count x 124 bytes
};

// A list packet (ST_PACKET_LIST_HEAD and records) whose length is exactly 15 + count x size.
struct ListPacket {
  ListHead head;
  const uint8_t* records = nullptr;
};

// Reads a NEW_USER packet (also used by the login's synchronous reading). Logs and returns
// false for a short packet, a wrong id, or more records than bytes.
bool ReadNewUser(const uint8_t* msg, size_t len, NewUserPacket* out);
// Reads an MCUListInfo packet; logs and returns false when short, of another id, or not
// exactly 15 + count x 76 bytes.
bool ReadMcuList(const uint8_t* msg, size_t len, ListPacket* out);

// Handler of the messages the receive loop dispatches; texts are terminated copies.
class ConfMessageHandler {
 public:
  virtual void OnObtainChair() = 0;
  virtual void OnKickUser(uint16_t target, uint16_t value, const char* text) = 0;
  virtual void OnKeepAliveAnswer() = 0;
  virtual void OnResponse0351(uint16_t value, uint16_t result, uint32_t value2) = 0;
  virtual void OnConfPrivateData(uint16_t offset, uint16_t size, const uint8_t* data) = 0;
  virtual void OnUserPrivateData(uint16_t user, uint16_t offset, uint16_t size, const uint8_t* data) = 0;
  virtual void OnModUserPwd(uint16_t result) = 0;
  virtual void OnUpdateDeviceInfo(uint16_t user, const uint8_t device[6]) = 0;
  virtual void OnNewUser(const NewUserPacket& p) = 0;
  virtual void OnMcuList(const ListPacket& p) = 0;
  virtual void OnLeadingStatus(uint16_t user, uint8_t status, uint8_t extra) = 0;
  virtual void OnUserType(uint16_t user, uint8_t type) = 0;
  virtual void OnLockConf(uint8_t state) = 0;
  virtual void OnTransmitData(uint16_t target, uint16_t sender, uint16_t type, const uint8_t* data, uint16_t n) = 0;
  virtual void OnUserLeave(uint16_t user, uint8_t reason) = 0;
  virtual void OnUserStatus(uint16_t user, uint16_t result, uint8_t status, uint32_t value) = 0;
  virtual void OnSpeekStatus(uint16_t user, uint8_t status, uint8_t value, uint32_t value2) = 0;
  // wResult is passed on; the 0557/0558 values apply only when it is 0.
  virtual void OnNotify0557(uint16_t result, uint8_t value) = 0;
  virtual void OnNotify0558(uint16_t result, uint8_t value) = 0;

 protected:
  ~ConfMessageHandler() = default;
};

// Checks one received message and hands it to the handler; returns true when dispatched.
bool DispatchConfMessage(const uint8_t* msg, size_t len, ConfMessageHandler& handler);

}  // namespace qv::conf
