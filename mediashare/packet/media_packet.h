// Media packets of shared media: the audio and video heads, the stream header, the media id and
// packet counters, and the cutter that splits a packet into sub-packets in place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qv::mediashare {

constexpr uint8_t MEDIA_PACKET_AUDIO = 0xAA;
constexpr uint8_t MEDIA_PACKET_VIDEO = 0xAB;
constexpr uint8_t MEDIA_PACKET_VIDEO_KEY = 0xAC;
constexpr uint8_t MEDIA_PACKET_HEADER = 0xAD;

constexpr size_t kAudioHeaderSize = 11;
constexpr size_t kVideoHeaderSize = 8;
constexpr size_t kFirstPieceHead = 6;
constexpr size_t kLaterPieceHead = 4;
constexpr int kMaxMediaPacket = 65535;  // the whole-length field is 16 bits

struct MEDIA_AUDIO_HEADER {
  uint8_t mediaId = 0;    // 6 bits
  uint8_t sequence = 0;   // audio packets, wrapping at 256
  uint32_t startMs = 0;
  uint32_t durationMs = 0;
};

struct MEDIA_VIDEO_HEADER {
  bool key = false;
  uint8_t mediaId = 0;
  uint8_t keyCounter = 0;
  uint8_t sinceKey = 0;
  uint32_t timeMs = 0;
};

// The 11 and 8 bytes of the heads (type byte first).
void WriteAudioHeader(uint8_t* out, const MEDIA_AUDIO_HEADER& h);
void WriteVideoHeader(uint8_t* out, const MEDIA_VIDEO_HEADER& h);
// False when the bytes are too few or the type is not the head's.
bool ReadAudioHeader(const uint8_t* p, size_t n, MEDIA_AUDIO_HEADER* h);
bool ReadVideoHeader(const uint8_t* p, size_t n, MEDIA_VIDEO_HEADER* h);

struct MEDIA_STREAM_HEADER {
  bool hasAudio = false;
  bool hasVideo = false;
  uint8_t mediaId = 0;
  uint8_t codecTag = 2;     // 1 speech codec, 2 WMA
  std::vector<uint8_t> audioFormat;
  uint8_t colourCode = 12;  // what the receiver decodes into
  std::vector<uint8_t> videoFormat;
};

// The header body; empty when a format is longer than 253 bytes.
std::vector<uint8_t> WriteStreamHeader(const MEDIA_STREAM_HEADER& h);
// Checked parse: 3 plus both block lengths fit, each format length + 2 equals its block length,
// an audio format has at least 18 bytes and a video format at least 88.
bool ParseStreamHeader(const uint8_t* p, size_t n, MEDIA_STREAM_HEADER* h);

// The sending side's counters. The media id goes 1, 2, ... 63, 0, 1 with each opening and is
// not reset by closing; the others are reset by closing.
class MediaCounters {
 public:
  uint8_t OpenMedia() { return mediaId_ = uint8_t((mediaId_ + 1) & 63); }
  uint8_t MediaId() const { return mediaId_; }
  MEDIA_AUDIO_HEADER NextAudio(uint32_t startMs, uint32_t durationMs);
  MEDIA_VIDEO_HEADER NextVideo(bool key, uint32_t timeMs);
  uint8_t NextPacketSequence() { return packetSequence_++; }
  void CloseMedia() { audioSequence_ = packetSequence_ = keyCounter_ = sinceKey_ = 0; }

 private:
  uint8_t mediaId_ = 0;
  uint8_t audioSequence_ = 0;
  uint8_t packetSequence_ = 0;
  uint8_t keyCounter_ = 0;
  uint8_t sinceKey_ = 0;
};

// One piece: its bytes (head included) and whether it is the first and the last of its packet.
// The bytes live in the packet's buffer and are overwritten by the next piece's head.
using PieceSink = std::function<void(const uint8_t* piece, size_t size, bool first, bool last)>;

// Cuts the packet of `length` bytes at `packet`, which has at least 6 writable bytes in front of
// it, into pieces of at most packSize - 50 bytes, writing each head in place. -1 (nothing sent,
// logged) for a packet longer than 65,535 bytes or of 0 bytes; else the number of pieces.
int CutMediaPacket(uint8_t* packet, size_t length, size_t packSize, uint8_t sequence, const PieceSink& sink);

}  // namespace qv::mediashare
