// Collects what the library's default log prints during a test.
#pragma once
#include <string>

#include "foundation/log.h"
#include "platform/os/debug_output.h"

class LogCapture {
 public:
  // log_ writes to debugger output, and the hook appends that output to text_ while this object
  // lives.
  LogCapture() : log_(LOG_TO_DEBUGGER, nullptr, false) {
    previous_ = qv::os::SetDebugOutputHook([this](const std::string& s) { text_ += s; });
    SetDefaultLog(&log_);
  }
  ~LogCapture() {
    // log_ stops being the default before it is destroyed, and the earlier hook is put back.
    SetDefaultLog(nullptr);
    qv::os::SetDebugOutputHook(previous_);
  }
  const std::string& Text() const { return text_; }
  bool Has(const std::string& s) const { return text_.find(s) != std::string::npos; }
  void Clear() { text_.clear(); }

 private:
  CLog log_;
  qv::os::DebugOutputHook previous_;
  std::string text_;
};
