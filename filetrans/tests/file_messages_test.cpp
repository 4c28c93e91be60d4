/*
 * Checks the byte layout and parsing rules of the file-transfer messages. Every message starts
 * with a little-endian command and the version 0x9901, and builders and parsers must round-trip.
 * Parsers refuse input shorter than the message declares, and for data messages longer input as
 * well. The cases trace exact bytes, so a change of layout fails here.
 */
#include "filetrans/file_messages.h"

#include <gtest/gtest.h>

using namespace qv::filetrans;

namespace {

// Builds a request with recognisable bytes in each field; only a send request carries a size, so
// the size field is zero for the others.
FileRequest Request(uint16_t command) {
  FileRequest q;
  q.command = command;
  q.confId = 0x04030201;
  for (int i = 0; i < 16; ++i) q.fileId[i] = uint8_t(0xA0 + i);
  q.index1 = 3;
  q.position = 0x1000;
  q.size = command == CMD_FILE_CTOS_REQSEND ? 0x2345 : 0;
  q.password = 0xDEADBEEF;
  q.extra = 7;
  return q;
}

// Layout traced by the checks: command 0-1, version 2-3, confId 4-7 (0x04030201 gives 01 first and
// 04 last), fileId 8-23, index 24-25, position 26-29 (0x1000 gives 00 10), size 30-33, password
// 34-37, and in the extended request two extra bytes at 38-39.
TEST(FileMessages, RequestBytes) {
  struct Case {
    uint16_t command;
    size_t size;
    uint8_t sizeField[4];
  } cases[] = {
      {CMD_FILE_CTOS_REQSEND, 38, {0x45, 0x23, 0, 0}},
      {CMD_FILE_CTOS_REQRECV, 38, {0, 0, 0, 0}},
      {CMD_FILE_CTOS_REQRECV_EX, 40, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<uint8_t> b = BuildFileRequest(Request(c.command));
    ASSERT_EQ(b.size(), c.size);
    EXPECT_EQ(b[0], uint8_t(c.command));
    EXPECT_EQ(b[1], uint8_t(c.command >> 8));
    EXPECT_EQ(b[2], 0x01);  // version 0x9901
    EXPECT_EQ(b[3], 0x99);
    EXPECT_EQ(b[4], 0x01);
    EXPECT_EQ(b[7], 0x04);
    EXPECT_EQ(b[8], 0xA0);
    EXPECT_EQ(b[23], 0xAF);
    EXPECT_EQ(b[24], 3);  // index + 1
    EXPECT_EQ(b[25], 0);
    EXPECT_EQ(b[26], 0x00);  // position
    EXPECT_EQ(b[27], 0x10);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b[30 + i], c.sizeField[i]);
    EXPECT_EQ(b[34], 0xEF);  // password
    EXPECT_EQ(b[37], 0xDE);
    if (c.size == 40) {
      EXPECT_EQ(b[38], 7);
    }
    FileRequest back;
    ASSERT_TRUE(ParseFileRequest(b.data(), b.size(), &back));
    EXPECT_EQ(back.index1, 3);
    EXPECT_FALSE(ParseFileRequest(b.data(), b.size() - 1, &back));
  }
}

TEST(FileMessages, AnswersOrderAndShortInput) {
  // Upload answer: index before result; download answers: result before index.
  std::vector<uint8_t> s = BuildSendResult(5, 1);
  EXPECT_EQ(s, (std::vector<uint8_t>{0x01, 0x23, 0x01, 0x99, 5, 0, 1, 0}));
  std::vector<uint8_t> r = BuildRecvResult(CMD_FILE_STOC_REQRECV_RESULT, 1, 5, 70000);
  // 70000 is 0x00011170, hence 70 11 01 00 in the last four bytes; the upload answer's command is
  // 0x2301 and the download answer's is 0x2303.
  EXPECT_EQ(r, (std::vector<uint8_t>{0x03, 0x23, 0x01, 0x99, 1, 0, 5, 0, 0x70, 0x11, 0x01, 0}));

  RecvResult a;
  ASSERT_TRUE(ParseRecvResult(r.data(), r.size(), &a));
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.index1, 5);
  EXPECT_EQ(a.size, 70000u);
  // Every prefix of the 12-byte answer, including empty input, is refused.
  for (size_t n = 0; n < r.size(); ++n) EXPECT_FALSE(ParseRecvResult(r.data(), n, &a)) << n;
  SendResult sr;
  SendStatus st;
  FileEof eof;
  EXPECT_FALSE(ParseSendResult(s.data(), 7, &sr));
  EXPECT_FALSE(ParseSendStatus(s.data(), 7, &st));
  EXPECT_FALSE(ParseFileEof(s.data(), 7, &eof));
  std::vector<uint8_t> e = BuildFileEof(2, 4000);
  ASSERT_TRUE(ParseFileEof(e.data(), e.size(), &eof));
  EXPECT_EQ(eof.position, 4000u);
}

// An answer is accepted only when its result is 0 and its command, version and index all match; a
// plain answer is refused when the extended one was expected.
TEST(FileMessages, AcceptanceOfDownloadAnswers) {
  struct Case {
    const char* name;
    std::vector<uint8_t> answer;
    uint16_t expected;
    bool ok;
  } cases[] = {
      {"good", BuildRecvResult(CMD_FILE_STOC_REQRECV_RESULT, 0, 2, 10), CMD_FILE_STOC_REQRECV_RESULT, true},
      {"extended", BuildRecvResult(CMD_FILE_STOC_REQRECV_EX_RESULT, 0, 2, 10), CMD_FILE_STOC_REQRECV_EX_RESULT, true},
      {"plain after extended", BuildRecvResult(CMD_FILE_STOC_REQRECV_RESULT, 0, 2, 10),
       CMD_FILE_STOC_REQRECV_EX_RESULT, false},
      {"refused", BuildRecvResult(CMD_FILE_STOC_REQRECV_RESULT, 1, 2, 10), CMD_FILE_STOC_REQRECV_RESULT, false},
      {"wrong version", BuildRecvResult(CMD_FILE_STOC_REQRECV_RESULT, 0, 2, 10, 0x9902), CMD_FILE_STOC_REQRECV_RESULT,
       false},
      {"wrong index", BuildRecvResult(CMD_FILE_STOC_REQRECV_RESULT, 0, 3, 10), CMD_FILE_STOC_REQRECV_RESULT, false},
  };
  for (const Case& c : cases) {
    RecvResult a;
    ASSERT_TRUE(ParseRecvResult(c.answer.data(), c.answer.size(), &a));
    EXPECT_EQ(AcceptsRequest(a, c.expected, 2), c.ok) << c.name;
  }
}

// A data message parses only when its length matches the bytes received. One byte short or one
// extra fails, as do an EOF message and a 3-byte prefix; on success p points into the message
// itself.
TEST(FileMessages, DataLengthMustMatch) {
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  std::vector<uint8_t> d = BuildFileData(bytes, 5);
  const uint8_t* p = nullptr;
  uint16_t n = 0;
  ASSERT_TRUE(ParseFileData(d.data(), d.size(), &p, &n));
  EXPECT_EQ(n, 5);
  EXPECT_EQ(p[4], 5);
  EXPECT_FALSE(ParseFileData(d.data(), d.size() - 1, &p, &n));
  d.push_back(0);
  EXPECT_FALSE(ParseFileData(d.data(), d.size(), &p, &n));
  std::vector<uint8_t> eof = BuildFileEof(1, 0);
  EXPECT_FALSE(ParseFileData(eof.data(), eof.size(), &p, &n));
  EXPECT_FALSE(ParseFileData(d.data(), 3, &p, &n));
}

}  // namespace
