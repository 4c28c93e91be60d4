// Load and unload of QvRecFile: the module log and the crash report writer.
#include <string>

#include "foundation/crash_handler.h"
#include "foundation/log.h"
#include "platform/os/paths.h"
#include "recfile/module_log.h"

namespace qv::rec {

namespace {

struct QvRecFileModule {
  CLog log{LOG_TO_DEBUGGER, nullptr, false};
  CCrashHandler crashHandler;

  QvRecFileModule() { SetDefaultLog(&log); }
  ~QvRecFileModule() { SetDefaultLog(nullptr); }
};

QvRecFileModule g_module;

}  // namespace

void OpenModuleLog(const char* fileName) {
  const std::string dir = qv::os::JoinPath(qv::os::ProgramDir(), "log");
  qv::os::EnsureDir(dir);
  g_module.log.Open(qv::os::JoinPath(dir, fileName).c_str(), false);
  g_module.log.SetFlags(LOG_TO_DEBUGGER | LOG_TO_FILE);
  g_module.log.SetLevel(0);
}

}  // namespace qv::rec
