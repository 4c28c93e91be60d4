/*
 * Writes and reads the media packet heads and the stream header, keeps the sender's per-media
 * counters, and cuts a packet into pieces in place. Multi-byte fields are little-endian. The
 * second byte of each head holds the 6-bit media id above two low bits, and for video the lowest
 * bit carries the key flag. CutMediaPacket writes each piece's head into the bytes just before
 * that piece's data. The caller's buffer therefore needs room in front, and each piece must be
 * used inside the sink call, before the next head overwrites its last bytes.
 */
#include "mediashare/packet/media_packet.h"

#include "foundation/byte_io.h"
#include "foundation/log.h"

namespace qv::mediashare {
namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void WriteAudioHeader(uint8_t* out, const MEDIA_AUDIO_HEADER& h) {
  out[0] = MEDIA_PACKET_AUDIO;
  // The id is masked to 6 bits and shifted up by 2. For example, id 5 gives 0x14, and the two low
  // bits stay 0 for audio.
  out[1] = uint8_t((h.mediaId & 63) << 2);
  out[2] = h.sequence;
  Put32(out + 3, h.startMs);
  Put32(out + 7, h.durationMs);
}

void WriteVideoHeader(uint8_t* out, const MEDIA_VIDEO_HEADER& h) {
  out[0] = h.key ? MEDIA_PACKET_VIDEO_KEY : MEDIA_PACKET_VIDEO;
  // For key frame id 63, the byte is 0xFC with the key bit added, giving 0xFD.
  out[1] = uint8_t(((h.mediaId & 63) << 2) | (h.key ? 1 : 0));
  out[2] = h.keyCounter;
  out[3] = h.sinceKey;
  Put32(out + 4, h.timeMs);
}

bool ReadAudioHeader(const uint8_t* p, size_t n, MEDIA_AUDIO_HEADER* h) {
  if (p == nullptr || n < kAudioHeaderSize || p[0] != MEDIA_PACKET_AUDIO) return false;
  qv::ByteReader r(p, n);
  r.Skip(1);
  h->mediaId = uint8_t(r.U8() >> 2);
  h->sequence = r.U8();
  h->startMs = r.U32();
  h->durationMs = r.U32();
  return true;
}

bool ReadVideoHeader(const uint8_t* p, size_t n, MEDIA_VIDEO_HEADER* h) {
  if (p == nullptr || n < kVideoHeaderSize || (p[0] != MEDIA_PACKET_VIDEO && p[0] != MEDIA_PACKET_VIDEO_KEY))
    return false;
  qv::ByteReader r(p, n);
  r.Skip(1);
  const uint8_t b = r.U8();
  // The key flag comes from the two low bits being exactly 1, and the id from the top six bits.
  // The type byte is checked above but is not used for the flag.
  h->key = (b & 3) == 1;
  h->mediaId = uint8_t(b >> 2);
  h->keyCounter = r.U8();
  h->sinceKey = r.U8();
  h->timeMs = r.U32();
  return true;
}

std::vector<uint8_t> WriteStreamHeader(const MEDIA_STREAM_HEADER& h) {
  // 253 is the longest format whose block length, size + 2, still fits in the block-length byte
  // (253 + 2 = 255).
  if ((h.hasAudio && h.audioFormat.size() > 253) || (h.hasVideo && h.videoFormat.size() > 253)) return {};
  qv::ByteWriter w;
  // The flags byte holds audio in bit 0, video in bit 1 and the media id in bits 2..7. For
  // example, both streams with id 1 give 0x07.
  w.U8(uint8_t((h.hasAudio ? 1 : 0) | (h.hasVideo ? 2 : 0) | ((h.mediaId & 63) << 2)));
  w.U8(h.hasAudio ? uint8_t(h.audioFormat.size() + 2) : 0);
  w.U8(h.hasVideo ? uint8_t(h.videoFormat.size() + 2) : 0);
  if (h.hasAudio) w.U8(h.codecTag).U8(uint8_t(h.audioFormat.size())).Bytes(h.audioFormat.data(), h.audioFormat.size());
  if (h.hasVideo) w.U8(h.colourCode).U8(uint8_t(h.videoFormat.size())).Bytes(h.videoFormat.data(), h.videoFormat.size());
  return std::vector<uint8_t>(w.Data(), w.Data() + w.Size());
}

bool ParseStreamHeader(const uint8_t* p, size_t n, MEDIA_STREAM_HEADER* h) {
  if (p == nullptr || h == nullptr || n < 3) return false;
  const uint8_t flags = p[0], audioBlock = p[1], videoBlock = p[2];
  // The header is parsed into a local and moved to h only after every check passes, so a refused
  // header leaves *h as it was.
  MEDIA_STREAM_HEADER out;
  out.hasAudio = flags & 1;
  out.hasVideo = (flags & 2) != 0;
  out.mediaId = uint8_t(flags >> 2);
  // This check comes first. With a block length of at least 2, the p[at + 1] reads that follow
  // stay inside n.
  if (size_t(3) + audioBlock + videoBlock > n) return false;
  size_t at = 3;
  if (out.hasAudio) {
    if (audioBlock < 2 || size_t(p[at + 1]) + 2 != audioBlock || p[at + 1] < 18) return false;
    out.codecTag = p[at];
    out.audioFormat.assign(p + at + 2, p + at + audioBlock);
  } else if (audioBlock != 0) {
    return false;
  }
  at += audioBlock;
  if (out.hasVideo) {
    if (videoBlock < 2 || size_t(p[at + 1]) + 2 != videoBlock || p[at + 1] < 88) return false;
    out.colourCode = p[at];
    out.videoFormat.assign(p + at + 2, p + at + videoBlock);
  } else if (videoBlock != 0) {
    return false;
  }
  *h = std::move(out);
  return true;
}

MEDIA_AUDIO_HEADER MediaCounters::NextAudio(uint32_t startMs, uint32_t durationMs) {
  MEDIA_AUDIO_HEADER h;
  h.mediaId = mediaId_;
  h.sequence = audioSequence_++;
  h.startMs = startMs;
  h.durationMs = durationMs;
  return h;
}

MEDIA_VIDEO_HEADER MediaCounters::NextVideo(bool key, uint32_t timeMs) {
  if (key) {
    // A key frame increments keyCounter and restarts sinceKey at 0. Other frames count up from
    // there and wrap at 256, so 300 frames after a key give 44.
    ++keyCounter_;
    sinceKey_ = 0;
  } else {
    ++sinceKey_;
  }
  MEDIA_VIDEO_HEADER h;
  h.key = key;
  h.mediaId = mediaId_;
  h.keyCounter = keyCounter_;
  h.sinceKey = sinceKey_;
  h.timeMs = timeMs;
  return h;
}

int CutMediaPacket(uint8_t* packet, size_t length, size_t packSize, uint8_t sequence, const PieceSink& sink) {
  // A packSize below 315 is refused as well, with the same log line.
  if (packet == nullptr || length == 0 || length > size_t(kMaxMediaPacket) || packSize < 315) {
    LogPrint("CutMediaPacket refused a packet of %zu bytes\n", length);
    return -1;
  }
  // A piece, head included, may take at most packSize - 50 bytes. With packSize 4000, one piece
  // holds up to 3944 data bytes, since 3944 + 6 = 3950.
  const size_t limit = packSize - 50;
  if (length + kFirstPieceHead <= limit) {
    uint8_t* head = packet - kFirstPieceHead;
    head[0] = sequence;
    head[1] = 0;
    Put16(head + 2, uint32_t(length + kFirstPieceHead));
    Put16(head + 4, uint32_t(length));
    sink(head, length + kFirstPieceHead, true, true);
    return 1;
  }
  uint8_t* head = packet - kFirstPieceHead;
  head[0] = sequence;
  head[1] = 0;
  // A first piece of a cut packet is always packSize - 56 bytes: its 6-byte head plus packSize -
  // 62 data bytes. For packSize 4000 that is 3944 bytes carrying 3938 data bytes.
  Put16(head + 2, uint32_t(packSize - 56));
  Put16(head + 4, uint32_t(length));
  sink(head, packSize - 56, true, false);
  size_t sent = packSize - 62;
  int pieces = 1;
  for (uint8_t index = 1; sent < length; ++index) {
    const size_t left = length - sent;
    const bool last = left + kLaterPieceHead <= limit;
    // Middle pieces carry packSize - 58 data bytes; the last piece takes what is left once left +
    // 4 fits the limit. For 10000 bytes and packSize 4000, the data splits as 3938, 3942 and 2120,
    // giving pieces of 3944, 3946 and 2124 bytes.
    const size_t data = last ? left : packSize - 58;
    // The head sits in the 4 bytes just before this piece's data, overwriting the last 4 data
    // bytes of the previous piece, which the sink has already been given.
    head = packet + sent - kLaterPieceHead;
    head[0] = sequence;
    head[1] = index;
    Put16(head + 2, uint32_t(data + kLaterPieceHead));
    sink(head, data + kLaterPieceHead, false, last);
    sent += data;
    ++pieces;
  }
  return pieces;
}

}  // namespace qv::mediashare
