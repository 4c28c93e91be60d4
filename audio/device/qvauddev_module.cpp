// Load and unload of the QvAudDev library: its log (wrap variant, "Log/QvAudDev.log" beside the
// library), the crash report writer, and the process-wide sound device manager.
#include <string>

#include "audio/device/audio_dev.h"
#include "foundation/crash_handler.h"
#include "foundation/log.h"

namespace {

struct QvAudDevModule {
  // Debugger output only until the file is open.
  CLog log{LOG_TO_DEBUGGER, nullptr, false};
  CCrashHandler crashHandler;

  QvAudDevModule() {
    SetDefaultLog(&log);
    const std::string path = LogFilePath(reinterpret_cast<const void*>(&GetAudioDevManager), "Log", "QvAudDev.log");
    log.Open(path.c_str(), false);
    if (log.FileOpen()) log.SetFlags(LOG_TO_FILE);
    GetAudioDevManager();
  }
  ~QvAudDevModule() { SetDefaultLog(nullptr); }
};

QvAudDevModule g_module;

}  // namespace
