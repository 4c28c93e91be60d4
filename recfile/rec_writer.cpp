#include "recfile/rec_writer.h"

#include <cstring>
#include <thread>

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

// A queued record has the file's layout: stream id at 0, flags at 4, the payload behind the
// 12-byte record header, whose length and time the file fills in when writing it.
constexpr uint32_t kQueuedHead = kRecordHeaderSize;

}  // namespace

TRecWriter::TRecWriter() : queue_(kQueueBuffers, kBufferSize, QueueOptions()) {}

TRecWriter::~TRecWriter() { Close(); }

bool TRecWriter::Open(const char* path) { return file_.OpenRec(path); }

bool TRecWriter::StartThread() { return thread_.Start(); }

int TRecWriter::WriteRecData(uint16_t streamId, uint32_t flags, const void* payload, uint16_t length) {
  if (length > kMaxPayload || (length && !payload)) return 0;
  // Counted before the stop test, so the writer thread (which ends only with no producer
  // inside) writes whatever a producer that passed the test queues.
  producers_.fetch_add(1);
  int result = 0;
  if (!stop_.IsSet()) {
    CPoolBuffer* b = queue_.GetFreeBuffer(CBufferPool::kInfinite, {&stop_});
    if (b && stop_.IsSet()) {
      queue_.PutFreeBuffer(b);
    } else if (b) {
      uint8_t* p = b->GetBuffer(kQueuedHead + length);
      if (p) {
        StoreU16(p, streamId);
        StoreU32(p + 4, flags);
        if (length) std::memcpy(p + kQueuedHead, payload, length);
        b->SetDataLen(kQueuedHead + length);
        queue_.PutBusyBuffer(b);
        result = length;
      } else {
        queue_.PutFreeBuffer(b);
      }
    }
  }
  producers_.fetch_sub(1);
  return result;
}

bool TRecWriter::Step(uint32_t waitMs) {
  CPoolBuffer* b = queue_.GetBusyBuffer(waitMs, {&stop_});
  if (b) {
    bool written = false;
    if (b->GetDataLen() >= kQueuedHead) {
      uint8_t* p = b->GetData();
      written = file_.WriteRecord(LoadU16(p), LoadU32(p + 4), p, uint16_t(b->GetDataLen() - kQueuedHead));
    }
    queue_.PutFreeBuffer(b);
    // Only a record kept in the file starts the second count.
    if (written && !firstWriteSet_) {
      firstWriteTick_ = qv::os::GetTickCount();
      firstWriteSet_ = true;
    }
    SecondCheck();
    return true;
  }
  if (stop_.IsSet()) {
    if (producers_.load() == 0 && queue_.GetBufferBusyCount() == 0) return false;
    std::this_thread::yield();  // a producer is still putting its record
    return true;
  }
  SecondCheck();
  return true;
}

uint32_t TRecWriter::Run() {
  while (Step(1)) turns_.fetch_add(1);
  return 0;
}

void TRecWriter::SecondCheck() {
  if (!firstWriteSet_) return;
  const uint32_t now = qv::os::GetTickCount();
  const uint32_t interval = now - firstWriteTick_;
  const uint32_t s = interval / 1000;
  if (s > lastSecond_ || (s == 0 && !secondZeroMade_)) {
    LogPrint("TRecFile::WriteSeekPos NowTime:%d,LastTime:%d,interval:%d,Second:%d,LastSecond:%d\n", int(now),
             int(firstWriteTick_), int(interval), int(s), int(lastSecond_));
    lastSecond_ = s;
    secondZeroMade_ = true;
    file_.AddIndexEntry(false);
  }
}

void TRecWriter::Close() {
  if (closed_) return;
  closed_ = true;
  stop_.Set();
  if (thread_.HasThread()) {
    thread_.Stop();
  } else {
    while (Step(0)) {
    }
  }
  queue_.SetStop();
  while (producers_.load() != 0) std::this_thread::yield();
  file_.CloseRec();
}

}  // namespace qv::rec
