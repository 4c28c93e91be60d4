// libQvVCap as a host loads it: the entry exports resolve and answer.
#include <gtest/gtest.h>

#include "testing/library_suite.h"
#include "video/capture/qvvcap.h"

namespace {

class QvVCapLibrary : public qv::testing::LibrarySuite<QvVCapLibrary> {
 protected:
  static void SetUpTestSuite() { Load(QV_VCAP_LIBRARY); }
};

TEST_F(QvVCapLibrary, ExportsTheEntryFunctions) {
  for (const char* name : {"TolvarVGetDevicesName", "TolvarVGetDevicesCount", "TolvarVGetCodecCount", "TolvarVGetCodecName",
                           "TolvarVInitialize", "TolvarVSetCustomLevel", "TolvarVUninitialize"}) {
    EXPECT_NE(Symbol(name), nullptr) << name;
  }
  EXPECT_EQ(Symbol("_ZN2qv4vcap10InitializeEv"), nullptr);  // internals stay hidden
}

TEST_F(QvVCapLibrary, EntryFunctionsAnswer) {
  EXPECT_GT(QV_LIBRARY_FUNCTION(TolvarVGetCodecCount)(), 0);
  const int count = QV_LIBRARY_FUNCTION(TolvarVGetDevicesCount)();
  EXPECT_GE(count, 0);
  char name[256];
  EXPECT_EQ(QV_LIBRARY_FUNCTION(TolvarVGetDevicesName)(count, name, sizeof name), 0);
  EXPECT_EQ(QV_LIBRARY_FUNCTION(TolvarVUninitialize)(), 1);
  EXPECT_EQ(QV_LIBRARY_FUNCTION(TolvarVSetCustomLevel)(nullptr, 3, 4), 1);
}

}  // namespace
