// Where the program and the libraries live, for log folders and ini files beside them.
#pragma once
#include <string>

namespace qv::os {

// Full path of the shared object (or program) that holds the given address.
std::string ModulePath(const void* addressInModule);
// Folder of that module, without a final "/"; the program folder while it is overridden (the
// libraries live beside the host program).
std::string ModuleDir(const void* addressInModule);
// Full path of the running program (/proc/self/exe).
std::string ProgramPath();
// Folder of the running program, without a final "/", or the override when one is set.
std::string ProgramDir();
// Moves the program folder, for the whole process and every library in it, to `dir` ("" goes
// back to the real one). Tests point it at a temporary folder of their own, so test processes
// running side by side each write their logs and read their ini files there.
void SetProgramDirOverride(const std::string& dir);
// a + "/" + b (no doubled separator).
std::string JoinPath(const std::string& a, const std::string& b);
// Creates the folder (one level) when missing; true when it exists afterwards.
bool EnsureDir(const std::string& dir);

}  // namespace qv::os
