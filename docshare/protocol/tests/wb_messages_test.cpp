/*
 * Tests for the whiteboard message writers and reader against fixed byte vectors written as hex
 * text. Each Build function's output is compared byte for byte, size limits and name limits are
 * checked, and then ReadServerMessage is checked for framing, unknown commands, each server layout
 * and the fields it fills in. Every message has a 10-byte header whose bytes 8 and 9 hold the
 * payload length, little-endian. Multi-byte fields in the payloads are little-endian too, so 800
 * is written 2003.
 */
#include "docshare/protocol/wb_messages.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <vector>

namespace qv::docshare {
namespace {

// Drops every non-hex character, so the expected strings may contain spaces, then reads digit
// pairs. An odd last digit is ignored.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Bytes first through first+15, which match kGuid00, kGuid10 and kGuid20 for first = 0, 0x10 and
// 0x20.
WbGuid Seq(uint8_t first) {
  WbGuid g;
  for (int i = 0; i < 16; ++i) g.bytes[i] = uint8_t(first + i);
  return g;
}

const char* kGuid00 = "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";
const char* kGuid10 = "10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f";
const char* kGuid20 = "20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f";

struct WriterCase {
  const char* name;
  WbMessage built;
  std::string expected;
};

TEST(WbMessageWriters, MatchByteVectors) {
  const uint8_t records[] = {3, 1, 2, 3, 4};
  WbUploadRequest up;
  up.meetingId = 0x01020304;
  up.file = Seq(0);
  up.libraryImport = 1;
  up.width = 800;
  up.height = 600;
  up.pageCount = 12;
  up.name = "ab";
  // A copy with a zero meeting id, shownImport set instead of libraryImport, and an empty name.
  // Its length field is 0x20 = 32, two less than the 34 of the "ab" request.
  WbUploadRequest shown = up;
  shown.meetingId = 0;
  shown.libraryImport = 0;
  shown.shownImport = 1;
  shown.name = "";

  // Length fields are traced from the payloads. For example, the login's 0c00 is 12 bytes of three
  // 4-byte values, and the page count's 1d00 is 2 + 4 + 16 + 2 + 4 + 1 = 29. Build arguments do
  // not always appear in payload order: page count writes its second argument first and the 7
  // after the guid.
  const std::vector<WriterCase> cases = {
      {"login", BuildLogin(0x11223344, 0x55667788, 0),
       "01880000 0881 0000 0c00 44332211 88776655 00000000"},
      {"heartbeat", BuildHeartbeat(), "01880000 3883 0000 0000"},
      {"wbdata", BuildWbData(records, sizeof records), "01880000 0181 0000 0700 0500 0301020304"},
      {"upload request", BuildUploadRequest(up),
       std::string("01880000 0381 0000 2200 0000 04030201") + kGuid00 +
           "01 00 2003 5802 0c00 00 02 6162"},
      {"shown upload request", BuildUploadRequest(shown),
       std::string("01880000 0381 0000 2000 0000 00000000") + kGuid00 + "00 00 2003 5802 0c00 01 00"},
      {"upload result", BuildUploadResult(Seq(0), 1),
       std::string("01880000 0481 0000 1200") + kGuid00 + "0100"},
      {"page count", BuildPageCount(7, 0x0a0b0c0d, Seq(0x10), 0xdeadbeef, 1),
       std::string("01880000 0681 0000 1d00 0000 0d0c0b0a") + kGuid10 + "0700 efbeadde 01"},
      {"lib rename", BuildLibRename(Seq(0), "x"), std::string("01880000 0185 0000 1200") + kGuid00 + "01 78"},
      {"lib delete", BuildLibDelete(Seq(0x20)), std::string("01880000 0385 0000 1000") + kGuid20},
      {"lib move", BuildLibMove(Seq(0), Seq(0x10), Seq(0x20)),
       std::string("01880000 0585 0000 3000") + kGuid00 + kGuid10 + kGuid20},
      {"lib new folder", BuildLibNewFolder(Seq(0x10), ""), std::string("01880000 0785 0000 1100") + kGuid10 + "00"},
      {"lib list", BuildLibList(), "01880000 0985 0000 0000"},
  };
  for (const WriterCase& c : cases) EXPECT_EQ(c.built, Hex(c.expected)) << c.name;
}

TEST(WbMessageWriters, WbDataKeepsEveryRelayedFormWithin64KiB) {
  std::vector<uint8_t> records(kWbMaxRecordBytes + 1, 0xAB);
  const WbMessage largest = BuildWbData(records.data(), kWbMaxRecordBytes);
  // With the 2-byte record count, kWbMaxRecordBytes is 65,516. The payload is then 65,518 bytes
  // and the message is 65,528 bytes with the header.
  ASSERT_EQ(largest.size(), 65528u);
  EXPECT_EQ(largest[8] | largest[9] << 8, 65518);
  // The relayed CMD_STOC_WBDATA_EX form adds 8 bytes: exactly 65,536.
  EXPECT_EQ(largest.size() + 8, kWbMaxMessage);
  // Too many bytes, zero bytes or a null pointer all give an empty message rather than a shortened
  // one.
  EXPECT_TRUE(BuildWbData(records.data(), kWbMaxRecordBytes + 1).empty());
  EXPECT_TRUE(BuildWbData(records.data(), 0).empty());
  EXPECT_TRUE(BuildWbData(nullptr, 5).empty());
}

TEST(WbMessageWriters, NamesLongerThan255BytesAreRefused) {
  const std::string longest(255, 'n'), tooLong(256, 'n');
  // 10 header bytes, then a 16-byte guid and a 1-byte name length, then the name. A one-byte
  // length cannot hold 256, so that name is refused.
  EXPECT_EQ(BuildLibRename(Seq(0), longest).size(), 10u + 17 + 255);
  EXPECT_TRUE(BuildLibRename(Seq(0), tooLong).empty());
  EXPECT_TRUE(BuildLibNewFolder(Seq(0), tooLong).empty());
  WbUploadRequest up;
  up.name = longest;
  // The upload request has 32 payload bytes before the name, the last of which is the name length.
  EXPECT_EQ(BuildUploadRequest(up).size(), 10u + 32 + 255);
  up.name = tooLong;
  EXPECT_TRUE(BuildUploadRequest(up).empty());
}

WbMessage Server(uint16_t cmd, uint16_t status, const std::string& payloadHex) {
  const std::vector<uint8_t> p = Hex(payloadHex);
  // Builds a message as if sent by the server, so the reader tests can set any command and status.
  return BuildWbMessage(cmd, status, p.data(), p.size());
}

TEST(WbMessageReader, RefusesMessagesWhoseSizeDisagreesWithTheHeader) {
  WbServerMessage m;
  const WbMessage login = Server(CMD_STOC_LOGININ, 0, "");
  // The received size must equal exactly 10 plus the length field. Nine bytes cannot even hold the
  // header, and null with a size of 0 is refused the same way.
  EXPECT_EQ(ReadServerMessage(login.data(), 9, &m), WbReadResult::WrongSize);
  EXPECT_EQ(ReadServerMessage(nullptr, 0, &m), WbReadResult::WrongSize);
  // Length field 12, but 23 bytes arrived (and 21 bytes).
  WbMessage twelve = Server(CMD_STOC_LOGININ, 0, "000000000000000000000000");
  twelve.push_back(0);
  EXPECT_EQ(ReadServerMessage(twelve.data(), twelve.size(), &m), WbReadResult::WrongSize);
  EXPECT_EQ(ReadServerMessage(twelve.data(), 21, &m), WbReadResult::WrongSize);
  // 10 + 12 = 22, the only size accepted for this message.
  EXPECT_EQ(ReadServerMessage(twelve.data(), 22, &m), WbReadResult::Ok);
}

TEST(WbMessageReader, ReportsUnknownCommands) {
  WbServerMessage m;
  const WbMessage msg = Server(0x1234, 0, "01");
  EXPECT_EQ(ReadServerMessage(msg.data(), msg.size(), &m), WbReadResult::Unknown);
  // The command is still stored when the result is Unknown, so callers can tell which command it
  // was.
  EXPECT_EQ(m.command, 0x1234);
}

struct ReadCase {
  const char* name;
  WbMessage msg;
  WbReadResult result;
};

TEST(WbMessageReader, ChecksEveryLayout) {
  const std::string g0 = kGuid00, g1 = kGuid10, g2 = kGuid20;
  // Counts and length bytes must match the bytes that follow, so wbdata's 0300 with three bytes is
  // Ok while 0400 is Malformed. Some refusals are Ok with an empty payload: login status 3, rename
  // status 1 and list status 5. A refused upload still needs its 2 bytes and guid.
  const std::vector<ReadCase> cases = {
      {"login ok", Server(CMD_STOC_LOGININ, 0, ""), WbReadResult::Ok},
      {"login refused", Server(CMD_STOC_LOGININ, 3, ""), WbReadResult::Ok},
      {"heartbeat", Server(CMD_HEARTBEAT, 0, ""), WbReadResult::Ok},
      {"wbdata", Server(CMD_STOC_WBDATA, 0, "0300 040a0b"), WbReadResult::Ok},
      {"wbdata count past end", Server(CMD_STOC_WBDATA, 0, "0400 040a0b"), WbReadResult::Malformed},
      {"wbdata without count", Server(CMD_STOC_WBDATA, 0, "03"), WbReadResult::Malformed},
      {"wbdata ex", Server(CMD_STOC_WBDATA_EX, 0, "ffffffffffffffff 0300 040a0b"), WbReadResult::Ok},
      {"wbdata ex short", Server(CMD_STOC_WBDATA_EX, 0, "ffffffffffffffff 03"), WbReadResult::Malformed},
      {"page count", Server(CMD_FILE_PAGECOUNT, 0, "0000 00000000" + g0 + "0500 00000000 01"), WbReadResult::Ok},
      {"page count short", Server(CMD_FILE_PAGECOUNT, 0, "0000 00000000" + g0 + "0500 00000000"),
       WbReadResult::Malformed},
      {"upload granted", Server(CMD_STOC_REQUPLOAD_RESULT, 0, "0000" + g0 + "78563412 02 2f61"), WbReadResult::Ok},
      {"upload granted path past end", Server(CMD_STOC_REQUPLOAD_RESULT, 0, "0000" + g0 + "78563412 03 2f61"),
       WbReadResult::Malformed},
      {"upload refused", Server(CMD_STOC_REQUPLOAD_RESULT, 2, "0000" + g0), WbReadResult::Ok},
      {"upload refused without guid", Server(CMD_STOC_REQUPLOAD_RESULT, 2, "0000 0001"), WbReadResult::Malformed},
      {"rename", Server(CMD_STOC_LIB_RENAME, 0, g0 + "01 41"), WbReadResult::Ok},
      {"rename name past end", Server(CMD_STOC_LIB_RENAME, 0, g0 + "02 41"), WbReadResult::Malformed},
      {"rename refused", Server(CMD_STOC_LIB_RENAME, 1, ""), WbReadResult::Ok},
      {"delete", Server(CMD_STOC_LIB_DELETE, 0, g0), WbReadResult::Ok},
      {"delete short", Server(CMD_STOC_LIB_DELETE, 0, "0001"), WbReadResult::Malformed},
      {"move", Server(CMD_STOC_LIB_MOVE, 0, g0 + g1 + g2), WbReadResult::Ok},
      {"move short", Server(CMD_STOC_LIB_MOVE, 0, g0 + g1), WbReadResult::Malformed},
      {"new folder", Server(CMD_STOC_LIB_NEWFOLDER, 0, g0 + g1 + "00"), WbReadResult::Ok},
      {"new folder without name length", Server(CMD_STOC_LIB_NEWFOLDER, 0, g0 + g1), WbReadResult::Malformed},
      {"list chunk", Server(CMD_STOC_LIB_LIST, 0, "0a000000 00000000 0200 aabb"), WbReadResult::Ok},
      {"list chunk past end", Server(CMD_STOC_LIB_LIST, 0, "0a000000 00000000 0300 aabb"), WbReadResult::Malformed},
      {"list refused", Server(CMD_STOC_LIB_LIST, 5, ""), WbReadResult::Ok},
  };
  for (const ReadCase& c : cases) {
    WbServerMessage m;
    EXPECT_EQ(ReadServerMessage(c.msg.data(), c.msg.size(), &m), c.result) << c.name;
  }
}

TEST(WbMessageReader, ReadsTheFieldsTheClientUses) {
  WbServerMessage m;
  // For the _EX form the reader skips the 8 leading bytes and the 2-byte count, so data points at
  // the three record bytes.
  WbMessage msg = Server(CMD_STOC_WBDATA_EX, 0, "0102030405060708 0300 040a0b");
  ASSERT_EQ(ReadServerMessage(msg.data(), msg.size(), &m), WbReadResult::Ok);
  EXPECT_EQ(std::vector<uint8_t>(m.data, m.data + m.dataLen), Hex("040a0b"));

  msg = Server(CMD_FILE_PAGECOUNT, 0, std::string("ffff 01020304") + kGuid10 + "0900 aabbccdd 01");
  ASSERT_EQ(ReadServerMessage(msg.data(), msg.size(), &m), WbReadResult::Ok);
  EXPECT_EQ(m.guid[0], Seq(0x10));
  // 0900 is read as 9 and the last byte 01 as finished. The 4-byte fields before the guid and
  // after the count are not checked here.
  EXPECT_EQ(m.pageCount, 9);
  EXPECT_EQ(m.finished, 1);

  msg = Server(CMD_STOC_REQUPLOAD_RESULT, 0, std::string("0000") + kGuid20 + "78563412 03 2f6162");
  ASSERT_EQ(ReadServerMessage(msg.data(), msg.size(), &m), WbReadResult::Ok);
  EXPECT_EQ(m.guid[0], Seq(0x20));
  // 78563412 read little-endian gives 0x12345678. The length byte 03 then takes all of "/ab".
  EXPECT_EQ(m.password, 0x12345678u);
  EXPECT_EQ(m.text, "/ab");

  msg = Server(CMD_STOC_LIB_NEWFOLDER, 0, std::string(kGuid10) + kGuid00 + "02 6869");
  ASSERT_EQ(ReadServerMessage(msg.data(), msg.size(), &m), WbReadResult::Ok);
  EXPECT_EQ(m.guid[0], Seq(0x10));
  // The guids are stored in the order they appear: the first in guid[0] and the second in guid[1].
  EXPECT_EQ(m.guid[1], Seq(0));
  EXPECT_EQ(m.text, "hi");

  msg = Server(CMD_STOC_LIB_LIST, 0, "40420f00 10000000 0200 aabb");
  ASSERT_EQ(ReadServerMessage(msg.data(), msg.size(), &m), WbReadResult::Ok);
  // 40420f00 is 1,000,000 and 10000000 is 16, both little-endian, followed by a 2-byte count of
  // the chunk bytes.
  EXPECT_EQ(m.total, 1000000u);
  EXPECT_EQ(m.position, 16u);
  EXPECT_EQ(m.dataLen, 2u);
}

}  // namespace
}  // namespace qv::docshare
