// Where the program and the libraries live, for log folders and ini files beside them.
#pragma once
#include <string>

namespace qv::os {

// Full path of the shared object (or program) that holds the given address.
std::string ModulePath(const void* addressInModule);
// Folder of that module, without a final "/".
std::string ModuleDir(const void* addressInModule);
// Full path of the running program (/proc/self/exe).
std::string ProgramPath();
// Folder of the running program, without a final "/".
std::string ProgramDir();
// a + "/" + b (no doubled separator).
std::string JoinPath(const std::string& a, const std::string& b);
// Creates the folder (one level) when missing; true when it exists afterwards.
bool EnsureDir(const std::string& dir);

}  // namespace qv::os
