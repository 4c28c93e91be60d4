// QvVCap's module log, crash report writer, level table and initialisation.
#include "video/capture/vcap_module.h"

#include <cstring>

#include "foundation/crash_handler.h"
#include "foundation/log.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace qv::vcap {

namespace {

// The constructor makes this log the default target of LogPrint. The destructor clears that
// default before the log member itself is destroyed.
struct Module {
  CLog log{LogVariant::Plain, LOG_TO_FILE, 1, nullptr, false};
  CCrashHandler crashHandler;
  Module() { SetDefaultLog(&log); }
  ~Module() { SetDefaultLog(nullptr); }
};

Module g_module;
// Holds kLevelCount entries, zeroed and then refilled on every Initialize call.
VCAP_PARAM g_levels[kLevelCount];
int g_showDec = 0;
int g_showLocal = 0;
void* g_customLevel = nullptr;
uint8_t g_customFlag = 0;
int g_customValue = 0;

}  // namespace

// Each file is found relative to the program folder. For example, if Com.ini names "levels.ini",
// the table is read from "<folder>/levels.ini".
int Initialize() {
  const std::string folder = qv::os::ProgramDir();
  const std::string logDir = qv::os::JoinPath(folder, "log");
  qv::os::EnsureDir(logDir);
  g_module.log.Open(qv::os::JoinPath(logDir, "TolvV.log").c_str(), false);
  LogPrint("print use version 2.8.0925.1630\n");

  const std::string testIni = qv::os::JoinPath(logDir, "test.ini");
  g_showDec = qv::os::IniReadInt("test", "showdec", 0, testIni);
  g_showLocal = qv::os::IniReadInt("test", "showlocal", 0, testIni);

  std::string name = qv::os::IniReadString("Find", "INI", "", qv::os::JoinPath(folder, "Com.ini"));
  // Caps the level file name at 255 characters before it is joined to the folder.
  if (name.size() > 255) name.resize(255);
  const std::string levelFile = qv::os::JoinPath(folder, qv::os::NativePath(name));
  for (int n = 0; n < kLevelCount; ++n) {
    VCAP_PARAM& level = g_levels[n];
    // Every entry is cleared first, so a repeated Initialize with an empty name leaves no levels
    // from an earlier read.
    std::memset(&level, 0, sizeof level);
    if (name.empty()) continue;  // an empty name gives zero levels
    char section[32];
    // Entry n reads section "VideoLevel-Auto-n" (entry 3 reads [VideoLevel-Auto-3]), and any
    // missing key gives 0.
    std::snprintf(section, sizeof section, "VideoLevel-Auto-%d", n);
    level.nEncIndex = qv::os::IniReadInt(section, "nEncoderIndex", 0, levelFile);
    level.nVBRQuqlity = qv::os::IniReadInt(section, "VBRQuqlity", 0, levelFile);
    level.nCmpMode = qv::os::IniReadInt(section, "EncoderMode", 0, levelFile);
    level.nBitRate = qv::os::IniReadInt(section, "nBitRate", 0, levelFile);
    // The key is spelled with "=0" in it, which no ini key can hold: it is never found.
    level.nMaxBitRate = qv::os::IniReadInt(section, "nMaxBitRate=0", 0, levelFile);
  }
  return 1;
}

const VCAP_PARAM* LevelTable() { return g_levels; }

// Each call overwrites the previous values, so the last call wins.
void KeepCustomLevel(void* level, uint8_t flag, int value) {
  g_customLevel = level;
  g_customFlag = flag;
  g_customValue = value;
}

}  // namespace qv::vcap
