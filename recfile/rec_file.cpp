/*
 * Builds a recording file with a header at offset 0, a stream table, then records interleaved with
 * chained index blocks. OpenRec writes the header and the index stream's entry, and AddStreamType
 * appends data-stream entries until the first record. WriteRecord's first call places the first
 * index block right after the table. AddIndexEntry fills an in-memory copy of the current block,
 * writing pending entries out in batches; a full block is chained to a new one at the write
 * position. Every public method takes lock_, so the writer thread and host threads may call them
 * concurrently.
 */
#include "recfile/rec_file.h"

#include <cstring>
#include <mutex>

#include "foundation/byte_io.h"
#include "foundation/log.h"
#include "platform/os/clock.h"

namespace qv::rec {

namespace {

using Lock = std::lock_guard<qv::os::CriticalSection>;

// Entries waiting in memory that trigger a flush (120 entries).
constexpr uint32_t kFlushBytes = 120 * kIndexEntrySize;
// A block is full once its bytes in use pass this (1,498 entries).
constexpr uint32_t kFullAbove = 23984;
// Offsets are 32-bit: the file stops taking records before its end could pass 4 GiB with one
// more index block.
constexpr uint64_t kMaxFileEnd = 0xFFFFFFFFull - kIndexBlockSize;

}  // namespace

// block_ is the memory image of the current index block; offsets into it match offsets within the
// block on disk.
TRecFile::TRecFile() : block_(kIndexBlockSize, 0) {}

TRecFile::~TRecFile() { CloseRec(); }

void TRecFile::ResetCounters() {
  writePos_ = 0;
  recordsStarted_ = false;
  firstRecordSet_ = false;
  firstRecordTick_ = lastRecordTick_ = 0;
  entryStartSet_ = false;
  entryStartTick_ = 0;
  // The entry end is set to the current tick, so it is never left at 0.
  entryEndTick_ = qv::os::GetTickCount();
  header_ = RecFileHeader{};
  blockOffset_ = blockOnDisk_ = 0;
  std::fill(block_.begin(), block_.end(), 0);
  blockInUse_ = kIndexHeadSize;
  sequence_ = 0;
  streams_.clear();
}

bool TRecFile::OpenRec(const char* path) {
  Lock l(lock_);
  ResetCounters();
  if (!Open(path, true)) return false;
  header_.createTime = uint32_t(qv::os::UnixTime());
  if (!WriteHeaderLocked()) return false;
  RecStreamEntry index;
  index.id = kIndexStreamId;
  index.desc = MakeText64(kIndexStreamName);
  uint8_t bytes[kStreamEntrySize];
  index.Encode(bytes);
  // The index stream has a fixed slot. Data stream entries start at kFirstDataStreamOffset, which
  // is where writePos_ begins.
  if (!WriteAt(kIndexStreamEntryOffset, bytes, kStreamEntrySize)) return false;
  writePos_ = kFirstDataStreamOffset;
  return true;
}

bool TRecFile::WriteHeaderLocked() {
  uint8_t bytes[kHeaderSize];
  header_.Encode(bytes);
  return WriteAt(0, bytes, kHeaderSize);
}

int TRecFile::SetFileDesc(const REC_FILE_DESC& desc) {
  Lock l(lock_);
  if (!IsOpen()) return 0;
  header_.SetDesc(desc);
  // Keeps an existing creation time, so a description set while recording does not move it.
  if (header_.createTime == 0) header_.createTime = uint32_t(qv::os::UnixTime());
  const bool ok = WriteHeaderLocked();
  LogPrint("TRecFile::SetFileDesc WritePos:%d,ConfID:%d,ConfName:%s,WriteLen:%d\n", 0, int(header_.confId),
           TextOf(header_.confName).c_str(), ok ? int(kHeaderSize) : 0);
  return ok ? 1 : 0;
}

int TRecFile::AddStreamType(const REC_STREAM_TYPE& type) {
  Lock l(lock_);
  if (!IsOpen() || recordsStarted_) return 0;
  RecStreamEntry entry;
  entry.id = type.wStreamID;
  entry.desc = MakeText64(type.szDesc);
  // Id 1 only rewrites its fixed slot and is not counted. Other ids go to TableLength(count), the
  // slot after the last declared stream.
  uint32_t pos = kIndexStreamEntryOffset;
  if (entry.id != kIndexStreamId) {
    // Duplicates are refused, as is any stream past kMaxDataStreams.
    if (streams_.count(entry.id) || streams_.size() >= kMaxDataStreams) return 0;
    pos = TableLength(uint32_t(streams_.size()));
  }
  uint8_t bytes[kStreamEntrySize];
  entry.Encode(bytes);
  const bool ok = WriteAt(pos, bytes, kStreamEntrySize);
  LogPrint("TRecFile::AddStreamType streamID:%d,desc:%s,pos:%d,Len:%d\n", int(entry.id), TextOf(entry.desc).c_str(),
           int(pos), ok ? int(kStreamEntrySize) : 0);
  if (!ok) return 0;
  if (entry.id != kIndexStreamId) {
    // An offset of 0 marks a stream with no key record yet; WriteRecord replaces it with the
    // offset of its latest key record.
    streams_[entry.id] = 0;
    writePos_ = TableLength(uint32_t(streams_.size()));
  }
  return 1;
}

// Fixes the table length in the header's first field. It puts an empty first index block right
// after the table, and from then on AddStreamType is refused.
bool TRecFile::StartFirstBlockLocked() {
  const uint32_t table = TableLength(uint32_t(streams_.size()));
  uint8_t field[4];
  StoreU32(field, table);
  if (!WriteAt(0, field, 4)) return false;
  header_.tableLength = table;
  recordsStarted_ = true;
  blockOffset_ = table;
  LogPrint("TRecFile::HandleFirstIndexBlock 1 Pos:%d\n", int(table));
  std::fill(block_.begin(), block_.end(), 0);
  RecIndexHead head;
  head.Encode(block_.data());
  // Entries start right after the head; nothing is pending because the whole block was just
  // written.
  blockInUse_ = blockOnDisk_ = kIndexHeadSize;
  const bool ok = WriteAt(table, block_.data(), kIndexBlockSize);
  LogPrint("TRecFile::HandleFirstIndexBlock 2 Pos:%d,writeLen:%d\n", int(table), ok ? int(kIndexBlockSize) : 0);
  if (!ok) return false;
  writePos_ = table + kIndexBlockSize;
  return true;
}

bool TRecFile::WriteRecord(uint16_t streamId, uint32_t flags, uint8_t* record, uint16_t length) {
  Lock l(lock_);
  // record must hold kRecordHeaderSize bytes followed by length payload bytes. The header is
  // encoded in place over those first bytes, and both are written with one WriteAt.
  if (!IsOpen() || length > kMaxPayload || !record) return false;
  // Any call reaching this point closes the stream table, even one rejected just below for an
  // unknown stream.
  if (!recordsStarted_ && !StartFirstBlockLocked()) return false;
  auto it = streams_.find(streamId);
  if (it == streams_.end()) return false;
  if (flags & kFlagKey) {
    it->second = writePos_;
  } else if (it->second == 0) {
    return false;  // the stream has had no key record yet
  }
  // The check is done in 64 bits so the sum cannot wrap; a record that would end past kMaxFileEnd
  // is refused and nothing is written.
  if (uint64_t(writePos_) + kRecordHeaderSize + length > kMaxFileEnd) {
    LogPrint("TRecFile::WriteData file full,pos:%u\n", writePos_);
    return false;
  }
  const uint32_t now = qv::os::GetTickCount();
  lastRecordTick_ = now;
  if (!firstRecordSet_) {
    firstRecordTick_ = now;
    firstRecordSet_ = true;
  }
  RecRecordHeader h;
  h.streamId = streamId;
  // The length field counts the header too. For example, a 100-byte payload is stored as
  // kRecordHeaderSize + 100.
  h.length = uint16_t(kRecordHeaderSize + length);
  h.flags = flags;
  // Times are milliseconds since the first record, so the first record has time 0.
  h.time = SinceFirst(now);
  LogPrint("Write Data time:%d\n", int(h.time));
  h.Encode(record);
  if (!WriteAt(writePos_, record, h.length)) return false;
  writePos_ += h.length;
  return true;
}

void TRecFile::AddIndexEntry(bool forced) {
  Lock l(lock_);
  // Entries count play time from the first record: none before it.
  if (!IsOpen() || !recordsStarted_ || !firstRecordSet_) return;
  const uint32_t now = qv::os::GetTickCount();
  entryEndTick_ = now;
  if (!entryStartSet_) {
    entryStartTick_ = now;
    entryStartSet_ = true;
  }
  RecIndexHead head;
  RecIndexHead::Decode(block_.data(), kIndexHeadSize, &head);
  if (head.count >= kMaxIndexEntries) return;  // never reached: a full block is replaced at once
  RecIndexEntry entry;
  entry.sequence = ++sequence_;
  // Each entry spans from the previous entry, or from the first call, up to now.
  entry.start = SinceFirst(entryStartTick_);
  entry.end = SinceFirst(now);
  // The offset is where the next record will go, so seeking to this entry resumes from that
  // record.
  entry.offset = writePos_;
  entry.Encode(block_.data() + blockInUse_);
  blockInUse_ += kIndexEntrySize;
  entryStartTick_ = now;
  LogPrint("TRecFile::HandleSeekPos index:%d,time:%d,%d\n", int(entry.sequence), int(entry.start), int(entry.end));
  head.count++;
  head.end = SinceFirst(now);
  head.Encode(block_.data());

  const bool full = blockInUse_ > kFullAbove;
  // Otherwise the entry stays in memory until 120 are pending, the block passes kFullAbove, or a
  // close forces the write.
  if (!(full || forced) && blockInUse_ - blockOnDisk_ < kFlushBytes) return;
  FlushBlockLocked(full, forced, now);
}

void TRecFile::FlushBlockLocked(bool full, bool forced, uint32_t now) {
  // Unsigned subtraction still gives the right duration if the tick count wrapped between the two
  // records.
  header_.playDuration = lastRecordTick_ - firstRecordTick_;
  uint8_t field[4];
  StoreU32(field, header_.playDuration);
  bool ok = WriteAt(4, field, 4);
  LogPrint("TRecFile::HandleWriteSeekPosToFile Write PlayDuration:%d Pos:%d,WriteLen:%d\n", int(header_.playDuration), 4,
           ok ? 4 : 0);
  // The head is rewritten because its count and end changed; then only the bytes added since the
  // last flush are written.
  ok = WriteAt(blockOffset_, block_.data(), kIndexHeadSize);
  LogPrint("TRecFile::HandleWriteSeekPosToFile 2 Pos:%d,Len:%d\n", int(blockOffset_), ok ? int(kIndexHeadSize) : 0);
  const uint32_t pending = blockInUse_ - blockOnDisk_;
  ok = WriteAt(blockOffset_ + blockOnDisk_, block_.data() + blockOnDisk_, pending);
  LogPrint("TRecFile::HandleWriteSeekPosToFile 3 Pos:%d,Len:%d\n", int(blockOffset_ + blockOnDisk_), ok ? int(pending) : 0);
  // On a failed write blockOnDisk_ stays put, so the same bytes are written again at the next
  // flush.
  if (ok) blockOnDisk_ = blockInUse_;
  // A forced flush, the one at close, never chains a new block, even when the block is full.
  if (!full || forced) return;

  // The block is full: chain a new one at the write position.
  RecIndexHead head;
  RecIndexHead::Decode(block_.data(), kIndexHeadSize, &head);
  // The new block goes at the current write position, after the last record written.
  head.next = writePos_;
  head.Encode(block_.data());
  ok = WriteAt(blockOffset_, block_.data(), kIndexHeadSize);
  LogPrint("TRecFile::HandleWriteSeekPosToFile 4 Pos:%d,Len:%d\n", int(blockOffset_), ok ? int(kIndexHeadSize) : 0);
  LogPrint("TRecFile::HandleWriteSeekPosToFile 5 Pos:%d\n", int(writePos_));
  std::fill(block_.begin(), block_.end(), 0);
  RecIndexHead fresh;
  fresh.start = fresh.end = SinceFirst(now);
  fresh.Encode(block_.data());
  blockOffset_ = writePos_;
  blockInUse_ = blockOnDisk_ = kIndexHeadSize;
  ok = WriteAt(blockOffset_, block_.data(), kIndexBlockSize);
  LogPrint("TRecFile::HandleWriteSeekPosToFile 6 Pos:%d,Len:%d\n", int(blockOffset_), ok ? int(kIndexBlockSize) : 0);
  // The block's place is taken even when the write failed, so later records never overlap it.
  writePos_ += kIndexBlockSize;
}

void TRecFile::CloseRec() {
  Lock l(lock_);
  if (!IsOpen()) return;
  // Only a file that has records gets a final forced entry. That entry points at the file's end
  // and writes PlayDuration and all pending entries.
  if (firstRecordSet_) AddIndexEntry(true);
  Close();
  streams_.clear();
}

bool TRecFile::RecordsStarted() {
  Lock l(lock_);
  return recordsStarted_;
}

uint32_t TRecFile::WritePosition() {
  Lock l(lock_);
  return writePos_;
}

uint32_t TRecFile::DataStreamCount() {
  Lock l(lock_);
  return uint32_t(streams_.size());
}

// The count of entries in all blocks, since sequence_ is incremented once per entry and never
// reset after OpenRec.
uint32_t TRecFile::EntryCount() {
  Lock l(lock_);
  return sequence_;
}

}  // namespace qv::rec
