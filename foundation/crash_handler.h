// CCrashHandler: the crash report writer a library carries. Its static instance, built when
// the library is loaded, installs the process's fault handlers (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT on an alternate stack). On a fault the handler appends a text report (local time,
// exception code and name, fault address as module, segment and offset, registers, call stack
// walked with the unwind tables from the signal's context) to the report file named after the
// host program with the extension "ERR", writes the raw processor context (this platform's
// ucontext_t) at the start of "IO.TXT" in the current directory, and then passes the signal on
// to the handler that was there before it (the default action ends the process).
//
// The handlers are installed once per process however many libraries carry a copy: a copy
// that finds another copy's handler in place leaves it there. Everything the handler does is
// async-signal-safe apart from dladdr and the unwinder (both may take the loader's lock).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class CCrashHandler {
 public:
  // Installs the handlers, then forms the report path from the program's path.
  CCrashHandler();
  // Does nothing: the handlers stay installed.
  ~CCrashHandler() = default;
  CCrashHandler(const CCrashHandler&) = delete;
  CCrashHandler& operator=(const CCrashHandler&) = delete;

  // Installs this library's handlers unless a copy's handlers are already in place; keeps the
  // actions found before. Returns 1.
  int Install();
  // Puts back the actions found by Install where this copy's handlers are still in place.
  // Returns 1.
  int Restore();
  // Replaces the report path (at most 259 characters are kept).
  void SetReportPath(const char* path);
  // The report path in force for this library.
  static const char* ReportPath();

  // The exception code and name reported for a signal (si_code refines SIGFPE and SIGILL).
  static uint32_t ExceptionCode(int signal, int siCode);
  // The name of an exception code; "UNKNOWN_EXCEPTION" for a code outside the table.
  static const char* GetExceptionName(uint32_t code);
  // The report path for a program path: the program file's extension becomes "ERR" when it is
  // longer than 2 characters; otherwise (or without an extension) ".ERR" is appended.
  static std::string ReportPathFor(const std::string& programPath);
  // Module path, segment number (counting loadable segments from 1) and offset in that
  // segment for an address. False (section 0, offset 0, empty module) outside every module.
  static bool GetLogicalAddress(const void* address, char* module, size_t moduleSize,
                                uint32_t* section, uint64_t* offset);
};
