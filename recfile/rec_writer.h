// TRecWriter: the recording writer. Host threads queue records in a pool of 100 buffers; the
// writer thread writes them into the TRecFile and makes an index entry each time the whole
// seconds since its first kept record grow (polling every millisecond of the process clock).
#pragma once
#include <atomic>
#include <cstdint>

#include "foundation/buffer_pool.h"
#include "platform/os/sync.h"
#include "recfile/member_thread.h"
#include "recfile/rec_file.h"

namespace qv::rec {

class TRecWriter {
 public:
  static constexpr uint32_t kQueueBuffers = 100;
  static constexpr uint32_t kBufferSize = 64000;

  TRecWriter();
  // Finishes as Close does.
  ~TRecWriter();
  TRecWriter(const TRecWriter&) = delete;
  TRecWriter& operator=(const TRecWriter&) = delete;

  // Opens the file (header and index stream written).
  bool Open(const char* path);
  // Starts the writer thread.
  bool StartThread();
  // Destruction order: producers waiting for a free buffer give up (0); the writer thread
  // writes every record queued, then ends; the last index entry is added and the file closed.
  void Close();

  int SetFileDesc(const REC_FILE_DESC& desc) { return file_.SetFileDesc(desc); }
  int AddStreamType(const REC_STREAM_TYPE& type) { return file_.AddStreamType(type); }
  // Queues a record (any thread): the length, or 0 above the payload limit, while closing,
  // or when no buffer can be had.
  int WriteRecData(uint16_t streamId, uint32_t flags, const void* payload, uint16_t length);

  // One turn of the writer thread: takes a queued record (waiting up to waitMs on the
  // process clock), writes it and runs the second check. False when the thread must end.
  // Tests drive a writer without its thread through this.
  bool Step(uint32_t waitMs);

  TRecFile& File() { return file_; }
  // Turns the writer thread has completed (tests wait on it).
  uint64_t Turns() const { return turns_.load(); }
  uint32_t QueuedRecords() { return queue_.GetBufferBusyCount(); }

 private:
  uint32_t Run();
  void SecondCheck();

  CBufferPool queue_;
  TRecFile file_;
  MemberThread<TRecWriter, &TRecWriter::Run> thread_{this};
  qv::os::Event stop_{true, false};
  std::atomic<int> producers_{0};  // WriteRecData calls in progress
  std::atomic<uint64_t> turns_{0};
  bool closed_ = false;
  // The writer thread's own second count.
  bool firstWriteSet_ = false;
  uint32_t firstWriteTick_ = 0;
  uint32_t lastSecond_ = 0;
  bool secondZeroMade_ = false;
};

}  // namespace qv::rec
