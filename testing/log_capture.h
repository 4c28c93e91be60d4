// The module's default log, captured through the debugger output for the length of a test.
// Lines may come from any thread.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "platform/os/debug_output.h"

class LogCapture {
 public:
  LogCapture() : log_(LogVariant::Stop, LOG_TO_DEBUGGER, 1, nullptr, false) {
    qv::os::SetDebugOutputHook([this](const std::string& s) {
      std::lock_guard<std::mutex> l(mu_);
      lines_.push_back(s);
    });
    SetDefaultLog(&log_);
  }
  ~LogCapture() {
    SetDefaultLog(nullptr);
    qv::os::SetDebugOutputHook(nullptr);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Whether one line printed so far contains `text`.
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> l(mu_);
    for (const std::string& s : lines_)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  // Lines printed so far that contain `text`.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> l(mu_);
    int n = 0;
    for (const std::string& s : lines_)
      if (s.find(text) != std::string::npos) ++n;
    return n;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }

 private:
  CLog log_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};
