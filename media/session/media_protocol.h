// Media-server protocol: the TCP messages between a client and the media server (each one
// transport message beginning with the 10-byte ST_CMD_HEAD, except the bare connect tag) and
// the media datagrams (keep-alive, video piece, audio packet, audio feedback). Writers build
// the exact bytes; readers check lengths before every field and never read past the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::media {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t LUMORA_CMD_VERSION = 22;
constexpr size_t kCmdHeadSize = 10;
constexpr uint16_t MD_CONNECT_TAG = 0x1128;

// Requests, client to server.
constexpr uint16_t REQUEST_MD_LOGIN = 0x1111;
constexpr uint16_t REQUEST_MD_START_RECV_VIDEO = 0x1112;
constexpr uint16_t REQUEST_MD_STOP_RECV_VIDEO = 0x1113;
constexpr uint16_t REQUEST_MD_CHANGE_VIDEO_SIZE = 0x1114;
constexpr uint16_t REQUEST_MD_PAUSE_RECV_VIDEO = 0x1115;
constexpr uint16_t REQUEST_MD_START_RECV_AUDIO = 0x1122;
constexpr uint16_t REQUEST_MD_STOP_RECV_AUDIO = 0x1123;
constexpr uint16_t REQUEST_MD_HEARTBEAT = 0x1125;
constexpr uint16_t REQUEST_MD_CHANGE_NET_TYPE = 0x1127;
// Both directions: one media datagram carried inside the TCP connection.
constexpr uint16_t NOTIFY_MD_UDP_DATA = 0x1227;

// Answers and notifications, server to client.
constexpr uint16_t RESPONSE_MD_LOGIN = 0x1201;
constexpr uint16_t RESPONSE_MD_START_RECV_VIDEO = 0x1210;
constexpr uint16_t RESPONSE_MD_START_SEND_VIDEO = 0x1212;
constexpr uint16_t RESPONSE_MD_STOP_SEND_VIDEO = 0x1213;
constexpr uint16_t RESPONSE_MD_CHANGE_VIDEO_SIZE = 0x1214;
constexpr uint16_t RESPONSE_MD_START_RECV_AUDIO = 0x1220;
constexpr uint16_t RESPONSE_MD_START_SEND_AUDIO = 0x1222;
constexpr uint16_t RESPONSE_MD_STOP_SEND_AUDIO = 0x1223;
constexpr uint16_t RESPONSE_MD_HEARTBEAT = 0x1225;
constexpr uint16_t NOTIFY_MD_RESEND_AV = 0x1226;

constexpr size_t kMaxServerPorts = 64;
constexpr size_t kLoginAnswerSize = 138;

// Datagram types (byte 0).
constexpr uint8_t MD_UDP_KEEPALIVE = 1;
constexpr uint8_t MD_UDP_VIDEO = 3;
constexpr uint8_t MD_UDP_AUDIO = 4;
constexpr uint8_t MD_UDP_AUDIO_FEEDBACK = 5;
constexpr size_t kUdpHeadSize = 6;
constexpr size_t kKeepAliveSize = 3;
constexpr size_t kMaxVideoPiece = 1294;
constexpr size_t kFeedbackBlockSize = 32;
constexpr size_t kFeedbackSize = 7 + kFeedbackBlockSize;  // 39
// Largest datagram that can travel inside the TCP connection.
constexpr size_t kMaxTcpDatagram = 1490;

struct ST_CMD_HEAD {
  uint16_t wCmdID = 0;
  uint32_t nVersion = LUMORA_CMD_VERSION;
  uint16_t wResult = 0;
  uint16_t wDataLen = 0;
};

// False when fewer than 10 bytes.
bool ReadCmdHead(const void* data, size_t len, ST_CMD_HEAD* head);
// A message: the header (wDataLen = body length) then the body.
Bytes BuildMessage(uint16_t cmd, uint16_t result, const void* body, size_t bodyLen);

// ---- requests (client side) ----
Bytes BuildConnectTag();
Bytes BuildLogin(uint16_t wLocalMediaID, uint32_t dwParam1, uint32_t dwParam2);
Bytes BuildStartRecvVideo(uint16_t wMediaID, uint32_t dwParam);
Bytes BuildStopRecvVideo(uint16_t wMediaID);
Bytes BuildChangeVideoSize(uint16_t wMediaID, uint16_t value, uint16_t bVideoSizeType);
Bytes BuildPauseRecvVideo(uint16_t wMediaID, uint8_t bPause);
Bytes BuildStartRecvAudio(uint16_t wMediaID, uint32_t dwParam);
Bytes BuildStopRecvAudio(uint16_t wMediaID);
Bytes BuildHeartbeat();
Bytes BuildChangeNetType(uint8_t tcp);
// NOTIFY_MD_UDP_DATA around one datagram (either direction); empty when len > 65535 - 10.
Bytes BuildUdpData(const void* datagram, size_t len);
// Writes the NOTIFY_MD_UDP_DATA header for a datagram of len bytes into out[0..9].
void WriteUdpDataHead(uint8_t* out, uint16_t len);

// Size class of a view height for REQUEST_MD_CHANGE_VIDEO_SIZE (1..7).
uint16_t VideoSizeClass(int16_t height);

// ---- answers (server side; the fake server and tests build them) ----
Bytes BuildLoginAnswer(uint16_t result, const std::vector<uint16_t>& ports);
Bytes BuildStartRecvVideoAnswer(uint16_t result, uint16_t wMediaID);
Bytes BuildStartSendVideo(uint16_t result);
Bytes BuildStopSendVideo(uint16_t result);
Bytes BuildChangeVideoSizeAnswer(uint16_t value);
Bytes BuildStartRecvAudioAnswer(uint16_t result, uint16_t wMediaID);
Bytes BuildStartSendAudio(uint16_t result);
Bytes BuildStopSendAudio(uint16_t result);
Bytes BuildHeartbeatAnswer();
Bytes BuildResendAV(uint16_t wMediaID, uint8_t kind);

// One message from the server as the client's dispatcher sees it.
struct ServerMessage {
  enum Kind {
    kShort,        // fewer than 10 bytes
    kBadVersion,   // nVersion is not 22
    kWrongLength,  // a known id with a length other than its size (dropped silently)
    kBadUdpData,   // NOTIFY_MD_UDP_DATA whose wDataLen is not length - 10
    kUnknown,      // an id without a case
    kLogin,
    kStartRecvVideo,
    kStartSendVideo,
    kStopSendVideo,
    kChangeVideoSize,
    kStartRecvAudio,
    kStartSendAudio,
    kStopSendAudio,
    kHeartbeat,
    kResendAV,
    kUdpData,
  };
  Kind kind = kShort;
  ST_CMD_HEAD head;
  uint16_t wMediaID = 0;  // start-recv answers, resend
  uint16_t value = 0;     // change-video-size answer
  uint8_t resendKind = 0;
  uint16_t ports[kMaxServerPorts] = {};  // login answer: the list up to its first 0
  size_t portCount = 0;
  const uint8_t* datagram = nullptr;  // kUdpData: points into the input
  size_t datagramLen = 0;
};
ServerMessage ReadServerMessage(const void* data, size_t len);

// One message from a client as a server sees it.
struct ClientMessage {
  enum Kind { kShort, kConnectTag, kBadVersion, kWrongLength, kUnknown, kLogin, kStartRecvVideo,
              kStopRecvVideo, kChangeVideoSize, kPauseRecvVideo, kStartRecvAudio, kStopRecvAudio,
              kHeartbeat, kChangeNetType, kUdpData };
  Kind kind = kShort;
  ST_CMD_HEAD head;
  uint16_t wMediaID = 0;  // own id for the login
  uint32_t dwParam = 0;   // dwParam1 for the login
  uint32_t dwParam2 = 0;
  uint16_t value = 0;     // change size: the height value
  uint16_t sizeType = 0;
  uint8_t flag = 0;       // pause, tcp, login's last byte
  const uint8_t* datagram = nullptr;
  size_t datagramLen = 0;
};
ClientMessage ReadClientMessage(const void* data, size_t len);

// ---- datagrams ----
struct ST_UDP_VIDEO_HEAD {
  uint8_t type = MD_UDP_VIDEO;
  uint16_t wMediaID = 0;
  uint8_t flags = 0;     // bit 0 bFEC, bit 1 first piece, bit 2 last piece
  uint8_t bMainNum = 0;  // frame number, bits 0..5
  uint8_t bSubNum = 0;   // piece number in the frame
  bool Fec() const { return flags & 1; }
  bool FirstPiece() const { return flags & 2; }
  bool LastPiece() const { return flags & 4; }
  uint8_t FrameNumber() const { return bMainNum & 0x3F; }
};

struct ST_UDP_AUDIO_HEAD {
  uint8_t type = MD_UDP_AUDIO;
  uint16_t wMediaID = 0;
  uint8_t codecFec = 0;  // bits 0..4 codec type, bits 5..7 FEC type
  uint16_t sequence = 0;
  uint8_t Codec() const { return codecFec & 0x1F; }
  uint8_t FecType() const { return codecFec >> 5; }
  static uint8_t Pack(uint8_t codec, uint8_t fec) { return uint8_t((codec & 0x1F) | (fec << 5)); }
};

struct AudioFeedback {
  uint16_t wStreamMediaID = 0;    // the stream reported on (the receiver's own id)
  uint16_t wReporterMediaID = 0;  // the reporting participant
  uint16_t blockLen = 0;
  const uint8_t* block = nullptr;  // 32 bytes inside the input
};

// Type byte of a datagram; 0 for an empty one.
uint8_t DatagramType(const void* data, size_t len);
// Media id at bytes 1..2; false when shorter than 3 bytes.
bool DatagramMediaID(const void* data, size_t len, uint16_t* id);
Bytes BuildKeepAlive(uint16_t wOwnMediaID);
void WriteVideoHead(uint8_t* out, const ST_UDP_VIDEO_HEAD& h);
void WriteAudioHead(uint8_t* out, const ST_UDP_AUDIO_HEAD& h);
// Both false when shorter than 6 bytes or of another type.
bool ReadVideoHead(const void* data, size_t len, ST_UDP_VIDEO_HEAD* h);
bool ReadAudioHead(const void* data, size_t len, ST_UDP_AUDIO_HEAD* h);
// A video or audio datagram: the head, then the payload.
Bytes BuildVideoDatagram(const ST_UDP_VIDEO_HEAD& h, const void* piece, size_t len);
Bytes BuildAudioDatagram(const ST_UDP_AUDIO_HEAD& h, const void* packet, size_t len);
Bytes BuildAudioFeedback(uint16_t wStreamMediaID, uint16_t wReporterMediaID, const uint8_t block[32]);
// False unless the whole 39 bytes are there, the type is 5 and the block length is at least 32
// (the block read is always 32 bytes inside the datagram).
bool ReadAudioFeedback(const void* data, size_t len, AudioFeedback* out);

}  // namespace qv::media
