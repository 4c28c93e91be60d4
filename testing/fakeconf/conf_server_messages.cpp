/*
 * Builds server-to-client conference messages as raw bytes for a test server. Each helper packs a
 * body with ByteWriter, and ServerMessage wraps it in a header of command id, LUMORA_CMD_VERSION,
 * result code and body length. Participant records have a fixed layout sized by kConfUserSize;
 * list packets and the conference-info block use counts and offsets from conf_protocol.h.
 */
#include "testing/fakeconf/conf_server_messages.h"

#include "confclient/conf_protocol.h"
#include "foundation/byte_io.h"

namespace qv::testing::conf {

using namespace qv::conf;

// The length field holds the body size cast to 16 bits.
Bytes ServerMessage(uint16_t id, const Bytes& body, uint16_t result) {
  ByteWriter w(kCmdHeadSize + body.size());
  w.U16(id).U32(LUMORA_CMD_VERSION).U16(result).U16(uint16_t(body.size())).Bytes(body.data(), body.size());
  return w.Take();
}

Participant Named(uint16_t id, const std::string& name) {
  Participant p;
  p.id = id;
  p.name = name;
  return p;
}

// Layout: id, 4 zero bytes, name in a 64-byte field, type, 8 zero bytes, two zero bytes, status, 6
// device bytes, then 36 zero bytes.
Bytes UserRecord(const Participant& p) {
  ByteWriter w(kConfUserSize);
  w.U16(p.id).Zeros(4).Text(p.name, 64).U8(p.type).Zeros(8).U8(0).U8(0).U8(p.status).Bytes(p.device, 6).Zeros(4)
      .Zeros(32);
  return w.Take();
}

// A count and a last flag, then the records back to back with no separators.
Bytes NewUser(const std::vector<Participant>& users, bool last) {
  ByteWriter w;
  w.U16(uint16_t(users.size())).U8(last ? 1 : 0);
  for (auto& u : users) {
    Bytes r = UserRecord(u);
    w.Bytes(r.data(), r.size());
  }
  return ServerMessage(NEW_USER, w.Take());
}

Bytes UserLeave(uint16_t id, uint8_t reason) { return ServerMessage(NOTIFY_USER_LEAVE, ByteWriter().U16(id).U8(reason).Take()); }
// The body is the single state byte.
Bytes LockConf(uint8_t state) { return ServerMessage(NOTIFY_LOCK_CONF, {state}); }
Bytes UserType(uint16_t id, uint8_t type) { return ServerMessage(NOTIFY_USER_TYPE, ByteWriter().U16(id).U8(type).Take()); }

Bytes LeadingStatus(uint16_t id, uint8_t status, uint8_t extra) {
  return ServerMessage(NOTIFY_LEADING_STATUS, ByteWriter().U16(id).U8(status).U8(extra).Take());
}

Bytes UpdateDeviceInfo(uint16_t id, const uint8_t device[6]) {
  return ServerMessage(NOTIFY_UPDATE_DEVICE_INFO, ByteWriter().U16(id).Bytes(device, 6).Take());
}

Bytes TransmitData(uint16_t target, uint16_t sender, uint16_t type, const Bytes& data) {
  ByteWriter w;
  w.U16(target).U16(sender).U16(type).U16(uint16_t(data.size())).Bytes(data.data(), data.size());
  return ServerMessage(NOTIFY_TRANSMIT_DATA, w.Take());
}

Bytes UserStatus(uint16_t id, uint16_t result, uint32_t value, uint8_t status) {
  return ServerMessage(NOTIFY_USER_STATUS, ByteWriter().U16(id).U32(value).U8(status).Take(), result);
}

Bytes SpeekStatus(uint16_t id, uint8_t status, uint32_t value, uint8_t extra) {
  return ServerMessage(NOTIFY_SPEEK_STATUS, ByteWriter().U16(id).U8(status).U32(value).U8(extra).Take());
}

Bytes Notify0557(uint8_t value, uint16_t result) { return ServerMessage(NOTIFY_0557, {value}, result); }

// Target, a 16-bit value, then the text in a 64-byte field.
Bytes KickUser(uint16_t target, uint16_t value, const std::string& text) {
  return ServerMessage(RESPONSE_KICK_USER, ByteWriter().U16(target).U16(value).Text(text, 64).Take());
}

// A zero byte, then the offset and length of the data, then the data itself.
Bytes ConfPrivateData(uint16_t offset, const Bytes& data, uint16_t result) {
  ByteWriter w;
  w.U8(0).U16(offset).U16(uint16_t(data.size())).Bytes(data.data(), data.size());
  return ServerMessage(ST_RESPONSE_GET_CONF_PRIVATEDATA, w.Take(), result);
}

Bytes UserPrivateData(uint16_t user, uint16_t offset, const Bytes& data, uint16_t result) {
  ByteWriter w;
  w.U16(user).U8(0).U16(offset).U16(uint16_t(data.size())).Bytes(data.data(), data.size());
  return ServerMessage(ST_RESPONSE_GET_USER_PRIVATEDATA, w.Take(), result);
}

// The record count is records.size() / recordSize, e.g. 372 bytes of 124-byte records gives 3;
// total and the last flag are sent as given.
Bytes ListPacket(uint16_t id, uint16_t total, bool last, const Bytes& records, size_t recordSize,
                 uint16_t result) {
  ByteWriter w;
  w.U16(uint16_t(records.size() / recordSize)).U16(total).U8(last ? 1 : 0).Bytes(records.data(), records.size());
  return ServerMessage(id, w.Take(), result);
}

// Copies at most 63 bytes of the name into the zero-filled block, then writes the own id and type
// at their fixed offsets.
Bytes ConferenceInfo(uint16_t ownId, uint8_t ownType, const std::string& name) {
  Bytes block(kConfInfoSize, 0);
  for (size_t i = 0; i < name.size() && i < 63; ++i) block[i] = uint8_t(name[i]);
  StoreU16(block.data() + kCiOwnUserId, ownId);
  block[kCiOwnUserType] = ownType;
  return ServerMessage(CONFERENCE_INFO, block);
}

}  // namespace qv::testing::conf
