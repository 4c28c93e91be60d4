// The recording file's records, written and read byte by byte (little-endian):
//   0                 REC_FILE_HEADER (344 bytes)
//   344               REC_STREAM_ENTRY of the index stream (id 1, "file index")
//   414 + 70 k        REC_STREAM_ENTRY of each data stream, in the order they were declared
//   414 + 70 n        the first REC_INDEX_BLOCK (24,000 bytes)
//   414 + 70 n + 24,000 ...  data records (REC_RECORD_HEADER + payload), with further index
//                     blocks, chained through their next-block offsets, among them
// Times are milliseconds since the file's first record.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "recfile/qvrecfile.h"

namespace qv::rec {

constexpr uint32_t kHeaderSize = 344;
constexpr uint32_t kStreamEntrySize = 70;
constexpr uint32_t kIndexStreamEntryOffset = 344;
constexpr uint32_t kFirstDataStreamOffset = 414;
constexpr uint32_t kMaxTableLength = 4000;  // largest header-and-table length a reader takes
// Data streams that fit the largest table.
constexpr uint32_t kMaxDataStreams = (kMaxTableLength - kFirstDataStreamOffset) / kStreamEntrySize;
constexpr uint32_t kRecordHeaderSize = 12;
constexpr uint32_t kMaxPayload = REC_MAX_PAYLOAD;
constexpr uint32_t kMaxRecordLength = kRecordHeaderSize + kMaxPayload;  // 64,006
constexpr uint32_t kIndexBlockSize = 24000;
constexpr uint32_t kIndexHeadSize = 20;
constexpr uint32_t kIndexEntrySize = 16;
constexpr uint32_t kMaxIndexEntries = 1498;
constexpr uint16_t kIndexStreamId = 1;
constexpr uint32_t kFlagKey = REC_FLAG_KEY;
constexpr const char* kIndexStreamName = "file index";

using Text64 = std::array<char, 64>;

// A text as a fixed 64-byte field: cut to 63 bytes at most, zero-filled behind.
Text64 MakeText64(const char* text);
std::string TextOf(const Text64& field);

// REC_FILE_HEADER (344 bytes).
struct RecFileHeader {
  uint32_t tableLength = kHeaderSize;  // 414 + 70 n once records started: the first block's offset
  uint32_t playDuration = 0;           // ms from the first to the last record
  uint32_t descValue = 0;
  std::array<Text64, 4> desc{};
  uint32_t confId = 0;
  Text64 confName{};
  uint32_t createTime = 0;             // seconds since 1970 (UTC)
  uint32_t descValue2 = 0;

  void Encode(uint8_t* out) const;      // kHeaderSize bytes
  static bool Decode(const uint8_t* in, size_t size, RecFileHeader* out);
  // Description fields from and to the host's record (texts cut and zero-filled).
  void SetDesc(const REC_FILE_DESC& d);
  void GetDesc(REC_FILE_DESC* d) const;
};

// REC_STREAM_ENTRY (70 bytes): entry size, stream id, description.
struct RecStreamEntry {
  uint32_t size = kStreamEntrySize;
  uint16_t id = 0;
  Text64 desc{};

  void Encode(uint8_t* out) const;  // kStreamEntrySize bytes
  static bool Decode(const uint8_t* in, size_t size, RecStreamEntry* out);
};

// REC_RECORD_HEADER (12 bytes) in front of each data record's payload.
struct RecRecordHeader {
  uint16_t streamId = 0;
  uint16_t length = 0;  // 12 + payload
  uint32_t flags = 0;
  uint32_t time = 0;

  void Encode(uint8_t* out) const;  // kRecordHeaderSize bytes
  static bool Decode(const uint8_t* in, size_t size, RecRecordHeader* out);
};

// The 20-byte head of a REC_INDEX_BLOCK.
struct RecIndexHead {
  uint16_t streamId = kIndexStreamId;
  uint32_t size = kIndexBlockSize;
  uint16_t count = 0;    // entries in use, 0 to 1,498
  uint32_t next = 0;     // file offset of the next block; 0 for the last
  uint32_t start = 0;    // ms
  uint32_t end = 0;      // ms: end of the block's last entry

  void Encode(uint8_t* out) const;  // kIndexHeadSize bytes
  static bool Decode(const uint8_t* in, size_t size, RecIndexHead* out);
  bool Covers(uint32_t t) const { return start <= t && t <= end; }
};

// REC_INDEX_ENTRY (16 bytes).
struct RecIndexEntry {
  uint32_t sequence = 0;  // from 1, over the whole file
  uint32_t start = 0;     // ms: the previous entry's end
  uint32_t end = 0;       // ms: when the entry was made
  uint32_t offset = 0;    // where the next record was to be written then

  void Encode(uint8_t* out) const;  // kIndexEntrySize bytes
  static bool Decode(const uint8_t* in, size_t size, RecIndexEntry* out);
  bool Covers(uint32_t t) const { return start <= t && t <= end; }
};

// Offset of entry slot i in a block.
constexpr uint32_t IndexEntryOffset(uint32_t i) { return kIndexHeadSize + kIndexEntrySize * i; }
// Header-and-table length for n data streams.
constexpr uint32_t TableLength(uint32_t dataStreams) {
  return kFirstDataStreamOffset + kStreamEntrySize * dataStreams;
}

}  // namespace qv::rec
