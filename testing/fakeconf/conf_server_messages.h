// Builders of the messages a conference server sends, for the fake server and for tests that
// push notifications themselves. All return whole messages (header with version 22).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv::testing::conf {

using Bytes = std::vector<uint8_t>;

// A message with the given id, result and body (wDataLen = body size).
Bytes ServerMessage(uint16_t id, const Bytes& body, uint16_t result = 0);

// One participant as the server describes it.
struct Participant {
  uint16_t id = 0;
  std::string name;  // GBK bytes
  uint8_t type = 1;
  uint8_t status = 0;
  uint8_t device[6] = {};
};
// A participant of this id and name, the other fields at their defaults.
Participant Named(uint16_t id, const std::string& name);
// The 124-byte ST_CONF_USER record of a participant.
Bytes UserRecord(const Participant& p);

Bytes NewUser(const std::vector<Participant>& users, bool last);
Bytes UserLeave(uint16_t id, uint8_t reason);
Bytes LockConf(uint8_t state);
Bytes UserType(uint16_t id, uint8_t type);
Bytes LeadingStatus(uint16_t id, uint8_t status, uint8_t extra);
Bytes UpdateDeviceInfo(uint16_t id, const uint8_t device[6]);
Bytes TransmitData(uint16_t target, uint16_t sender, uint16_t type, const Bytes& data);
Bytes UserStatus(uint16_t id, uint16_t result, uint32_t value, uint8_t status);
Bytes SpeekStatus(uint16_t id, uint8_t status, uint32_t value, uint8_t extra);
Bytes Notify0557(uint8_t value, uint16_t result = 0);
Bytes KickUser(uint16_t target, uint16_t value, const std::string& text);
Bytes ConfPrivateData(uint16_t offset, const Bytes& data, uint16_t result = 0);
Bytes UserPrivateData(uint16_t user, uint16_t offset, const Bytes& data, uint16_t result = 0);
// A list packet: ST_PACKET_LIST_HEAD with count = records / recordSize, then the records.
Bytes ListPacket(uint16_t id, uint16_t total, bool last, const Bytes& records, size_t recordSize,
                 uint16_t result = 0);
// The CONFERENCE_INFO message (2339 bytes) with the own user id and type set.
Bytes ConferenceInfo(uint16_t ownId, uint8_t ownType, const std::string& name);

}  // namespace qv::testing::conf
