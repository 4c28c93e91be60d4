// A task without threads of its own work, for driving the task base directly.
#pragma once
#include "filetrans/ftp_mgr_base.h"

class TestTask : public CFtpMgrBase {
 public:
  explicit TestTask(int id = 1) : CFtpMgrBase(id) {}
  ~TestTask() override { StopTask(); }
  // Control thread: the first connection only.
  uint32_t ThreadProc() override {
    if (!ConnectServer(kFirstConnectCount)) {
      status_ = FILE_TRANS_CONNECT_FAILED;
      controlEnded_ = true;
      return 0;
    }
    connected = true;
    return 1;
  }
  uint32_t ThreadProc2() override { return 0; }
  std::atomic<bool> connected{false};
};
