// QvVCap's module-wide pieces: the module log (plain variant, file only, threshold 1), the crash
// report writer installed at load and initialisation (log file and encoder level table). Files
// are found below the program folder (qv::os::ProgramDir, which tests move).
#pragma once
#include <string>

#include "video/capture/qvvcap.h"

namespace qv::vcap {

constexpr int kLevelCount = 10;

// Opens "log/TolvV.log" below the program folder (an old file becomes ".bak"), writes the
// version line, reads [test] of "log/test.ini" and fills the level table from the level file
// that [Find] INI of "Com.ini" names. Returns 1.
int Initialize();
// The encoder level table (ten entries; zero until Initialize reads it).
const VCAP_PARAM* LevelTable();
// The values accepted by TolvarVSetCustomLevel and [test] of test.ini; nothing reads them.
void KeepCustomLevel(void* level, uint8_t flag, int value);

}  // namespace qv::vcap
