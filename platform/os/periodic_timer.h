// Periodic timer thread with absolute deadlines on the process clock (multimedia-timer-like).
#pragma once
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/os/sync.h"

namespace qv::os {

class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  ~PeriodicTimer() { Stop(); }
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Calls tick every periodMs on the timer's own thread; deadlines are absolute, so a slow
  // tick does not shift later ones (ticks more than one period late are skipped).
  // Returns false when already running or periodMs is 0.
  bool Start(uint32_t periodMs, std::function<void()> tick);
  // Stops and joins the thread; safe to call when not running. Not from inside tick.
  void Stop();
  bool IsRunning() const { return thread_.joinable(); }

 private:
  void Loop(uint32_t periodMs);
  std::function<void()> tick_;
  Event stop_{true, false};
  std::thread thread_;
};

}  // namespace qv::os
