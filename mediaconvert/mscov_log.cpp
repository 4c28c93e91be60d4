/*
 * Sets up the module's two logs, one for a file and one for the debugger; Attach opens the file
 * log, makes it the default and starts COM, and Detach stops COM and clears the default.
 */
#include "mediaconvert/mscov_log.h"

#include <string>

#include "foundation/log.h"
#include "platform/com/com.h"

namespace qv::mscov {

CLog* FileLog() {
  static CLog log(LogVariant::Stop, 0, 1, nullptr, false);
  return &log;
}

CLog* DebugLog() {
  static CLog log(LogVariant::Stop, LOG_TO_DEBUGGER, 3, nullptr, false);
  return &log;
}

void Attach(const void* anchor) {
  CLog* log = FileLog();
  // Called only to build the debugger log now, as a function-local static.
  DebugLog();
  const std::string path = LogFilePath(anchor, "log", "TVMSCov.log");
  log->Open(path.c_str(), false);
  if (log->FileOpen()) log->SetFlags(LOG_TO_FILE);
  SetDefaultLog(log);
  CoInitialize(nullptr);
  CLog::Print(log, "TVMSCov Attach Successed !  version 2008.6.30 1708\n");
}

void Detach() {
  CoUninitialize();
  CLog::Print(FileLog(), "TVMSCov Detach Successed ! \n");
  SetDefaultLog(nullptr);
}

}  // namespace qv::mscov
