// Fastest-server selection: one probe thread per candidate connects at once; the first that
// connects claims the manager's connection, the others close their own.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/os/sync.h"

class CConfManager;

// State of one selection, shared by its probes: the count of probes still trying, the event
// set when every probe failed, and whether the selection still waits (guarded by the manager).
struct CProbeSelection {
  explicit CProbeSelection(int count) : trying(count) {}
  std::atomic<int> trying;
  qv::os::Event allFailed{true, false};
  bool open = true;
};

class CServerProbe {
 public:
  CServerProbe() = default;
  // Waits for the probe's thread to end.
  virtual ~CServerProbe();
  CServerProbe(const CServerProbe&) = delete;
  CServerProbe& operator=(const CServerProbe&) = delete;

  // Stores the arguments and starts the thread when none runs yet.
  void Start(CConfManager* manager, std::shared_ptr<CProbeSelection> selection, const char* host, uint16_t port);
  // Set when this probe won.
  qv::os::Event& WinEvent() { return won_; }
  bool Finished() const { return done_.load(); }

 protected:
  virtual void Run();

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
  qv::os::Event won_{true, false};
  CConfManager* manager_ = nullptr;
  std::shared_ptr<CProbeSelection> selection_;
  char host_[16] = {};
  uint16_t port_ = 0;
};
