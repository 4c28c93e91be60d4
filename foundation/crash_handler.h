// CCrashHandler: installed at library load; on a fault it appends a text report to
// "<program>.ERR" and writes the raw processor context to "IO.TXT".
// (Placeholder interface; the writer itself lands with the crash report work.)
#pragma once

class CCrashHandler {
 public:
  CCrashHandler() { Install(); }
  ~CCrashHandler() = default;
  int Install() { return 1; }
  int Restore() { return 1; }
  void SetReportPath(const char*) {}
};
