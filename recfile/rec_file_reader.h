// TRecFileReader: the reading half's file side. Opening checks the file's beginning (header,
// stream table, first index block); the file thread reads records ahead into a queue of 50
// buffers, parsing the index blocks it passes into the block and entry maps; a seek positions
// the file through those maps, walking the block chain on disk when they do not cover the time.
// The file is untrusted: every length and offset is checked before it is used.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/buffer_pool.h"
#include "platform/os/sync.h"
#include "recfile/member_thread.h"
#include "recfile/qvrecfile.h"
#include "recfile/rec_format.h"
#include "recfile/tfile.h"

namespace qv::rec {

class TRecFileReader {
 public:
  static constexpr uint32_t kQueueBuffers = 50;
  static constexpr uint32_t kBufferSize = 64000;
  // The read buffer takes the longest record the writer accepts.
  static constexpr uint32_t kReadBufferSize = kMaxRecordLength;

  explicit TRecFileReader(uint32_t queueBuffers = kQueueBuffers);
  virtual ~TRecFileReader();
  TRecFileReader(const TRecFileReader&) = delete;
  TRecFileReader& operator=(const TRecFileReader&) = delete;

  // Opens the file and checks its beginning; the file is then at the first record.
  bool OpenFile(const char* path);
  bool StartFileThread();
  // Ends the file thread (a thread waiting for a free buffer is released) and closes the file.
  void StopFileThread();

  // What one pass of the file thread did.
  enum class ReadResult { kData, kEnd, kFailed };
  // Reads behind the waiting bytes and parses; at the end of the file rewinds to the first
  // record, signals end-of-file and clears go.
  ReadResult ReadStep();
  // Stops reading ahead and positions the file for play time t (the file thread must be
  // running or absent). False when no index block covers t.
  bool SeekTime(int t);
  // The positioning part of a seek: the index walk and the move (reading must be stopped).
  bool SeekPosition(uint32_t t);

  // Sets go (the file thread may read).
  void AllowReading() { go_.Set(); }
  // Sets go unless the end of the file was reached and not yet reported: reading then stays
  // stopped at the first record until the end call was made (a play after it starts over).
  void AllowReadingUnlessAtEnd();
  // Gives every queued record back.
  void DropQueued() { queue_.DropBusyBuffers(0, 0); }

  const RecFileHeader& Header() const { return header_; }
  uint32_t StreamCount() const { return uint32_t(streams_.size()); }
  // The n-th data stream (from 1) in ascending id order.
  bool StreamType(uint32_t n, REC_STREAM_TYPE* out) const;
  uint32_t FirstRecordOffset() const { return tableLength_ + kIndexBlockSize; }
  uint32_t LastSeekPosition() const { return lastSeekPos_; }
  uint32_t QueuedRecords() { return queue_.GetBufferBusyCount(); }
  size_t KnownEntries();
  size_t KnownBlocks();

 protected:
  // Queues one whole record (header and payload); false when it cannot be queued.
  virtual bool QueueRecord(const uint8_t* record, uint32_t length);

  CBufferPool queue_;
  qv::os::Event endOfFile_{true, false};
  qv::os::Event go_{true, true};
  qv::os::Event fileIdle_{true, false};
  qv::os::Event fileStop_{true, false};
  std::mutex endLock_;  // orders the end-of-file step against AllowReadingUnlessAtEnd

 private:
  uint32_t FileThreadProc();
  enum class ParseResult { kDone, kStopped, kFailed };
  ParseResult ParseBuffer();
  // Adds a whole index block's head and entries to the maps; false for a bad block.
  bool ParseIndexBlockLocked(const uint8_t* block);
  bool AnyBlockCoversLocked(uint32_t t) const;
  bool WalkChainLocked(uint32_t t);

  TFile file_;
  uint32_t waiting_ = 0;  // bytes at the start of the read buffer not yet parsed
  RecFileHeader header_;
  std::map<uint16_t, RecStreamEntry> streams_;
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> blockBuffer_;
  uint32_t lastSeekPos_ = 0;
  std::mutex indexLock_;
  std::map<uint32_t, RecIndexEntry> entries_;  // sequence -> entry
  std::map<uint32_t, RecIndexHead> blocks_;    // next-block offset -> head
  uint64_t fileSize_ = 0;
  uint32_t tableLength_ = 0;  // the first index block's offset
  uint32_t walkStart_ = 0;
  MemberThread<TRecFileReader, &TRecFileReader::FileThreadProc> fileThread_{this};
};

}  // namespace qv::rec
