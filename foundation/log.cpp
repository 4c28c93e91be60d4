/*
 * Writes formatted lines to the debugger, stdout and one file per CLog. Print calls pass through
 * PrintLine or PrintLineLevel to PrintUnlocked, which adds a time-stamp line when the Unix second
 * changes and formats the text. It hands each piece to ReallyPrintLine, which applies the file's
 * size limit. Stop and wrap logs hold lock_ across stamp and text, while plain logs lock each
 * output separately.
 */
#include "foundation/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/os/clock.h"
#include "platform/os/debug_output.h"
#include "platform/os/paths.h"

namespace {

constexpr size_t kPathLimit = 255;  // so that path + ".bak" fits in 260 bytes

// Handles partial writes by looping. At the first write returning zero or an error, the rest of
// the text is dropped.
void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;  // write errors are ignored
    p += w;
    n -= size_t(w);
  }
}

// One mutex for every CLog here, so one log's text is never interleaved on stdout with another's.
std::mutex g_consoleMutex;

}  // namespace

CLog::CLog(LogVariant variant, int flags, int level, const char* path, bool append) : variant_(variant) {
  Init(flags, level, path, append);
}

CLog::CLog(int flags, const char* path, bool append) : variant_(LogVariant::Wrap) { Init(flags, 0, path, append); }

void CLog::Init(int flags, int level, const char* path, bool append) {
  if (variant_ == LogVariant::Plain) {
    SetLevel(level);
    SetFlags(flags);
  } else {
    SetFlags(flags);
    SetLevel(level);
  }
  // With LOG_TO_FILE but no path, toFile_ is set but nothing reaches a file, because
  // ReallyPrintLine needs fd_ >= 0.
  if ((flags & LOG_TO_FILE) && path) Open(path, append);
}

CLog::~CLog() { Close(); }

bool CLog::LevelPasses(int level) const {
  // With threshold 0, a wrap log prints level 1 but not 0, while stop and plain logs print level 0
  // but not 1.
  return variant_ == LogVariant::Wrap ? level > level_ : level <= level_;
}

void CLog::SetFlags(int flags) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  SetFlagsLocked(flags);
}

void CLog::SetFlagsLocked(int flags) {
  toDebugger_ = (flags & LOG_TO_DEBUGGER) != 0;
  // Clearing LOG_TO_FILE closes the file; setting it again reopens nothing.
  if (!(flags & LOG_TO_FILE)) CloseLocked();
  toFile_ = (flags & LOG_TO_FILE) != 0;
  toConsole_ = (flags & LOG_TO_CONSOLE) != 0;  // stdout is always there: nothing to allocate
}

void CLog::SetLevel(int level) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  level_ = level;
}

void CLog::Open(const char* path, bool append) {
  if (!path) return;
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  OpenLocked(path, append);
}

void CLog::OpenLocked(const char* path, bool append) {
  CloseLocked();
  toFile_ = true;
  bool ok = std::strlen(path) <= kPathLimit;
  // The rename's result is ignored, so a missing log file just leaves no backup.
  if (ok && !append) {
    std::string bak = std::string(path) + ".bak";
    ::unlink(bak.c_str());
    ::rename(path, bak.c_str());
  }
  if (ok) {
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    ok = fd_ >= 0;
  }
  if (!ok) {
    fd_ = -1;
    toDebugger_ = true;
    toFile_ = false;
    if (variant_ == LogVariant::Plain) {
      char text[kMaxText + 40];
      // The %.900s cap keeps this inside text. The line goes to the debugger, which is now on, and
      // to stdout when console output is set.
      std::snprintf(text, sizeof(text), "Error opening log file %.900s\n", path);
      if (LevelPasses(0)) ReallyPrintLine(text);
    }
  }
  written_ = 0;
}

void CLog::Close() {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  CloseLocked();
}

void CLog::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  written_ = 0;
}

void CLog::SetMaxSize(uint32_t bytes) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  maxSize_ = bytes;
}

void CLog::PrintUnlocked(const char* format, va_list args) {
  const bool plain = variant_ == LogVariant::Plain;
  int64_t now = qv::os::UnixTime();
  // Because lastTime_ starts at 0, the first line is stamped. ctime_r's 24 characters get CR LF in
  // place of the newline.
  if (now != lastTime_) {
    lastTime_ = now;
    time_t t = time_t(now);
    char ct[64] = {0};
    ctime_r(&t, ct);
    char stamp[32];
    std::memcpy(stamp, ct, 24);
    std::memcpy(stamp + 24, "\r\n", 3);
    // In a plain log, stamp and text are locked separately, so another thread's line can fall
    // between them.
    if (plain) {
      std::lock_guard<qv::os::CriticalSection> l(lock_);
      ReallyPrintLine(stamp);
    } else {
      ReallyPrintLine(stamp);
    }
  }
  char text[kMaxText + 2];  // 1022 characters, room for an inserted CR, NUL
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(text, kMaxText + 1, format, copy);
  va_end(copy);
  text[kMaxText] = 0;
  size_t len = std::strlen(text);
  // len is at most 1022, so writing at len and len + 1 stays inside the buffer. Example: "abc\n"
  // becomes "abc\r\n".
  if (!plain && len >= 1 && text[len - 1] == '\n') {
    text[len - 1] = '\r';
    text[len] = '\n';
    text[len + 1] = 0;
  }
  if (plain) {
    std::lock_guard<qv::os::CriticalSection> l(lock_);
    ReallyPrintLine(text);
  } else {
    ReallyPrintLine(text);
  }
}

void CLog::PrintLine(const char* format, va_list args) {
  if (variant_ == LogVariant::Plain) {
    PrintUnlocked(format, args);
    return;
  }
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  PrintUnlocked(format, args);
}

// Stop and plain logs ignore lockFlag. A wrap log given 0 relies on the caller already holding
// lock_, as PrintLineLevel does.
void CLog::PrintLine(int lockFlag, const char* format, va_list args) {
  if (lockFlag || variant_ != LogVariant::Wrap) {
    PrintLine(format, args);
    return;
  }
  PrintUnlocked(format, args);
}

void CLog::PrintLineLevel(int level, const char* format, va_list args) {
  if (variant_ == LogVariant::Wrap) {
    std::lock_guard<qv::os::CriticalSection> l(lock_);
    if (LevelPasses(level)) PrintLine(0, format, args);
    return;
  }
  if (LevelPasses(level)) PrintLine(format, args);
}

void CLog::ReallyPrintLine(const char* text) {
  size_t len = std::strlen(text);
  if (toDebugger_) qv::os::DebugOutput(text);
  if (toConsole_) {
    std::lock_guard<std::mutex> l(g_consoleMutex);
    WriteAll(STDOUT_FILENO, text, len);
  }
  if (!toFile_ || fd_ < 0) return;
  switch (variant_) {
    case LogVariant::Stop:
      // The test comes before the write, so the last line may overshoot: with maxSize_ 10 and
      // written_ 8, a 5-byte line leaves 13 and stops further writes.
      if (written_ < maxSize_) {
        WriteAll(fd_, text, len);
        written_ += uint32_t(len);
      }
      break;
    case LogVariant::Wrap:
      if (written_ < maxSize_) {
        WriteAll(fd_, text, len);
        written_ += uint32_t(len);
      } else if (::lseek(fd_, 0, SEEK_SET) < 0 || ::ftruncate(fd_, 0) != 0) {
        std::printf("CLog::ReallyPrintLine ::SetFilePointer failed,ErrCode:%d,time:%d\n", errno,
                    int(qv::os::GetTickCount()));
      } else {
        written_ = 0;
      }
      break;
    case LogVariant::Plain:
      WriteAll(fd_, text, len);
      break;
  }
}

void CLog::Print(CLog* log, const char* format, ...) {
  if (!log) return;
  va_list args;
  va_start(args, format);
  log->PrintLine(1, format, args);
  va_end(args);
}

void CLog::PrintLevel(CLog* log, int level, const char* format, ...) {
  if (!log) return;
  va_list args;
  va_start(args, format);
  log->PrintLineLevel(level, format, args);
  va_end(args);
}

namespace {
// Only stored and never deleted here, so the caller must keep the object alive while LogPrint can
// reach it.
CLog* g_defaultLog = nullptr;
}

void SetDefaultLog(CLog* log) { g_defaultLog = log; }
CLog* DefaultLog() { return g_defaultLog; }

void LogPrint(const char* format, ...) {
  if (!g_defaultLog) return;
  va_list args;
  va_start(args, format);
  g_defaultLog->PrintLine(1, format, args);
  va_end(args);
}

void LogPrintLevel(int level, const char* format, ...) {
  if (!g_defaultLog) return;
  va_list args;
  va_start(args, format);
  g_defaultLog->PrintLineLevel(level, format, args);
  va_end(args);
}

std::string LogFilePath(const void* anchor, const char* folder, const char* file) {
  std::string dir = qv::os::JoinPath(qv::os::ModuleDir(anchor), folder);
  // EnsureDir's result is unchecked, so the path is returned even when the folder could not be
  // made.
  qv::os::EnsureDir(dir);
  return qv::os::JoinPath(dir, file);
}
