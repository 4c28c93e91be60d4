#include "confclient/conf_logs.h"

#include "platform/os/paths.h"

namespace qv::conf {
namespace {

// Built at load, destroyed at unload; the debug log becomes the library's default log.
struct Logs {
  CLog file{LogVariant::Stop, LOG_TO_FILE, 1, nullptr, false};
  CLog debug{LogVariant::Stop, LOG_TO_DEBUGGER, 3, nullptr, false};
  Logs() { SetDefaultLog(&debug); }
  ~Logs() { SetDefaultLog(nullptr); }
};

Logs& TheLogs() {
  static Logs logs;
  return logs;
}

// Binds the default log when the library loads.
[[maybe_unused]] Logs& g_loaded = TheLogs();

}  // namespace

CLog& ConfFileLog() { return TheLogs().file; }
CLog& ConfDebugLog() { return TheLogs().debug; }

void OpenConfFileLog() {
  // The folder is not created: without it the file log falls back to debugger output.
  std::string dir = qv::os::ProgramDir();
  if (dir.size() > 3) {
    std::string path = qv::os::JoinPath(qv::os::JoinPath(dir, "log"), "TVConf.log");
    ConfFileLog().Open(path.c_str(), false);
  }
  CLog::Print(&ConfFileLog(), "TVConf Start \n");
}

}  // namespace qv::conf
