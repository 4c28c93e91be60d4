/*
 * Hands queued records to the host's callback at their times. Play sets play_ and clears the time
 * bases. The pacing thread then takes a record (a held-back one first) and computes due = tickBase
 * + (time − timeBase). It waits until due unless stopped or paused, then calls back and returns
 * the buffer. Pause keeps the waiting record; Seek pauses, drops it and positions through the file
 * side.
 */
#include "recfile/rec_reader.h"

#include <algorithm>

#include "foundation/log.h"
#include "platform/os/clock.h"

namespace qv::rec {

TReader::TReader(RecReadCallback callback, void* user) : callback_(callback), user_(user) {}

TReader::~TReader() {
  // The pacing thread is stopped first so it takes nothing more. Its held buffer then goes back to
  // the pool before the file thread stops.
  pacingStop_.Set();
  pacingThread_.Stop();
  DropHeld();
  StopFileThread();
}

bool TReader::Create(const char* path) {
  // Short-circuits, so a failed open starts no thread.
  return OpenFile(path) && StartFileThread() && pacingThread_.Start();
}

bool TReader::OnPacingThread() const { return pacingThread_.ThreadId() == qv::os::CurrentThreadId(); }

CPoolBuffer* TReader::TakeRecord() {
  {
    std::lock_guard<std::mutex> l(heldLock_);
    if (held_) {
      CPoolBuffer* b = held_;
      held_ = nullptr;
      return b;
    }
  }
  return queue_.GetBusyBuffer(1, {&pacingStop_, &endOfFile_});
}

void TReader::HoldBack(CPoolBuffer* b) {
  std::lock_guard<std::mutex> l(heldLock_);
  held_ = b;
}

void TReader::DropHeld() {
  std::lock_guard<std::mutex> l(heldLock_);
  if (held_) queue_.PutFreeBuffer(held_);
  held_ = nullptr;
}

uint32_t TReader::PacingThreadProc() {
  for (;;) {
    pacingIdle_.Set();
    if (qv::os::WaitAny({&pacingStop_, &play_}, qv::os::kInfinite) != 1) break;
    CPoolBuffer* b = TakeRecord();
    // Null means stop (exit), end of file (one callback with zeros, reported once), or a 1 ms
    // timeout (loop).
    if (!b) {
      if (pacingStop_.IsSet()) break;
      if (endOfFile_.IsSet()) {
        endOfFile_.Reset();
        if (callback_) callback_(user_, 0, 0, nullptr, 0, 0);
      }
      continue;
    }
    pacingIdle_.Reset();
    // A pause that came after the wait for play keeps the record for the next play.
    if (!play_.IsSet()) {
      HoldBack(b);
      continue;
    }
    RecRecordHeader h;
    RecRecordHeader::Decode(b->GetData(), b->GetDataLen(), &h);
    const int64_t now = qv::os::GetTickCount64();
    // The bases come from the first record taken after Play. Example: time 5,000 at tick 100,000
    // makes a record at 5,400 due at tick 100,400.
    if (tickBase_.load() < 0) tickBase_ = now;
    if (timeBase_.load() < 0) timeBase_ = h.time;
    if (h.time == 0) {
      timeBase_ = 0;
      tickBase_ = now;
    }
    // Wait until the record is due, on the process clock; a pause keeps it for the next play.
    const int64_t due = tickBase_.load() + (int64_t(h.time) - timeBase_.load());
    uint32_t woken = qv::os::kWaitTimeout;
    for (int64_t left; (left = due - int64_t(qv::os::GetTickCount64())) > 0;) {
      // Index 0 is stop and 1 is pause. The wait is capped so it fits the u32 timeout.
      woken = qv::os::WaitAny({&pacingStop_, &pauseRequest_}, uint32_t(std::min<int64_t>(left, 0x7FFFFFFF)));
      if (woken != qv::os::kWaitTimeout) break;
    }
    if (woken == 0) {
      queue_.PutFreeBuffer(b);
      break;
    }
    if (woken == 1) {
      HoldBack(b);
      continue;
    }
    if (callback_) {
      callback_(user_, h.streamId, h.flags, b->GetData() + kRecordHeaderSize,
                int(b->GetDataLen()) - int(kRecordHeaderSize), h.time);
    }
    queue_.PutFreeBuffer(b);
    if (h.time >= Header().playDuration) {
      LogPrint("TReader::ThreadProc2 time:%d,playduration:%d\n", int(h.time), int(Header().playDuration));
    }
  }
  pacingIdle_.Set();
  return 0;
}

int TReader::Play() {
  pauseRequest_.Reset();
  AllowReadingUnlessAtEnd();
  if (!play_.IsSet()) {
    // The bases are reset only when not already playing, so a repeated Play keeps the timing.
    tickBase_ = -1;
    timeBase_ = -1;
    play_.Set();
  }
  return 1;
}

int TReader::Pause() {
  pauseRequest_.Set();
  play_.Reset();
  // On the pacing thread this would wait for itself.
  if (!OnPacingThread()) pacingIdle_.Wait(qv::os::kInfinite);
  return 1;
}

int TReader::Seek(int ms) {
  LogPrint("Seek YYYYYYYYYYYYYYYYYYYYYYYtime:%d\n", ms);
  // From the callback a seek returns 0, because Pause there cannot wait for the pacing thread to
  // go idle.
  if (OnPacingThread()) return 0;
  Pause();
  DropHeld();
  return SeekTime(ms) ? 1 : 0;
}

int TReader::Restart() {
  if (OnPacingThread()) return 0;
  return Seek(0);
}

}  // namespace qv::rec
