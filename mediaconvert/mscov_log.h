// The conversion library's two logs: the file log "log/TVMSCov.log" beside the library (stop
// variant, file output, level 1: attach, detach and the converter's audio failure) and the
// debugger log (debugger output, level 3: pool and encoder messages).
#pragma once

class CLog;

namespace qv::mscov {

CLog* FileLog();
CLog* DebugLog();

// Library load and unload: opens the file log beside the module holding `anchor` and writes the
// attach line; the detach line.
void Attach(const void* anchor);
void Detach();

}  // namespace qv::mscov
