// Builders of every request of the conference protocol. Each returns the whole message:
// ST_CMD_HEAD (id, version 22, result 0, body size) and the body, byte by byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::conf {

using Bytes = std::vector<uint8_t>;

// A request with an empty body (0x108, 0x109, 0x10C/0x10D, 0x112, 0x116, 0x155/0x156, 0x164).
Bytes BuildEmptyRequest(uint16_t id);
// values: four i32; text: at most 11 characters, a longer one sends 12 zero bytes.
Bytes BuildVersion(const int32_t values[4], const char* text);
Bytes BuildUpdateDeviceInfo(uint16_t ownId, const uint8_t device[6]);
Bytes BuildU16U8(uint16_t id, uint16_t a, uint8_t b);  // 0x10A, 0x153, 0x157
Bytes BuildU8(uint16_t id, uint8_t a);                 // 0x160, 0x161
Bytes BuildU16(uint16_t id, uint16_t a);               // 0x151
Bytes BuildObtainChair(const uint8_t data[32]);
// text: a text of 64 characters or more sends 64 zero bytes.
Bytes BuildKickUser(uint16_t target, uint16_t value, const char* text);
// n <= kMaxTransmitData (the caller checks).
Bytes BuildTransmitData(uint16_t target, uint16_t ownId, uint16_t type, const uint8_t* data, uint16_t n);
// user: at most 63 characters (longer leaves the field zero); pwd: 33 bytes copied unchanged;
// host: the connected server's host text (at most 15 characters).
Bytes BuildLogin(uint8_t value, int32_t value2, const char* user, const uint8_t* pwd, const char* host);
Bytes BuildGetConfPrivateData(uint16_t offset, uint16_t size);
Bytes BuildSetConfPrivateData(uint8_t value, uint16_t offset, const uint8_t* data, uint16_t n);
Bytes BuildGetUserPrivateData(uint16_t user, uint16_t offset, uint16_t size);
Bytes BuildSetUserPrivateData(uint16_t user, uint8_t value, uint16_t offset, const uint8_t* data, uint16_t n);
Bytes BuildGetConfAllUser(int32_t value, const char* name, const char* text33);
// pwd: the password field is filled from the host's ST_USER_PWD as a text up to its NUL.
Bytes BuildCloseConference(const char* name, const uint8_t* pwd);
Bytes BuildModUserPwd(const char* text64, const uint8_t* pwd1, const uint8_t* pwd2, const uint8_t* pwd3);
Bytes BuildGetConfList(const char* text16, int32_t value, const char* text64, const char* text33, uint8_t value2);
Bytes BuildGetServerList(const char* host, int32_t value, const char* text64, const char* text33, uint8_t value2);

}  // namespace qv::conf
