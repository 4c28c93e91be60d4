/*
 * Reads a recording file for playback. Opening checks the header-and-table length, decodes the
 * stream table and requires an index block right behind the table, then places the file at the
 * first record. The file thread waits for go or stop, reads into the read buffer and splits it
 * into whole records: data records go to the buffer pool queue, and index blocks are merged into
 * the entry and block maps under indexLock_. A seek clears go, empties the queue, waits for the
 * file thread to go idle, then finds the play time in those maps (reading the on-disk chain when
 * needed) and moves the file. At the end of the file the thread rewinds and sets endOfFile_.
 */
#include "recfile/rec_file_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

#include "foundation/byte_io.h"
#include "foundation/log.h"
#include "platform/os/clock.h"

namespace qv::rec {

namespace {

BufferPoolOptions QueueOptions() {
  BufferPoolOptions o;
  o.reservingLength = true;
  return o;
}

}  // namespace

TRecFileReader::TRecFileReader(uint32_t queueBuffers)
    : queue_(queueBuffers, kBufferSize, QueueOptions()),
      readBuffer_(kReadBufferSize, 0),
      blockBuffer_(kIndexBlockSize, 0) {}

TRecFileReader::~TRecFileReader() { StopFileThread(); }

bool TRecFileReader::OpenFile(const char* path) {
  if (!file_.Open(path, false) || !file_.GetFileSize(&fileSize_)) return false;
  uint8_t field[4];
  if (!file_.ReadAt(0, field, 4)) return false;
  const uint32_t table = LoadU32(field);
  // The first u32 is the header-and-table length, and it also bounds the allocation below.
  // Example: two data streams give 414 + 70 * 2 = 554.
  if (table < kFirstDataStreamOffset || table > kMaxTableLength) return false;
  std::vector<uint8_t> start(table);
  if (!file_.ReadAt(0, start.data(), table)) return false;
  // The table must hold whole 70-byte entries: 554 gives (554 - 344) % 70 = 0, while 500 gives 156
  // % 70 = 16 and is refused. The length is at least 414 here, so the subtraction cannot wrap.
  if ((table - kHeaderSize) % kStreamEntrySize != 0) return false;
  if (!RecFileHeader::Decode(start.data(), table, &header_)) return false;
  // Starts at 414, past the index stream's entry at 344. An entry that carries id 1 is dropped,
  // and for a repeated id emplace keeps the first entry.
  for (uint32_t off = kFirstDataStreamOffset; off < table; off += kStreamEntrySize) {
    RecStreamEntry e;
    RecStreamEntry::Decode(start.data() + off, kStreamEntrySize, &e);
    if (e.id != kIndexStreamId) streams_.emplace(e.id, e);
  }
  if (!file_.ReadAt(table, blockBuffer_.data(), kIndexBlockSize)) return false;
  if (LoadU16(blockBuffer_.data()) != kIndexStreamId) return false;
  RecIndexHead head;
  RecIndexHead::Decode(blockBuffer_.data(), kIndexHeadSize, &head);
  {
    std::lock_guard<std::mutex> l(indexLock_);
    if (!ParseIndexBlockLocked(blockBuffer_.data())) return false;
  }
  // The walk starts at the first block's successor, or at the first block itself when it is the
  // last block. The start must lie between the table's end and the file's end.
  const uint32_t walk = head.next ? head.next : table;
  if (walk < table || walk > fileSize_) return false;
  tableLength_ = table;
  walkStart_ = walk;
  waiting_ = 0;
  lastSeekPos_ = FirstRecordOffset();
  return file_.SeekFile(FirstRecordOffset());
}

bool TRecFileReader::StartFileThread() { return fileThread_.Start(); }

void TRecFileReader::StopFileThread() {
  fileStop_.Set();
  queue_.SetStop();
  fileThread_.Stop();
  if (file_.IsOpen()) file_.Close();
}

// fileIdle_ stays set while the thread waits, so SeekTime can wait for a pass to finish. WaitAny
// returns 1 for go_; a stop or any other result ends the thread.
uint32_t TRecFileReader::FileThreadProc() {
  for (;;) {
    fileIdle_.Set();
    if (qv::os::WaitAny({&fileStop_, &go_}, qv::os::kInfinite) != 1) break;
    fileIdle_.Reset();
    // A seek that took go back before this thread left idle finds it idle again.
    if (!go_.IsSet()) continue;
    if (ReadStep() == ReadResult::kFailed) break;
  }
  // Set on exit as well, so a later SeekTime does not wait forever on a thread that has ended.
  fileIdle_.Set();
  return 0;
}

TRecFileReader::ReadResult TRecFileReader::ReadStep() {
  uint32_t n = 0;
  // Appends behind the waiting_ bytes left over from the last pass. A successful read of 0 bytes
  // means the end of the file.
  if (!file_.Read(readBuffer_.data() + waiting_, kReadBufferSize - waiting_, &n)) return ReadResult::kFailed;
  if (n > 0) {
    endOfFile_.Reset();
    waiting_ += n;
    if (ParseBuffer() == ParseResult::kFailed) {
      if (!fileStop_.IsSet()) LogPrint("TRecFileReader::ThreadProc HandleData 3\n");
      return ReadResult::kFailed;
    }
    return ReadResult::kData;
  }
  // End of the file: rewind to the first record and wait for the next play or seek.
  waiting_ = 0;
  file_.SeekFile(FirstRecordOffset());
  // Setting end and clearing go under endLock_ means AllowReadingUnlessAtEnd runs either before
  // both steps (its go is cleared here) or after both (it sees end and leaves go clear).
  std::lock_guard<std::mutex> l(endLock_);
  endOfFile_.Set();
  go_.Reset();
  return ReadResult::kEnd;
}

void TRecFileReader::AllowReadingUnlessAtEnd() {
  std::lock_guard<std::mutex> l(endLock_);
  if (!endOfFile_.IsSet()) go_.Set();
}

TRecFileReader::ParseResult TRecFileReader::ParseBuffer() {
  uint8_t* buf = readBuffer_.data();
  uint32_t pos = 0;
  ParseResult result = ParseResult::kDone;
  // More than 5 bytes are needed to read the id and the u16 or u32 length field at offset 2.
  while (waiting_ - pos > 5) {
    if (!go_.IsSet()) {  // a seek or the end is under way
      DropQueued();
      result = ParseResult::kStopped;
      break;
    }
    const uint8_t* p = buf + pos;
    const uint16_t id = LoadU16(p);
    const uint32_t length = LoadU16(p + 2);
    if (length < kRecordHeaderSize || length > kMaxRecordLength ||
        (id == kIndexStreamId && LoadU32(p + 2) != kIndexBlockSize)) {
      return ParseResult::kFailed;
    }
    // A partial record always fits behind the parsed bytes, because the buffer holds the longest
    // record. Example: 30,000 waiting, a 24,000-byte block and a 100-byte record are parsed, and
    // 5,900 bytes move to the front.
    if (waiting_ - pos < length) break;  // the rest comes with the next read
    if (id == kIndexStreamId) {
      std::lock_guard<std::mutex> l(indexLock_);
      if (!ParseIndexBlockLocked(p)) return ParseResult::kFailed;
    } else if (!QueueRecord(p, length)) {
      return ParseResult::kFailed;
    }
    pos += length;
  }
  std::memmove(buf, buf + pos, waiting_ - pos);
  waiting_ -= pos;
  return result;
}

bool TRecFileReader::QueueRecord(const uint8_t* record, uint32_t length) {
  // Blocks until a buffer is free. Null comes back once the pool is stopped, for example by
  // StopFileThread.
  CPoolBuffer* b = queue_.GetFreeBuffer(CBufferPool::kInfinite);
  if (!b) return false;
  if (!b->SetData(record, length)) {
    queue_.PutFreeBuffer(b);
    return false;
  }
  queue_.PutBusyBuffer(b);
  return true;
}

bool TRecFileReader::ParseIndexBlockLocked(const uint8_t* block) {
  RecIndexHead head;
  RecIndexHead::Decode(block, kIndexHeadSize, &head);
  // Blocks are keyed by their next offset, so a block already met while opening or walking the
  // chain adds nothing when it is read again.
  if (blocks_.count(head.next)) return true;
  // 1,498 entries end at 20 + 16 * 1,498 = 23,988 bytes, which stays inside the 24,000-byte block.
  if (head.count > kMaxIndexEntries) return false;
  blocks_.emplace(head.next, head);
  for (uint32_t i = 0; i < head.count; ++i) {
    RecIndexEntry e;
    RecIndexEntry::Decode(block + IndexEntryOffset(i), kIndexEntrySize, &e);
    entries_.emplace(e.sequence, e);
  }
  return true;
}

bool TRecFileReader::AnyBlockCoversLocked(uint32_t t) const {
  for (const auto& [next, head] : blocks_)
    if (head.Covers(t)) return true;
  return false;
}

bool TRecFileReader::WalkChainLocked(uint32_t t) {
  // Blocks never overlap, so each next block lies at least a block further on: the walk
  // ends at a loop, a backward or overlapping link, or a block outside the file.
  uint64_t off = walkStart_;
  std::set<uint64_t> seen;
  while (off != 0) {
    if (off < tableLength_ || off + kIndexHeadSize > fileSize_ || !seen.insert(off).second) return false;
    uint8_t bytes[kIndexHeadSize];
    if (!file_.ReadAt(off, bytes, kIndexHeadSize)) return false;
    RecIndexHead head;
    RecIndexHead::Decode(bytes, kIndexHeadSize, &head);
    if (head.Covers(t)) {
      if (head.size != kIndexBlockSize || off + kIndexBlockSize > fileSize_) return false;
      if (!file_.ReadAt(off, blockBuffer_.data(), kIndexBlockSize)) return false;
      return ParseIndexBlockLocked(blockBuffer_.data());
    }
    // Example: a block at 100,000 that links to 110,000 is refused, since its successor must start
    // at 124,000 or later.
    if (head.next != 0 && head.next < off + kIndexBlockSize) return false;
    off = head.next;
  }
  return false;
}

bool TRecFileReader::SeekTime(int t) {
  // Clearing go makes the file thread drop its queue and stop after the current pass. The first
  // drop releases a thread blocked waiting for a free buffer. The second drop removes records
  // queued before the thread went idle.
  go_.Reset();
  DropQueued();
  endOfFile_.Reset();
  if (fileThread_.HasThread()) fileIdle_.Wait(qv::os::kInfinite);
  DropQueued();
  return SeekPosition(uint32_t(t));
}

bool TRecFileReader::SeekPosition(uint32_t t) {
  uint32_t pos = FirstRecordOffset();
  if (t != 0) {
    std::lock_guard<std::mutex> l(indexLock_);
    // When neither the known blocks nor the on-disk chain cover t, the seek fails and the file
    // stays where it was.
    if (!AnyBlockCoversLocked(t) && !WalkChainLocked(t)) {
      LogPrint("TRecFileReader::SeekTime 4\n");
      return false;
    }
    const RecIndexEntry* found = nullptr;
    // Entries are visited in ascending sequence, and neighbours share a boundary. Example: t =
    // 1000 with entries [0,1000] and [1000,2000] picks the first.
    for (const auto& [sequence, e] : entries_) {
      // An entry pointing outside the file's records is not used.
      if (e.Covers(t) && e.offset >= FirstRecordOffset() && e.offset <= fileSize_) {
        found = &e;
        break;
      }
    }
    if (found) {
      LogPrint("TRecFileReader::SeekPosInPlayIndex UUUUUindex:%d,PlayTime:%d,Time:%d,%d,LastPosition:%d,tickcount:%d\n",
               int(found->sequence), int(t), int(found->start), int(found->end), int(found->offset),
               int(qv::os::GetTickCount()));
      pos = found->offset;
    } else {
      // "嗷嗷" in GBK: the library's texts are 8-bit.
      LogPrint("TRecFileReader::SeekPosInPlayIndex 6,\xE0\xBB\xE0\xBB" "no find seek pos,PlayTime:%d\n", int(t));
    }
  }
  if (!file_.SeekFile(pos)) return false;
  // Bytes read before the seek are discarded, and setting go restarts reading at pos.
  waiting_ = 0;
  lastSeekPos_ = pos;
  go_.Set();
  LogPrint("TRecFileReader::SeekTime 6,playtime:%d,pos:%d\n", int(t), int(pos));
  return true;
}

bool TRecFileReader::StreamType(uint32_t n, REC_STREAM_TYPE* out) const {
  // n counts from 1 in ascending id order. Example: with ids 2, 5 and 9, n = 2 gives stream 5; the
  // copied text keeps room for a terminator.
  if (n == 0 || n > streams_.size() || !out) return false;
  auto it = streams_.begin();
  std::advance(it, n - 1);
  std::memset(out, 0, sizeof(*out));
  out->wStreamID = it->second.id;
  const std::string desc = TextOf(it->second.desc);
  std::memcpy(out->szDesc, desc.data(), std::min(desc.size(), sizeof(out->szDesc) - 1));
  return true;
}

size_t TRecFileReader::KnownEntries() {
  std::lock_guard<std::mutex> l(indexLock_);
  return entries_.size();
}

size_t TRecFileReader::KnownBlocks() {
  std::lock_guard<std::mutex> l(indexLock_);
  return blocks_.size();
}

}  // namespace qv::rec
