/*
 * Redirects the program directory to the owned temporary folder and clears the override on
 * destruction.
 */
#include "testing/program_dir.h"

#include "platform/os/paths.h"

namespace qv::testing {

ScopedProgramDir::ScopedProgramDir() { qv::os::SetProgramDirOverride(dir_.Path()); }

ScopedProgramDir::~ScopedProgramDir() { qv::os::SetProgramDirOverride(""); }

}  // namespace qv::testing
