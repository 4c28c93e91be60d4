/*
 * Checks each request builder byte for byte against an expected message. Body writes little-endian
 * fields and fixed-width text, and Message wraps it in the 10-byte header with version 22 and a
 * zero result. Each table case runs its builder lambda and compares both the size and the bytes. A
 * second test checks that the largest transmit payload makes a message of exactly 65536 bytes.
 */
#include "confclient/conf_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "confclient/conf_protocol.h"

using namespace qv::conf;

namespace {

// Expected bodies, spelled out field by field.
struct Body {
  // Accumulates the expected bytes; every writer returns *this so fields can be chained.
  Bytes b;
  Body& u8(uint8_t v) { b.push_back(v); return *this; }
  // Low byte first: u16(0x1234) appends 0x34 and then 0x12, and u32 writes its low half before its
  // high half.
  Body& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Body& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  // Writes exactly n bytes: the string's characters, then zero padding. A string of n or more
  // characters is cut with no terminator, so the over-length cases spell their zeros with fill
  // instead.
  Body& text(const std::string& s, size_t n) {
    for (size_t i = 0; i < n; ++i) b.push_back(i < s.size() ? uint8_t(s[i]) : 0);
    return *this;
  }
  Body& fill(size_t n, uint8_t v) { b.insert(b.end(), n, v); return *this; }
};

Bytes Message(uint16_t id, const Body& body) {
  // Same header as the reader tests, with the result fixed at zero and the body length in two
  // little-endian bytes.
  Bytes m = {uint8_t(id), uint8_t(id >> 8), 22, 0, 0, 0, 0, 0, uint8_t(body.b.size()), uint8_t(body.b.size() >> 8)};
  for (uint8_t b : body.b) m.push_back(b);
  return m;
}

// These are globals so that the captureless [] lambdas in the table can reach them. They are
// filled at the start of the test.
uint8_t kPwd[33];
uint8_t kPwd2[33];
uint8_t kChair[32];
const uint8_t kDevice[6] = {1, 2, 3, 4, 5, 6};
const uint8_t kData[5] = {9, 8, 7, 6, 5};

struct Case {
  const char* name;
  std::function<Bytes()> build;
  Bytes expected;
  size_t size;
};

TEST(ConfRequests, EveryRequestHasItsExactBytes) {
  for (int i = 0; i < 33; ++i) kPwd[i] = uint8_t(0x40 + i);  // no NUL: copied whole where raw
  // kPwd2 is "pppp", a NUL, then 0x77 bytes. The close conference case shows that only the bytes
  // before the NUL are sent and the rest of the field is zero.
  for (int i = 0; i < 33; ++i) kPwd2[i] = i < 4 ? uint8_t('p') : (i == 4 ? 0 : 0x77);
  for (int i = 0; i < 32; ++i) kChair[i] = uint8_t(i * 3);
  // The -2 shows a signed value sent as its 32-bit two's complement, 0xFFFFFFFE.
  const int32_t abcd[4] = {1, -2, 3, 0x01020304};
  std::string longName(70, 'n');

  // Sizes are header plus fields. For example, version is 10 + 16 + 12 = 38 and get conf list is
  // 10 + 16 + 4 + 64 + 33 + 1 = 128. Text that fills its field completely (12 of 12, 64 of 64) is
  // sent as zeros. Get conf all user sends -1 as 0xFFFFFFFF after a zero byte, and get server list
  // is get conf list plus a trailing 1.
  const Case cases[] = {
      {"version", [&] { return BuildVersion(abcd, "v1.2"); },
       Message(0x102, Body().u32(1).u32(uint32_t(-2)).u32(3).u32(0x01020304).text("v1.2", 12)), 38},
      {"version text of 12 sends zeros", [&] { return BuildVersion(abcd, "123456789012"); },
       Message(0x102, Body().u32(1).u32(uint32_t(-2)).u32(3).u32(0x01020304).fill(12, 0)), 38},
      {"update device info", [] { return BuildUpdateDeviceInfo(0x1234, kDevice); },
       Message(0x104, Body().u16(0x1234).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6)), 18},
      {"0108", [] { return BuildEmptyRequest(REQUEST_0108); }, Message(0x108, Body()), 10},
      {"0109", [] { return BuildEmptyRequest(REQUEST_0109); }, Message(0x109, Body()), 10},
      {"010A", [] { return BuildU16U8(REQUEST_010A, 0xBEEF, 7); }, Message(0x10A, Body().u16(0xBEEF).u8(7)), 13},
      {"obtain chair", [] { return BuildObtainChair(kChair); },
       Message(0x10B, [] { Body b; for (int i = 0; i < 32; ++i) b.u8(uint8_t(i * 3)); return b; }()), 42},
      {"lock", [] { return BuildEmptyRequest(REQUEST_LOCK_CONF); }, Message(0x10C, Body()), 10},
      {"unlock", [] { return BuildEmptyRequest(REQUEST_UNLOCK_CONF); }, Message(0x10D, Body()), 10},
      {"kick", [] { return BuildKickUser(5, 6, "bye"); }, Message(0x110, Body().u16(5).u16(6).text("bye", 64)), 78},
      {"kick text of 64 sends zeros", [] { return BuildKickUser(5, 6, std::string(64, 'k').c_str()); },
       Message(0x110, Body().u16(5).u16(6).fill(64, 0)), 78},
      {"0112", [] { return BuildEmptyRequest(REQUEST_0112); }, Message(0x112, Body()), 10},
      {"transmit", [] { return BuildTransmitData(3, 4, 258, kData, 5); },
       Message(0x113, Body().u16(3).u16(4).u16(258).u16(5).u8(9).u8(8).u8(7).u8(6).u8(5)), 23},
      {"keepalive", [] { return BuildEmptyRequest(REQUEST_KEEPALIVE); }, Message(0x116, Body()), 10},
      {"login", [] { return BuildLogin(9, 0x11223344, "alice", kPwd, "10.0.0.1"); },
       Message(0x121, [] {
         // Login body: one byte, a u32, a 64-byte name, the raw 33 password bytes, a 16-byte host
         // and a final byte, giving 10 + 119 = 129.
         Body b;
         b.u8(9).u32(0x11223344).text("alice", 64);
         for (int i = 0; i < 33; ++i) b.u8(kPwd[i]);
         // The closing byte is 1 regardless of the arguments.
         b.text("10.0.0.1", 16).u8(1);
         return b;
       }()), 129},
      {"login with a name of 64 leaves the field zero", [&] { return BuildLogin(0, 0, longName.c_str(), kPwd, "h"); },
       Message(0x121, [] {
         Body b;
         // A 70-character name cannot fit the 64-byte field, so the whole field is expected as
         // zero while the other fields are still sent.
         b.u8(0).u32(0).fill(64, 0);
         for (int i = 0; i < 33; ++i) b.u8(kPwd[i]);
         b.text("h", 16).u8(1);
         return b;
       }()), 129},
      {"0151", [] { return BuildU16(REQUEST_0151, 0x0A0B); }, Message(0x151, Body().u16(0x0A0B)), 12},
      {"set user status", [] { return BuildU16U8(REQUEST_SET_USER_STATUS, 12, 3); },
       Message(0x153, Body().u16(12).u8(3)), 13},
      {"speek start", [] { return BuildEmptyRequest(REQUEST_SPEEK_START); }, Message(0x155, Body()), 10},
      {"speek stop", [] { return BuildEmptyRequest(REQUEST_SPEEK_STOP); }, Message(0x156, Body()), 10},
      {"0157", [] { return BuildU16U8(REQUEST_0157, 1, 2); }, Message(0x157, Body().u16(1).u8(2)), 13},
      {"0160", [] { return BuildU8(REQUEST_0160, 0xAA); }, Message(0x160, Body().u8(0xAA)), 11},
      {"0161", [] { return BuildU8(REQUEST_0161, 0xBB); }, Message(0x161, Body().u8(0xBB)), 11},
      {"0164", [] { return BuildEmptyRequest(REQUEST_0164); }, Message(0x164, Body()), 10},
      {"get conf private data", [] { return BuildGetConfPrivateData(100, 200); },
       Message(0x165, Body().u16(100).u16(200)), 14},
      {"set conf private data", [] { return BuildSetConfPrivateData(7, 300, kData, 2); },
       Message(0x166, Body().u8(7).u16(300).u16(2).u8(9).u8(8)), 17},
      {"get user private data", [] { return BuildGetUserPrivateData(4, 8, 16); },
       Message(0x167, Body().u16(4).u16(8).u16(16)), 16},
      {"set user private data", [] { return BuildSetUserPrivateData(4, 1, 8, kData, 3); },
       Message(0x168, Body().u16(4).u8(1).u16(8).u16(3).u8(9).u8(8).u8(7)), 20},
      {"get conf all user", [] { return BuildGetConfAllUser(-1, "room", "secret"); },
       Message(0x169, Body().u8(0).u32(0xFFFFFFFF).text("room", 64).text("secret", 33)), 112},
      {"close conference takes the password up to its NUL", [] { return BuildCloseConference("room", kPwd2); },
       Message(0x180, Body().text("room", 64).text("pppp", 33)), 107},
      {"mod user pwd", [] { return BuildModUserPwd("who", kPwd, kPwd2, kPwd); },
       Message(0x183, [] {
         Body b;
         b.text("who", 64);
         // Three raw 33-byte password fields after the 64-byte name: 10 + 64 + 99 = 173 bytes.
         for (const uint8_t* p : {kPwd, kPwd2, kPwd})
           for (int i = 0; i < 33; ++i) b.u8(p[i]);
         return b;
       }()), 173},
      {"get conf list", [] { return BuildGetConfList("1.2.3.4", 77, "name", "pw", 5); },
       Message(0x271, Body().text("1.2.3.4", 16).u32(77).text("name", 64).text("pw", 33).u8(5)), 128},
      {"get server list", [] { return BuildGetServerList("1.2.3.4", 77, "name", "pw", 5); },
       Message(0x273, Body().text("1.2.3.4", 16).u32(77).text("name", 64).text("pw", 33).u8(5).u8(1)), 129},
  };
  for (const Case& c : cases) {
    // Builders run only here, after the globals above have been filled.
    Bytes got = c.build();
    EXPECT_EQ(got.size(), c.size) << c.name;
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(ConfRequests, LargestTransmitDataFillsOneWholeMessage) {
  // The message is the 10-byte header, 8 bytes of t, s, type and n, then the data. So 65536 - 18 =
  // 65518 data bytes, and the length field holds 8 + 65518 = 65526.
  Bytes data(kMaxTransmitData, 0x5A);
  Bytes m = BuildTransmitData(1, 2, 3, data.data(), uint16_t(data.size()));
  ASSERT_EQ(m.size(), 65536u);
  EXPECT_EQ(m[8] | (m[9] << 8), 65526);
  // Bytes 16 and 17 are the n field: the header's 10 bytes plus t, s and type.
  EXPECT_EQ(m[16] | (m[17] << 8), 65518);
  EXPECT_EQ(m.back(), 0x5A);
}

}  // namespace
