// libQvVCap as a host loads it: the entry exports resolve and answer.
#include <gtest/gtest.h>

#include "testing/library_suite.h"
#include "testing/temp_dir.h"
#include "video/capture/qvvcap.h"

namespace {

// Each test reaches the library only through exports resolved from the loaded binary, so what
// passes here is what a host process would see.
class QvVCapLibrary : public qv::testing::LibrarySuite<QvVCapLibrary> {
 protected:
  // Loading happens once, before the first test of the suite, so every test below calls into the
  // same loaded library.
  static void SetUpTestSuite() { Load(QV_VCAP_LIBRARY); }
};

TEST_F(QvVCapLibrary, ExportsTheEntryFunctions) {
  for (const char* name : {"TolvarVGetDevicesName", "TolvarVGetDevicesCount", "TolvarVGetCodecCount", "TolvarVGetCodecName",
                           "TolvarVInitialize", "TolvarVSetCustomLevel", "TolvarVUninitialize"}) {
    // Streaming the name makes a failure report which export did not resolve.
    EXPECT_NE(Symbol(name), nullptr) << name;
  }
  // A mangled C++ name from inside the library must not resolve; only the plain C entry names are
  // reachable.
  EXPECT_EQ(Symbol("_ZN2qv4vcap10InitializeEv"), nullptr);  // internals stay hidden
}

TEST_F(QvVCapLibrary, EntryFunctionsAnswer) {
  EXPECT_GT(QV_LIBRARY_FUNCTION(TolvarVGetCodecCount)(), 0);
  const int count = QV_LIBRARY_FUNCTION(TolvarVGetDevicesCount)();
  EXPECT_GE(count, 0);
  char name[256];
  // Index count is one past the last device, so the name lookup must fail with 0 however many
  // cameras the machine has.
  EXPECT_EQ(QV_LIBRARY_FUNCTION(TolvarVGetDevicesName)(count, name, sizeof name), 0);
  // Uninitialize answers 1 although no Initialize ran in this test, and SetCustomLevel below
  // answers 1 even with a null level pointer.
  EXPECT_EQ(QV_LIBRARY_FUNCTION(TolvarVUninitialize)(), 1);
  EXPECT_EQ(QV_LIBRARY_FUNCTION(TolvarVSetCustomLevel)(nullptr, 3, 4), 1);
}

TEST_F(QvVCapLibrary, InitializeStartsTheLogBesideTheProgram) {
  // No Com.ini in the suite's program folder: zero levels, and the log still starts.
  EXPECT_EQ(QV_LIBRARY_FUNCTION(TolvarVInitialize)(), 1);
  const std::string log = ProgramDir() + "/log/TolvV.log";
  EXPECT_NE(qv::testing::ReadFile(log).find("print use version 2.8.0925.1630\n"), std::string::npos);
  // The second Initialize moves the first run's log to TolvV.log.bak, so the version line is
  // checked there as well.
  EXPECT_EQ(QV_LIBRARY_FUNCTION(TolvarVInitialize)(), 1);
  EXPECT_NE(qv::testing::ReadFile(log + ".bak").find("print use version 2.8.0925.1630\n"), std::string::npos);
}

}  // namespace
