// Waiting in real time for another thread's work: polls `pred` every millisecond until it holds
// or `ms` milliseconds have passed, and says whether it held. Waits that a test drives through
// the replaceable clock do not belong here.
#pragma once
#include <chrono>
#include <thread>

namespace qv::testing {

template <class Pred>
bool WaitUntil(Pred pred, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qv::testing
