// The program folder moved to a fresh temporary folder for the life of the object, so that what
// the code under test writes beside the program (logs) or reads there (ini files) stays within
// this test process. Only one may exist at a time.
#pragma once
#include <string>

#include "testing/temp_dir.h"

namespace qv::testing {

class ScopedProgramDir {
 public:
  ScopedProgramDir();
  ~ScopedProgramDir();
  ScopedProgramDir(const ScopedProgramDir&) = delete;
  ScopedProgramDir& operator=(const ScopedProgramDir&) = delete;
  const std::string& Path() const { return dir_.Path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  TempDir dir_;
};

}  // namespace qv::testing
