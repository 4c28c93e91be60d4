// Base of a GoogleTest suite over one deliverable library: the derived fixture's
// SetUpTestSuite prepares what the library reads at load time and calls Load; the library stays
// loaded for every test of the suite and is closed after the last. `Suite` is the derived
// fixture, so each suite holds its own library. While it is loaded, the program folder (where
// the library writes its log and reads its ini files) is a temporary folder of the suite's own.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "testing/loaded_library.h"
#include "testing/program_dir.h"

namespace qv::testing {

template <typename Suite>
class LibrarySuite : public ::testing::Test {
 protected:
  static void Load(const char* path) {
    programDir_ = std::make_unique<ScopedProgramDir>();
    library_ = std::make_unique<LoadedLibrary>(path);
    ASSERT_TRUE(library_->Loaded()) << library_->Error();
  }
  static void TearDownTestSuite() {
    library_.reset();
    programDir_.reset();
  }
  // The suite's program folder.
  static std::string ProgramDir() { return programDir_ ? programDir_->Path() : std::string(); }

  // The exported symbol `name`, or nullptr (for checking what is and is not exported).
  static void* Symbol(const char* name) { return library_ ? library_->Symbol(name) : nullptr; }
  // An exported function the test means to call: a failure when it is missing.
  template <typename F>
  static F Get(const char* name) {
    F f = reinterpret_cast<F>(Symbol(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

 private:
  static inline std::unique_ptr<ScopedProgramDir> programDir_;
  static inline std::unique_ptr<LoadedLibrary> library_;
};

}  // namespace qv::testing

// Inside a LibrarySuite fixture: the exported function `name`, typed after its declaration in the
// library's header, so each export is named once (QV_LIBRARY_FUNCTION(VIDEORenderCreate)).
#define QV_LIBRARY_FUNCTION(name) Get<decltype(&name)>(#name)
