// TReader: the paced reader the host gets. The pacing thread takes the queued records and hands
// each to the host's callback when its time has come on the process clock, measured from the
// first record delivered after a play (or from a record at time 0). At the end of the file it
// calls the callback once with zeros.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/os/sync.h"
#include "recfile/member_thread.h"
#include "recfile/qvrecfile.h"
#include "recfile/rec_file_reader.h"

namespace qv::rec {

class TReader : public TRecFileReader {
 public:
  TReader(RecReadCallback callback, void* user);
  ~TReader() override;

  // Opens and checks the file, then starts the file thread (reading ahead) and the pacing
  // thread (waiting for play).
  bool Create(const char* path);
  int Play();
  // Stops delivery and waits until the pacing thread is idle (not from the callback: there it
  // only stops delivery once the callback returns). A record the pacing thread waits for stays
  // queued and is delivered after the next play.
  int Pause();
  // 1 when the file was positioned for play time ms; delivery stays paused. 0 from the callback.
  int Seek(int ms);
  int Restart();

  int PlayDuration() const { return int(Header().playDuration); }

 private:
  uint32_t PacingThreadProc();
  bool OnPacingThread() const;
  // The next record: the one held back by a pause, else a queued one (waiting up to 1 ms).
  CPoolBuffer* TakeRecord();
  void HoldBack(CPoolBuffer* b);
  void DropHeld();

  RecReadCallback callback_;
  void* user_;
  qv::os::Event pacingStop_{true, false};
  std::atomic<int64_t> tickBase_{-1};
  std::atomic<int64_t> timeBase_{-1};
  qv::os::Event play_{true, false};
  qv::os::Event pacingIdle_{true, true};
  qv::os::Event pauseRequest_{true, false};  // set by Pause, cleared by Play
  std::mutex heldLock_;
  CPoolBuffer* held_ = nullptr;
  MemberThread<TReader, &TReader::PacingThreadProc> pacingThread_{this};
};

}  // namespace qv::rec
