// CLog: the per-library log object. Sends printf-formatted lines to the debugger output, the
// console (stdout) and a log file that is rotated to ".bak" when opened and bounded in size.
// Three variants differ in the size limit, the level test, locking and the final line break:
//   stop  - file writing stops at the limit; printed when level <= threshold; CR LF
//   wrap  - at the limit the file is emptied and starts again; printed when level > threshold
//   plain - no limit; printed when level <= threshold; only single outputs are locked; LF kept
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/os/sync.h"

enum { LOG_TO_DEBUGGER = 1, LOG_TO_FILE = 2, LOG_TO_CONSOLE = 4 };

enum class LogVariant { Stop, Wrap, Plain };

class CLog {
 public:
  static constexpr uint32_t kDefaultMaxSize = 0xA00000;  // 10 MB per opening
  static constexpr int kMaxText = 1022;                  // characters of message text per line

  // Stop and plain variants: flags, threshold, path (opened when flags hold LOG_TO_FILE).
  CLog(LogVariant variant, int flags, int level, const char* path, bool append);
  // Wrap variant form: threshold starts at 0.
  CLog(int flags, const char* path, bool append);
  virtual ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  void SetFlags(int flags);
  void SetLevel(int level);
  // Opens path; without append the old file becomes path + ".bak" and the new one starts
  // empty. A path of more than 255 characters, or a file that cannot be opened, turns file
  // output off and debugger output on.
  void Open(const char* path, bool append);
  void Close();
  void SetMaxSize(uint32_t bytes);

  // One line without a level test. The wrap variant's form takes the lock only when asked.
  void PrintLine(const char* format, va_list args);
  void PrintLine(int lockFlag, const char* format, va_list args);
  // One line when the level passes this variant's test.
  void PrintLineLevel(int level, const char* format, va_list args);
  // Writes one finished text to every enabled output.
  void ReallyPrintLine(const char* text);

  static void Print(CLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
  static void PrintLevel(CLog* log, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  LogVariant Variant() const { return variant_; }
  int Level() const { return level_; }
  bool FileOpen() const { return fd_ >= 0; }
  uint32_t BytesWritten() const { return written_; }

 private:
  void Init(int flags, int level, const char* path, bool append);
  void OpenLocked(const char* path, bool append);
  void CloseLocked();
  void SetFlagsLocked(int flags);
  void PrintUnlocked(const char* format, va_list args);
  bool LevelPasses(int level) const;

  const LogVariant variant_;
  bool toFile_ = false;
  bool toDebugger_ = false;
  bool toConsole_ = false;
  int fd_ = -1;
  qv::os::CriticalSection lock_;
  int level_ = 0;
  int64_t lastTime_ = 0;
  uint32_t written_ = 0;
  uint32_t maxSize_ = kDefaultMaxSize;
};

// The library's default log object, reached by LogPrint and LogPrintLevel. Each shared library
// carries its own copy of this pointer (symbols are hidden), so each binds its own log.
void SetDefaultLog(CLog* log);
CLog* DefaultLog();
void LogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogPrintLevel(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Path of a library's log file: <folder of the module holding anchor>/<folder>/<file>; the
// folder is created when missing.
std::string LogFilePath(const void* anchor, const char* folder, const char* file);
