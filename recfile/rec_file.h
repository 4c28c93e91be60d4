// TRecFile: the recording file as the writer builds it: header, stream table, data records and
// the chained seek index. One lock serialises every positioned write (description, stream
// entries, records, index), so the host's thread and the writer thread never interleave them.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "platform/os/sync.h"
#include "recfile/qvrecfile.h"
#include "recfile/rec_format.h"
#include "recfile/tfile.h"

namespace qv::rec {

class TRecFile : public TFile {
 public:
  TRecFile();
  ~TRecFile() override;

  // Resets every counter, creates the file, writes a header from an all-zero description and
  // the index stream's entry. False when any of it fails.
  bool OpenRec(const char* path);
  // Adds the last (forced) index entry when records were written, then closes the file.
  void CloseRec();

  // Writes the description into the header at offset 0 (keeping the table length and
  // PlayDuration). 1 when written.
  int SetFileDesc(const REC_FILE_DESC& desc);
  // Declares a data stream (id 1 only rewrites the index stream's entry). 0 once records were
  // written, for an id already declared, beyond kMaxDataStreams streams, or on a write failure.
  int AddStreamType(const REC_STREAM_TYPE& type);
  // Writes one record at the write position. record holds 12 bytes of room for the record
  // header (filled here), then the length payload bytes; it goes out in one write. False
  // when it is not in the file: an undeclared stream, a record before its stream's first key
  // record, a length above the payload limit, an offset past what the index can hold, or a
  // failed write.
  bool WriteRecord(uint16_t streamId, uint32_t flags, uint8_t* record, uint16_t length);
  // Makes an index entry and flushes the block when due (see the .cpp).
  void AddIndexEntry(bool forced);

  bool RecordsStarted();
  uint32_t WritePosition();
  uint32_t DataStreamCount();
  uint32_t EntryCount();  // entries made so far in this file

 private:
  void ResetCounters();
  bool WriteHeaderLocked();
  bool StartFirstBlockLocked();
  void FlushBlockLocked(bool full, bool forced, uint32_t now);
  uint32_t SinceFirst(uint32_t tick) const { return tick - firstRecordTick_; }

  qv::os::CriticalSection lock_;
  uint32_t writePos_ = 0;
  bool recordsStarted_ = false;
  bool firstRecordSet_ = false;  // first- and last-record ticks hold a value
  uint32_t firstRecordTick_ = 0;
  uint32_t lastRecordTick_ = 0;
  bool entryStartSet_ = false;
  uint32_t entryStartTick_ = 0;
  uint32_t entryEndTick_ = 0;
  RecFileHeader header_;
  uint32_t blockOffset_ = 0;
  uint32_t blockOnDisk_ = 0;    // bytes of the block already written
  std::vector<uint8_t> block_;  // the current block (kIndexBlockSize bytes)
  uint32_t blockInUse_ = 0;     // 20 + 16 per entry
  uint32_t sequence_ = 0;
  std::map<uint16_t, uint32_t> streams_;  // data stream id -> offset of its last key record
};

}  // namespace qv::rec
