/*
 * Checks the media protocol byte for byte: each request builder against hand-assembled bytes and
 * sizes, the answer reader's exact-length and version rules, port lists and field offsets, and the
 * datagram header layouts. H and Cat assemble the expected bytes; Resized and WithVersion spoil a
 * good message so that its refusal kind can be checked.
 */
#include "media/session/media_protocol.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv::media;

namespace {

// Header bytes for a command with a result and a body length.
Bytes H(uint16_t cmd, uint16_t result, uint16_t len) {
  // Ten header bytes, all little-endian: command at 0-1, 22 at offset 2 (WithVersion's 21 there is
  // refused as kBadVersion), three zero bytes, result at 6-7, body length at 8-9. H(0x1111, 0, 11)
  // gives 11 11 16 00 00 00 00 00 0B 00.
  return {uint8_t(cmd), uint8_t(cmd >> 8), 22, 0, 0, 0, uint8_t(result), uint8_t(result >> 8), uint8_t(len), uint8_t(len >> 8)};
}

// a is taken by value, so the caller's bytes are never changed.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct RequestCase {
  const char* name;
  Bytes built;
  Bytes expected;
};

}  // namespace

// Login's body is the media id, then both 32-bit values, each little-endian, then a flag of 1;
// ChangeVideoSize(9, 288, 2) writes 288 as 0x20 0x01.
TEST(MediaProtocol, RequestsHaveTheirExactBytesAndSizes) {
  const RequestCase cases[] = {
      {"ConnectTag", BuildConnectTag(), {0x28, 0x11}},
      {"Login", BuildLogin(0x0102, 0x11223344, 0xA0B0C0D0),
       Cat(H(0x1111, 0, 11), {0x02, 0x01, 0x44, 0x33, 0x22, 0x11, 0xD0, 0xC0, 0xB0, 0xA0, 1})},
      {"StartRecvVideo", BuildStartRecvVideo(7, 0x01020304), Cat(H(0x1112, 0, 6), {7, 0, 4, 3, 2, 1})},
      {"StopRecvVideo", BuildStopRecvVideo(0x1234), Cat(H(0x1113, 0, 2), {0x34, 0x12})},
      {"ChangeVideoSize", BuildChangeVideoSize(9, 288, 2), Cat(H(0x1114, 0, 6), {9, 0, 0x20, 0x01, 2, 0})},
      {"PauseRecvVideo", BuildPauseRecvVideo(9, 1), Cat(H(0x1115, 0, 3), {9, 0, 1})},
      {"StartRecvAudio", BuildStartRecvAudio(5, 55), Cat(H(0x1122, 0, 6), {5, 0, 55, 0, 0, 0})},
      {"StopRecvAudio", BuildStopRecvAudio(5), Cat(H(0x1123, 0, 2), {5, 0})},
      {"Heartbeat", BuildHeartbeat(), H(0x1125, 0, 0)},
      {"ChangeNetType", BuildChangeNetType(1), Cat(H(0x1127, 0, 1), {1})},
      {"UdpData", BuildUdpData("\x01\x05\x00", 3), Cat(H(0x1227, 0, 3), {1, 5, 0})},
  };
  // Each size is 10 header bytes plus the body length, e.g. Login 10 + 11 = 21 and Heartbeat 10;
  // only the connect tag is a bare 2 bytes.
  const size_t sizes[] = {2, 21, 16, 12, 16, 13, 16, 12, 10, 11, 13};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].built, cases[i].expected) << cases[i].name;
    EXPECT_EQ(cases[i].built.size(), sizes[i]) << cases[i].name;
  }
}

// The whole message, header included, may be at most 0xFFFF bytes: 65525 bytes of datagram give
// exactly 65535, and one byte more gives an empty result.
TEST(MediaProtocol, UdpDataRefusesADatagramTooLongForItsLengthField) {
  Bytes big(0xFFFF - 10, 0);
  EXPECT_EQ(BuildUdpData(big.data(), big.size()).size(), 0xFFFFu);
  Bytes tooBig(0xFFFF - 9, 0);
  EXPECT_TRUE(BuildUdpData(tooBig.data(), tooBig.size()).empty());
}

// Each pair sits on one side of a boundary: up to 244 is class 1 (negatives too), 245-394 is 2,
// 395-485 is 3, 486-592 is 4, 593-646 is 5, 647-727 is 6, and 728 and above is 7.
TEST(MediaProtocol, VideoSizeClassBoundaries) {
  const std::pair<int16_t, uint16_t> cases[] = {{-5, 1},  {244, 1}, {245, 2}, {394, 2}, {395, 3}, {485, 3},
                                                {486, 4}, {592, 4}, {593, 5}, {646, 5}, {647, 6}, {727, 6},
                                                {728, 7}, {32767, 7}};
  for (const auto& [h, c] : cases) EXPECT_EQ(VideoSizeClass(h), c) << h;
}

namespace {

struct AnswerCase {
  const char* name;
  Bytes message;
  ServerMessage::Kind kind;
};

// Pads with zeros or cuts the tail, so a message can be made one byte longer or shorter.
Bytes Resized(Bytes b, size_t n) {
  b.resize(n, 0);
  return b;
}

// Offset 2 holds the version byte that H sets to 22.
Bytes WithVersion(Bytes b, uint8_t v) {
  b[2] = v;
  return b;
}

}  // namespace

// A login answer is 138 bytes, and one byte more or less is kWrongLength. A UdpData message must
// be exactly 10 plus its length field, an empty one included. Fewer than 10 bytes is kShort, and
// an unknown command is kUnknown.
TEST(MediaProtocol, AnswersAreAcceptedOnlyAtTheirExactLength) {
  const Bytes login = BuildLoginAnswer(0, {9000, 9001});
  const AnswerCase cases[] = {
      {"Login138", login, ServerMessage::kLogin},
      {"Login137", Resized(login, 137), ServerMessage::kWrongLength},
      {"Login139", Resized(login, 139), ServerMessage::kWrongLength},
      {"StartRecvVideo", BuildStartRecvVideoAnswer(0, 3), ServerMessage::kStartRecvVideo},
      {"StartRecvVideo13", Resized(BuildStartRecvVideoAnswer(0, 3), 13), ServerMessage::kWrongLength},
      {"StartSendVideo", BuildStartSendVideo(0), ServerMessage::kStartSendVideo},
      {"StartSendVideo10", Resized(BuildStartSendVideo(0), 10), ServerMessage::kWrongLength},
      {"StopSendVideo", BuildStopSendVideo(1), ServerMessage::kStopSendVideo},
      {"ChangeVideoSize", BuildChangeVideoSizeAnswer(300), ServerMessage::kChangeVideoSize},
      {"ChangeVideoSize15", Resized(BuildChangeVideoSizeAnswer(300), 15), ServerMessage::kWrongLength},
      {"StartRecvAudio", BuildStartRecvAudioAnswer(0, 4), ServerMessage::kStartRecvAudio},
      {"StartSendAudio", BuildStartSendAudio(0), ServerMessage::kStartSendAudio},
      {"StopSendAudio", BuildStopSendAudio(0), ServerMessage::kStopSendAudio},
      {"StopSendAudio11", Resized(BuildStopSendAudio(0), 11), ServerMessage::kWrongLength},
      {"Heartbeat", BuildHeartbeatAnswer(), ServerMessage::kHeartbeat},
      {"ResendAV", BuildResendAV(4, 1), ServerMessage::kResendAV},
      {"ResendAV16", Resized(BuildResendAV(4, 1), 16), ServerMessage::kWrongLength},
      {"UdpData", BuildUdpData("\x04\x01\x00\x00\x00\x00", 6), ServerMessage::kUdpData},
      {"UdpDataEmpty", BuildUdpData("", 0), ServerMessage::kUdpData},
      {"UdpDataLongerThanItsLength", Resized(BuildUdpData("\x04\x01", 2), 13), ServerMessage::kBadUdpData},
      {"UdpDataShorterThanItsLength", Resized(BuildUdpData("\x04\x01\x02", 3), 12), ServerMessage::kBadUdpData},
      {"Version21", WithVersion(BuildHeartbeatAnswer(), 21), ServerMessage::kBadVersion},
      {"NineBytes", Resized(BuildHeartbeatAnswer(), 9), ServerMessage::kShort},
      {"UnknownId", H(0x1299, 0, 0), ServerMessage::kUnknown},
  };
  for (const AnswerCase& c : cases)
    EXPECT_EQ(ReadServerMessage(c.message.data(), c.message.size()).kind, c.kind) << c.name;
}

// The list stops at the first 0, so {9000, 9001, 0, 9003} keeps two ports; 64 ports fill it with
// no terminating 0, and an empty list reads as 0 ports. The result 3 comes back in the header.
TEST(MediaProtocol, LoginAnswerPortListEndsAtFirstZeroOrAfterSixtyFour) {
  ServerMessage m = ReadServerMessage(BuildLoginAnswer(3, {9000, 9001, 0, 9003}).data(), kLoginAnswerSize);
  EXPECT_EQ(m.head.wResult, 3);
  ASSERT_EQ(m.portCount, 2u);
  EXPECT_EQ(m.ports[1], 9001);
  std::vector<uint16_t> full;
  for (uint16_t i = 0; i < 64; ++i) full.push_back(uint16_t(10000 + i));
  m = ReadServerMessage(BuildLoginAnswer(0, full).data(), kLoginAnswerSize);
  ASSERT_EQ(m.portCount, 64u);
  EXPECT_EQ(m.ports[63], 10063);
  EXPECT_EQ(ReadServerMessage(BuildLoginAnswer(0, {}).data(), kLoginAnswerSize).portCount, 0u);
}

// The UdpData reader returns a pointer into the input just past the 10-byte header, not a copy.
TEST(MediaProtocol, AnswerFieldsAreReadFromTheirOffsets) {
  ServerMessage m = ReadServerMessage(BuildChangeVideoSizeAnswer(0x0321).data(), 16);
  EXPECT_EQ(m.value, 0x0321);
  m = ReadServerMessage(BuildResendAV(0x0456, 1).data(), 17);
  EXPECT_EQ(m.wMediaID, 0x0456);
  EXPECT_EQ(m.resendKind, 1);
  const Bytes udp = BuildUdpData("\x03\x07\x00", 3);
  m = ReadServerMessage(udp.data(), udp.size());
  ASSERT_EQ(m.datagramLen, 3u);
  EXPECT_EQ(m.datagram, udp.data() + 10);
}

// A StartRecvAudio of 17 bytes is one more than its 16 and is refused as kWrongLength.
TEST(MediaProtocol, ClientRequestsReadBackAsWritten) {
  Bytes b = BuildLogin(12, 34, 56);
  ClientMessage m = ReadClientMessage(b.data(), b.size());
  EXPECT_EQ(m.kind, ClientMessage::kLogin);
  EXPECT_EQ(m.wMediaID, 12);
  EXPECT_EQ(m.dwParam, 34u);
  EXPECT_EQ(m.dwParam2, 56u);
  EXPECT_EQ(m.flag, 1);
  b = BuildChangeVideoSize(3, 400, 3);
  m = ReadClientMessage(b.data(), b.size());
  EXPECT_EQ(m.value, 400);
  EXPECT_EQ(m.sizeType, 3);
  b = BuildConnectTag();
  EXPECT_EQ(ReadClientMessage(b.data(), b.size()).kind, ClientMessage::kConnectTag);
  b = Resized(BuildStartRecvAudio(1, 2), 17);
  EXPECT_EQ(ReadClientMessage(b.data(), b.size()).kind, ClientMessage::kWrongLength);
}

// Video datagram: type byte 3, media id little-endian, flags, main and sub number, then the
// payload. With flags 0x07 all three flag bits are set, and ReadVideoHead needs all 6 header
// bytes.
TEST(MediaDatagram, HeadersHaveTheirExactLayout) {
  ST_UDP_VIDEO_HEAD v;
  v.wMediaID = 0x0A0B;
  v.flags = 0x07;
  v.bMainNum = 0xC5;  // bits 6 and 7 carry nothing
  v.bSubNum = 3;
  Bytes d = BuildVideoDatagram(v, "xy", 2);
  EXPECT_EQ(d, (Bytes{3, 0x0B, 0x0A, 0x07, 0xC5, 3, 'x', 'y'}));
  ST_UDP_VIDEO_HEAD r;
  ASSERT_TRUE(ReadVideoHead(d.data(), d.size(), &r));
  EXPECT_TRUE(r.Fec());
  EXPECT_TRUE(r.FirstPiece());
  EXPECT_TRUE(r.LastPiece());
  // 0xC5 with its top two bits dropped is 0x05.
  EXPECT_EQ(r.FrameNumber(), 5);
  EXPECT_FALSE(ReadVideoHead(d.data(), 5, &r));

  ST_UDP_AUDIO_HEAD a;
  a.wMediaID = 2;
  // Pack puts the codec in the low five bits and the FEC type in the top three: 5 << 5 = 0xA0, and
  // 0xA0 | 0x13 = 0xB3.
  a.codecFec = ST_UDP_AUDIO_HEAD::Pack(0x13, 5);
  a.sequence = 0xBEEF;
  d = BuildAudioDatagram(a, "p", 1);
  EXPECT_EQ(d, (Bytes{4, 2, 0, 0xB3, 0xEF, 0xBE, 'p'}));
  ST_UDP_AUDIO_HEAD ar;
  ASSERT_TRUE(ReadAudioHead(d.data(), d.size(), &ar));
  EXPECT_EQ(ar.Codec(), 0x13);
  EXPECT_EQ(ar.FecType(), 5);
  // The audio datagram's first byte is 4, so the video reader refuses it by type, whatever its
  // length.
  EXPECT_FALSE(ReadVideoHead(d.data(), d.size(), &r));  // another type

  // Type 1, then the media id low byte first.
  EXPECT_EQ(BuildKeepAlive(0x0102), (Bytes{1, 2, 1}));
}

// 7 header bytes plus a 32-byte block make 39: type, stream id, reporter id, and the block length
// at offset 5. The reader needs that length to be 32 and every block byte present, and it points
// into the input.
TEST(MediaDatagram, FeedbackIsReadOnlyWhenTheWholeBlockIsThere) {
  uint8_t block[32];
  for (int i = 0; i < 32; ++i) block[i] = uint8_t(i);
  Bytes d = BuildAudioFeedback(7, 8, block);
  ASSERT_EQ(d.size(), 39u);
  AudioFeedback f;
  ASSERT_TRUE(ReadAudioFeedback(d.data(), d.size(), &f));
  EXPECT_EQ(f.wStreamMediaID, 7);
  EXPECT_EQ(f.wReporterMediaID, 8);
  EXPECT_EQ(f.blockLen, 32);
  EXPECT_EQ(f.block, d.data() + 7);
  EXPECT_FALSE(ReadAudioFeedback(d.data(), 38, &f));  // a block cut short is never read
  d[5] = 31;
  EXPECT_FALSE(ReadAudioFeedback(d.data(), d.size(), &f));
}
