// The library's module log: one wrap-variant CLog (debugger output, threshold 0) built at load.
// Each create export points it at its own file in the folder "log" below the host program's
// folder, with debugger and file output and threshold 0.
#pragma once

namespace qv::rec {

// fileName: "TRecWriter.log" or "TRecReader.log".
void OpenModuleLog(const char* fileName);

}  // namespace qv::rec
