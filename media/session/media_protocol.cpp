#include "media/session/media_protocol.h"

#include "foundation/byte_io.h"

namespace qv::media {

bool ReadCmdHead(const void* data, size_t len, ST_CMD_HEAD* head) {
  ByteReader r(data, len);
  head->wCmdID = r.U16();
  head->nVersion = r.U32();
  head->wResult = r.U16();
  head->wDataLen = r.U16();
  return r.Ok();
}

namespace {

ByteWriter Head(uint16_t cmd, uint16_t result, size_t bodyLen) {
  ByteWriter w(kCmdHeadSize + bodyLen);
  w.U16(cmd).U32(LUMORA_CMD_VERSION).U16(result).U16(uint16_t(bodyLen));
  return w;
}

// A command id whose message has one fixed length, and the kind it is read as.
template <class Message>
struct FixedSize {
  uint16_t id;
  size_t size;
  typename Message::Kind kind;
};

// What reading a command shares in both directions: the head, its version, a NOTIFY_MD_UDP_DATA
// body (whose wDataLen must be the rest of the message, else `badUdpData`) and the length of an
// id in `sizes`. True when m->kind is an entry of `sizes` whose body is still to be read; false
// when *m is complete (short, bad version, wrong length, UDP data or unknown id).
template <class Message, size_t N>
bool ReadCommand(const void* data, size_t len, const FixedSize<Message> (&sizes)[N],
                 typename Message::Kind badUdpData, Message* m) {
  if (!ReadCmdHead(data, len, &m->head)) return false;
  if (m->head.nVersion != LUMORA_CMD_VERSION) {
    m->kind = Message::kBadVersion;
    return false;
  }
  if (m->head.wCmdID == NOTIFY_MD_UDP_DATA) {
    if (m->head.wDataLen != len - kCmdHeadSize) {
      m->kind = badUdpData;
      return false;
    }
    m->kind = Message::kUdpData;
    m->datagram = static_cast<const uint8_t*>(data) + kCmdHeadSize;
    m->datagramLen = len - kCmdHeadSize;
    return false;
  }
  for (const FixedSize<Message>& s : sizes) {
    if (s.id != m->head.wCmdID) continue;
    if (len != s.size) {
      m->kind = Message::kWrongLength;
      return false;
    }
    m->kind = s.kind;
    return true;
  }
  m->kind = Message::kUnknown;
  return false;
}

// The 6-byte head of a datagram of this type; nullptr when the datagram is shorter or of
// another type.
const uint8_t* UdpHead(const void* data, size_t len, uint8_t type) {
  if (!data || len < kUdpHeadSize) return nullptr;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return p[0] == type ? p : nullptr;
}

// A datagram with room for its 6-byte head, then the payload.
Bytes RoomForHeadThen(const void* payload, size_t len) {
  Bytes b(kUdpHeadSize);
  const uint8_t* p = static_cast<const uint8_t*>(payload);
  if (len) b.insert(b.end(), p, p + len);
  return b;
}

}  // namespace

Bytes BuildMessage(uint16_t cmd, uint16_t result, const void* body, size_t bodyLen) {
  ByteWriter w = Head(cmd, result, bodyLen);
  w.Bytes(body, bodyLen);
  return w.Take();
}

Bytes BuildConnectTag() { return ByteWriter().U16(MD_CONNECT_TAG).Take(); }

Bytes BuildLogin(uint16_t wLocalMediaID, uint32_t dwParam1, uint32_t dwParam2) {
  return Head(REQUEST_MD_LOGIN, 0, 11).U16(wLocalMediaID).U32(dwParam1).U32(dwParam2).U8(1).Take();
}

Bytes BuildStartRecvVideo(uint16_t wMediaID, uint32_t dwParam) {
  return Head(REQUEST_MD_START_RECV_VIDEO, 0, 6).U16(wMediaID).U32(dwParam).Take();
}

Bytes BuildStopRecvVideo(uint16_t wMediaID) { return Head(REQUEST_MD_STOP_RECV_VIDEO, 0, 2).U16(wMediaID).Take(); }

Bytes BuildChangeVideoSize(uint16_t wMediaID, uint16_t value, uint16_t bVideoSizeType) {
  return Head(REQUEST_MD_CHANGE_VIDEO_SIZE, 0, 6).U16(wMediaID).U16(value).U16(bVideoSizeType).Take();
}

Bytes BuildPauseRecvVideo(uint16_t wMediaID, uint8_t bPause) {
  return Head(REQUEST_MD_PAUSE_RECV_VIDEO, 0, 3).U16(wMediaID).U8(bPause).Take();
}

Bytes BuildStartRecvAudio(uint16_t wMediaID, uint32_t dwParam) {
  return Head(REQUEST_MD_START_RECV_AUDIO, 0, 6).U16(wMediaID).U32(dwParam).Take();
}

Bytes BuildStopRecvAudio(uint16_t wMediaID) { return Head(REQUEST_MD_STOP_RECV_AUDIO, 0, 2).U16(wMediaID).Take(); }

Bytes BuildHeartbeat() { return Head(REQUEST_MD_HEARTBEAT, 0, 0).Take(); }

Bytes BuildChangeNetType(uint8_t tcp) { return Head(REQUEST_MD_CHANGE_NET_TYPE, 0, 1).U8(tcp).Take(); }

Bytes BuildUdpData(const void* datagram, size_t len) {
  if (len > 0xFFFF - kCmdHeadSize) return {};
  return BuildMessage(NOTIFY_MD_UDP_DATA, 0, datagram, len);
}

void WriteUdpDataHead(uint8_t* out, uint16_t len) {
  StoreU16(out, NOTIFY_MD_UDP_DATA);
  StoreU32(out + 2, LUMORA_CMD_VERSION);
  StoreU16(out + 6, 0);
  StoreU16(out + 8, len);
}

uint16_t VideoSizeClass(int16_t h) {
  if (h <= 244) return 1;
  if (h <= 394) return 2;
  if (h <= 485) return 3;
  if (h <= 592) return 4;
  if (h <= 646) return 5;
  if (h <= 727) return 6;
  return 7;
}

Bytes BuildLoginAnswer(uint16_t result, const std::vector<uint16_t>& ports) {
  ByteWriter w = Head(RESPONSE_MD_LOGIN, result, 128);
  for (size_t i = 0; i < kMaxServerPorts; ++i) w.U16(i < ports.size() ? ports[i] : 0);
  return w.Take();
}

Bytes BuildStartRecvVideoAnswer(uint16_t result, uint16_t wMediaID) {
  return Head(RESPONSE_MD_START_RECV_VIDEO, result, 2).U16(wMediaID).Take();
}

Bytes BuildStartSendVideo(uint16_t result) { return Head(RESPONSE_MD_START_SEND_VIDEO, result, 2).U16(0).Take(); }

Bytes BuildStopSendVideo(uint16_t result) { return Head(RESPONSE_MD_STOP_SEND_VIDEO, result, 0).Take(); }

Bytes BuildChangeVideoSizeAnswer(uint16_t value) {
  return Head(RESPONSE_MD_CHANGE_VIDEO_SIZE, 0, 6).U16(0).U16(0).U16(value).Take();
}

Bytes BuildStartRecvAudioAnswer(uint16_t result, uint16_t wMediaID) {
  return Head(RESPONSE_MD_START_RECV_AUDIO, result, 2).U16(wMediaID).Take();
}

Bytes BuildStartSendAudio(uint16_t result) { return Head(RESPONSE_MD_START_SEND_AUDIO, result, 0).Take(); }

Bytes BuildStopSendAudio(uint16_t result) { return Head(RESPONSE_MD_STOP_SEND_AUDIO, result, 0).Take(); }

Bytes BuildHeartbeatAnswer() { return Head(RESPONSE_MD_HEARTBEAT, 0, 0).Take(); }

Bytes BuildResendAV(uint16_t wMediaID, uint8_t kind) {
  return Head(NOTIFY_MD_RESEND_AV, 0, 7).U16(wMediaID).U8(kind).Zeros(4).Take();
}

ServerMessage ReadServerMessage(const void* data, size_t len) {
  static constexpr FixedSize<ServerMessage> kSizes[] = {
      {RESPONSE_MD_LOGIN, kLoginAnswerSize, ServerMessage::kLogin},
      {RESPONSE_MD_START_RECV_VIDEO, 12, ServerMessage::kStartRecvVideo},
      {RESPONSE_MD_START_SEND_VIDEO, 12, ServerMessage::kStartSendVideo},
      {RESPONSE_MD_STOP_SEND_VIDEO, 10, ServerMessage::kStopSendVideo},
      {RESPONSE_MD_CHANGE_VIDEO_SIZE, 16, ServerMessage::kChangeVideoSize},
      {RESPONSE_MD_START_RECV_AUDIO, 12, ServerMessage::kStartRecvAudio},
      {RESPONSE_MD_START_SEND_AUDIO, 10, ServerMessage::kStartSendAudio},
      {RESPONSE_MD_STOP_SEND_AUDIO, 10, ServerMessage::kStopSendAudio},
      {RESPONSE_MD_HEARTBEAT, 10, ServerMessage::kHeartbeat},
      {NOTIFY_MD_RESEND_AV, 17, ServerMessage::kResendAV},
  };
  ServerMessage m;
  if (!ReadCommand(data, len, kSizes, ServerMessage::kBadUdpData, &m)) return m;
  ByteReader r(data, len);
  r.Skip(kCmdHeadSize);
  switch (m.kind) {
    case ServerMessage::kLogin:
      for (size_t i = 0; i < kMaxServerPorts; ++i) {
        uint16_t p = r.U16();
        if (p == 0) break;
        m.ports[m.portCount++] = p;
      }
      break;
    case ServerMessage::kStartRecvVideo:
    case ServerMessage::kStartRecvAudio:
      m.wMediaID = r.U16();
      break;
    case ServerMessage::kChangeVideoSize:
      r.Skip(4);
      m.value = r.U16();
      break;
    case ServerMessage::kResendAV:
      m.wMediaID = r.U16();
      m.resendKind = r.U8();
      break;
    default:
      break;
  }
  return m;
}

ClientMessage ReadClientMessage(const void* data, size_t len) {
  ClientMessage m;
  if (len == 2) {
    ByteReader t(data, len);
    if (t.U16() == MD_CONNECT_TAG) m.kind = ClientMessage::kConnectTag;
    return m;
  }
  static constexpr FixedSize<ClientMessage> kSizes[] = {
      {REQUEST_MD_LOGIN, 21, ClientMessage::kLogin},
      {REQUEST_MD_START_RECV_VIDEO, 16, ClientMessage::kStartRecvVideo},
      {REQUEST_MD_STOP_RECV_VIDEO, 12, ClientMessage::kStopRecvVideo},
      {REQUEST_MD_CHANGE_VIDEO_SIZE, 16, ClientMessage::kChangeVideoSize},
      {REQUEST_MD_PAUSE_RECV_VIDEO, 13, ClientMessage::kPauseRecvVideo},
      {REQUEST_MD_START_RECV_AUDIO, 16, ClientMessage::kStartRecvAudio},
      {REQUEST_MD_STOP_RECV_AUDIO, 12, ClientMessage::kStopRecvAudio},
      {REQUEST_MD_HEARTBEAT, 10, ClientMessage::kHeartbeat},
      {REQUEST_MD_CHANGE_NET_TYPE, 11, ClientMessage::kChangeNetType},
  };
  if (!ReadCommand(data, len, kSizes, ClientMessage::kWrongLength, &m)) return m;
  ByteReader r(data, len);
  r.Skip(kCmdHeadSize);
  switch (m.kind) {
    case ClientMessage::kLogin:
      m.wMediaID = r.U16();
      m.dwParam = r.U32();
      m.dwParam2 = r.U32();
      m.flag = r.U8();
      break;
    case ClientMessage::kStartRecvVideo:
    case ClientMessage::kStartRecvAudio:
      m.wMediaID = r.U16();
      m.dwParam = r.U32();
      break;
    case ClientMessage::kStopRecvVideo:
    case ClientMessage::kStopRecvAudio:
      m.wMediaID = r.U16();
      break;
    case ClientMessage::kChangeVideoSize:
      m.wMediaID = r.U16();
      m.value = r.U16();
      m.sizeType = r.U16();
      break;
    case ClientMessage::kPauseRecvVideo:
      m.wMediaID = r.U16();
      m.flag = r.U8();
      break;
    case ClientMessage::kChangeNetType:
      m.flag = r.U8();
      break;
    default:
      break;
  }
  return m;
}

uint8_t DatagramType(const void* data, size_t len) {
  return (data && len) ? static_cast<const uint8_t*>(data)[0] : 0;
}

bool DatagramMediaID(const void* data, size_t len, uint16_t* id) {
  if (!data || len < 3) return false;
  *id = LoadU16(static_cast<const uint8_t*>(data) + 1);
  return true;
}

Bytes BuildKeepAlive(uint16_t wOwnMediaID) { return ByteWriter().U8(MD_UDP_KEEPALIVE).U16(wOwnMediaID).Take(); }

void WriteVideoHead(uint8_t* out, const ST_UDP_VIDEO_HEAD& h) {
  out[0] = h.type;
  StoreU16(out + 1, h.wMediaID);
  out[3] = h.flags;
  out[4] = h.bMainNum;
  out[5] = h.bSubNum;
}

void WriteAudioHead(uint8_t* out, const ST_UDP_AUDIO_HEAD& h) {
  out[0] = h.type;
  StoreU16(out + 1, h.wMediaID);
  out[3] = h.codecFec;
  StoreU16(out + 4, h.sequence);
}

bool ReadVideoHead(const void* data, size_t len, ST_UDP_VIDEO_HEAD* h) {
  const uint8_t* p = UdpHead(data, len, MD_UDP_VIDEO);
  if (!p) return false;
  h->type = p[0];
  h->wMediaID = LoadU16(p + 1);
  h->flags = p[3];
  h->bMainNum = p[4];
  h->bSubNum = p[5];
  return true;
}

bool ReadAudioHead(const void* data, size_t len, ST_UDP_AUDIO_HEAD* h) {
  const uint8_t* p = UdpHead(data, len, MD_UDP_AUDIO);
  if (!p) return false;
  h->type = p[0];
  h->wMediaID = LoadU16(p + 1);
  h->codecFec = p[3];
  h->sequence = LoadU16(p + 4);
  return true;
}

Bytes BuildVideoDatagram(const ST_UDP_VIDEO_HEAD& h, const void* piece, size_t len) {
  Bytes b = RoomForHeadThen(piece, len);
  WriteVideoHead(b.data(), h);
  return b;
}

Bytes BuildAudioDatagram(const ST_UDP_AUDIO_HEAD& h, const void* packet, size_t len) {
  Bytes b = RoomForHeadThen(packet, len);
  WriteAudioHead(b.data(), h);
  return b;
}

Bytes BuildAudioFeedback(uint16_t wStreamMediaID, uint16_t wReporterMediaID, const uint8_t block[32]) {
  return ByteWriter(kFeedbackSize)
      .U8(MD_UDP_AUDIO_FEEDBACK)
      .U16(wStreamMediaID)
      .U16(wReporterMediaID)
      .U16(uint16_t(kFeedbackBlockSize))
      .Bytes(block, kFeedbackBlockSize)
      .Take();
}

bool ReadAudioFeedback(const void* data, size_t len, AudioFeedback* out) {
  ByteReader r(data, len);
  if (len < kFeedbackSize || r.U8() != MD_UDP_AUDIO_FEEDBACK) return false;
  out->wStreamMediaID = r.U16();
  out->wReporterMediaID = r.U16();
  out->blockLen = r.U16();
  out->block = r.Current();
  return r.Ok() && out->blockLen >= kFeedbackBlockSize;
}

}  // namespace qv::media
