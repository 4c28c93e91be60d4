/*
 * Builds each outgoing conference request as one complete byte vector. Begin writes the 10-byte
 * header with a zero size, the builder appends its fields in wire order, and Finish patches the
 * body size in last. Text and byte fields go through FixedText, Raw or TextUpToNul, which differ
 * in how they treat null input, terminators and overlong input. Both list queries share one body
 * written by BeginListQuery.
 */
#include "confclient/conf_requests.h"

#include <cstring>

#include "confclient/conf_protocol.h"
#include "foundation/byte_io.h"

namespace qv::conf {
namespace {

// Starts a request: header with the body size filled in by Finish.
ByteWriter Begin(uint16_t id) {
  ByteWriter w(64);
  // The header holds the id, version 22, result 0 and a placeholder size that Finish overwrites.
  w.U16(id).U32(LUMORA_CMD_VERSION).U16(0).U16(0);
  return w;
}

Bytes Finish(ByteWriter& w) {
  // Offset 8 is wDataLen, so this must run after the whole body is written. For example, a kick
  // request is 10 + 2 + 2 + 64 = 78 bytes, and 68 is patched in.
  w.PatchU16(8, uint16_t(w.Size() - kCmdHeadSize));
  return w.Take();
}

// A fixed text field of n bytes: a text that does not fit with its terminator (n characters
// or more) sends n zero bytes; a NULL text too.
void FixedText(ByteWriter& w, const char* s, size_t n) {
  // For n 16, "abc" sends 3 bytes and 13 zeros, while a 16-character text sends 16 zeros.
  size_t len = s ? strnlen(s, n) : n;
  if (len >= n) {
    w.Zeros(n);
    return;
  }
  w.Bytes(s, len).Zeros(n - len);
}

// n bytes given by the host, copied unchanged (zeros when none were given).
void Raw(ByteWriter& w, const uint8_t* p, size_t n) {
  // p must point to at least n bytes, because exactly n bytes are copied.
  if (p) w.Bytes(p, n);
  else w.Zeros(n);
}

// A text field filled up to the first NUL of the n-byte source (at most n bytes).
void TextUpToNul(ByteWriter& w, const uint8_t* p, size_t n) {
  // Unlike FixedText, a source with no NUL in its n bytes is sent whole, without a terminator. A
  // null source sends n zeros.
  size_t len = p ? strnlen(reinterpret_cast<const char*>(p), n) : 0;
  if (len) w.Bytes(p, len);
  w.Zeros(n - len);
}

// The query both list requests send: a 16-byte text, a value, 64- and 33-byte texts, a byte.
ByteWriter BeginListQuery(uint16_t id, const char* text16, int32_t value, const char* text64, const char* text33,
                          uint8_t value2) {
  // The shared body is 16 + 4 + 64 + 33 + 1 = 118 bytes.
  ByteWriter w = Begin(id);
  FixedText(w, text16, 16);
  w.I32(value);
  FixedText(w, text64, 64);
  FixedText(w, text33, 33);
  w.U8(value2);
  return w;
}

}  // namespace

Bytes BuildEmptyRequest(uint16_t id) {
  ByteWriter w = Begin(id);
  return Finish(w);
}

Bytes BuildVersion(const int32_t values[4], const char* text) {
  ByteWriter w = Begin(REQUEST_VERSION);
  // The body is 4 × 4 + 12 = 28 bytes.
  for (int i = 0; i < 4; ++i) w.I32(values[i]);
  FixedText(w, text, 12);
  return Finish(w);
}

Bytes BuildUpdateDeviceInfo(uint16_t ownId, const uint8_t device[6]) {
  ByteWriter w = Begin(REQUEST_UPDATE_DEVICE_INFO);
  w.U16(ownId);
  Raw(w, device, 6);
  return Finish(w);
}

Bytes BuildU16U8(uint16_t id, uint16_t a, uint8_t b) {
  ByteWriter w = Begin(id);
  w.U16(a).U8(b);
  return Finish(w);
}

Bytes BuildU8(uint16_t id, uint8_t a) {
  ByteWriter w = Begin(id);
  w.U8(a);
  return Finish(w);
}

Bytes BuildU16(uint16_t id, uint16_t a) {
  ByteWriter w = Begin(id);
  w.U16(a);
  return Finish(w);
}

Bytes BuildObtainChair(const uint8_t data[32]) {
  ByteWriter w = Begin(REQUEST_OBTAIN_CHAIR);
  Raw(w, data, 32);
  return Finish(w);
}

Bytes BuildKickUser(uint16_t target, uint16_t value, const char* text) {
  ByteWriter w = Begin(REQUEST_KICK_USER);
  w.U16(target).U16(value);
  FixedText(w, text, 64);
  return Finish(w);
}

Bytes BuildTransmitData(uint16_t target, uint16_t ownId, uint16_t type, const uint8_t* data, uint16_t n) {
  ByteWriter w = Begin(REQUEST_TRANSMIT_DATA);
  w.U16(target).U16(ownId).U16(type).U16(n);
  // n is written before the data. At kMaxTransmitData the message is 10 + 8 + 65518 = 65536 bytes,
  // the buffer size.
  Raw(w, data, n);
  return Finish(w);
}

Bytes BuildLogin(uint8_t value, int32_t value2, const char* user, const uint8_t* pwd, const char* host) {
  ByteWriter w = Begin(REQUEST_LOGIN);
  w.U8(value).I32(value2);
  FixedText(w, user, 64);
  Raw(w, pwd, kUserPwdSize);
  FixedText(w, host, 16);
  // A constant 1 closes the 119-byte login body.
  w.U8(1);
  return Finish(w);
}

Bytes BuildGetConfPrivateData(uint16_t offset, uint16_t size) {
  ByteWriter w = Begin(REQUEST_GET_CONF_PRIVATEDATA);
  w.U16(offset).U16(size);
  return Finish(w);
}

Bytes BuildSetConfPrivateData(uint8_t value, uint16_t offset, const uint8_t* data, uint16_t n) {
  ByteWriter w = Begin(REQUEST_SET_CONF_PRIVATEDATA);
  w.U8(value).U16(offset).U16(n);
  Raw(w, data, n);
  return Finish(w);
}

Bytes BuildGetUserPrivateData(uint16_t user, uint16_t offset, uint16_t size) {
  ByteWriter w = Begin(REQUEST_GET_USER_PRIVATEDATA);
  w.U16(user).U16(offset).U16(size);
  return Finish(w);
}

Bytes BuildSetUserPrivateData(uint16_t user, uint8_t value, uint16_t offset, const uint8_t* data, uint16_t n) {
  ByteWriter w = Begin(REQUEST_SET_USER_PRIVATEDATA);
  w.U16(user).U8(value).U16(offset).U16(n);
  Raw(w, data, n);
  return Finish(w);
}

Bytes BuildGetConfAllUser(int32_t value, const char* name, const char* text33) {
  ByteWriter w = Begin(REQUEST_GET_CONF_ALLUSER);
  // The leading byte is always 0.
  w.U8(0).I32(value);
  FixedText(w, name, 64);
  FixedText(w, text33, 33);
  return Finish(w);
}

Bytes BuildCloseConference(const char* name, const uint8_t* pwd) {
  ByteWriter w = Begin(REQUEST_CLOSE_CONFERENCE);
  FixedText(w, name, 64);
  // The password goes in as text, so bytes after its first NUL are sent as zeros, unlike the raw
  // copy used at login.
  TextUpToNul(w, pwd, kUserPwdSize);
  return Finish(w);
}

Bytes BuildModUserPwd(const char* text64, const uint8_t* pwd1, const uint8_t* pwd2, const uint8_t* pwd3) {
  ByteWriter w = Begin(REQUEST_MOD_USER_PWD);
  // A 64-character text with no terminator is sent whole here, where FixedText would send zeros.
  TextUpToNul(w, reinterpret_cast<const uint8_t*>(text64), 64);
  Raw(w, pwd1, kUserPwdSize);
  Raw(w, pwd2, kUserPwdSize);
  Raw(w, pwd3, kUserPwdSize);
  return Finish(w);
}

Bytes BuildGetConfList(const char* text16, int32_t value, const char* text64, const char* text33, uint8_t value2) {
  ByteWriter w = BeginListQuery(REQUEST_GET_CONF_LIST, text16, value, text64, text33, value2);
  return Finish(w);
}

Bytes BuildGetServerList(const char* host, int32_t value, const char* text64, const char* text33, uint8_t value2) {
  ByteWriter w = BeginListQuery(REQUEST_GET_SERVERLIST, host, value, text64, text33, value2);
  // The extra trailing 1 makes this body 119 bytes, against 118 for the conference list query.
  w.U8(1);
  return Finish(w);
}

}  // namespace qv::conf
