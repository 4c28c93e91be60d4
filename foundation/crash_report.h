// Pieces of the crash report that need no operating system: the exception name table, the
// report path rule, a fixed-buffer line builder and calendar conversion. Everything here is
// async-signal-safe (no allocation, no locks) apart from ReportPathFor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::crash {

// Name of an exception code from the table of known codes; nullptr when unknown.
const char* ExceptionName(uint32_t code);

// Report file path for a program path (see CCrashHandler::ReportPathFor).
std::string ReportPathFor(const std::string& programPath);

// One report line of at most 1023 characters, built in place.
class Line {
 public:
  Line& Str(const char* s);
  // Upper-case hexadecimal, zero-padded to width digits.
  Line& Hex(uint64_t v, int width);
  // Decimal, blank-padded on the left to width characters.
  Line& Dec(int64_t v, int width);
  const char* Data() const { return buf_; }
  size_t Size() const { return n_; }
  void Clear() { n_ = 0; }

 private:
  void Put(char c) {
    if (n_ < sizeof(buf_) - 1) buf_[n_++] = c;
    buf_[n_] = 0;
  }
  char buf_[1024] = {};
  size_t n_ = 0;
};

// Calendar date and time of a count of seconds since 1970 (already moved to local time).
struct CivilTime {
  int year, month, day, hour, minute, second;
};
CivilTime ToCivil(int64_t seconds);

}  // namespace qv::crash
