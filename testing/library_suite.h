// Base of a GoogleTest suite over one deliverable library: the derived fixture's
// SetUpTestSuite prepares what the library reads at load time and calls Load; the library stays
// loaded for every test of the suite and is closed after the last. `Suite` is the derived
// fixture, so each suite holds its own library.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "testing/loaded_library.h"

namespace qv::testing {

template <typename Suite>
class LibrarySuite : public ::testing::Test {
 protected:
  static void Load(const char* path) {
    library_ = std::make_unique<LoadedLibrary>(path);
    ASSERT_TRUE(library_->Loaded()) << library_->Error();
  }
  static void TearDownTestSuite() { library_.reset(); }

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
  static inline std::unique_ptr<LoadedLibrary> library_;
};

}  // namespace qv::testing

// Inside a LibrarySuite fixture: the exported function `name`, typed after its declaration in the
// library's header, so each export is named once (QV_LIBRARY_FUNCTION(VIDEORenderCreate)).
#define QV_LIBRARY_FUNCTION(name) Get<decltype(&name)>(#name)
