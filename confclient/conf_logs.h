// The library's two logs: the file log (log/TVConf.log beside the host program, level 1) and the
// debug log (debugger output, level 3), which LogPrint and LogPrintLevel reach.
#pragma once
#include "foundation/log.h"

namespace qv::conf {

CLog& ConfFileLog();
CLog& ConfDebugLog();
// Opens the file log afresh (no append) and writes the start banner.
void OpenConfFileLog();

}  // namespace qv::conf
