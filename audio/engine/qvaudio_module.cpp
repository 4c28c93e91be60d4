// Load and unload of QvAudio: its log, a wrap-variant CLog with debugger output until
// "log/QvAudio.log" beside the library is open, then debugger and file with threshold 1
// (lines of level 2 and above are written).
#include <string>

#include "audio/engine/qvaudio.h"
#include "foundation/log.h"

namespace {

struct QvAudioModule {
  CLog log{LOG_TO_DEBUGGER, nullptr, false};

  QvAudioModule() {
    SetDefaultLog(&log);
    const std::string path = LogFilePath(reinterpret_cast<const void*>(&QvAudio_CreateInstance), "log", "QvAudio.log");
    log.Open(path.c_str(), false);
    log.SetFlags(log.FileOpen() ? LOG_TO_DEBUGGER | LOG_TO_FILE : LOG_TO_DEBUGGER);
    log.SetLevel(1);
  }
  ~QvAudioModule() { SetDefaultLog(nullptr); }
};

QvAudioModule g_module;

}  // namespace
