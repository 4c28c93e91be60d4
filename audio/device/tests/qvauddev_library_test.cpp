// libQvAudDev loaded the way the host loads it: exactly its exports, its log file beside it,
// and the manager working over the real-time virtual device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/device/audio_dev.h"
#include "audio/dsp/dsp_exports.h"
#include "testing/library_suite.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"

namespace {

// Loads the library once for all tests in the suite. The sound-device variable is set first, so it
// is already in the environment when the library loads.
class QvAudDevLibrary : public qv::testing::LibrarySuite<QvAudDevLibrary> {
 protected:
  static void SetUpTestSuite() {
    // The last argument 1 overwrites any value already set.
    setenv("QV_SOUND_DEVICE", "virtual", 1);
    Load(QVAUDDEV_PATH);
  }
};

// Both sides are checked: the nine C entry points resolve, while a mangled C++ member and two
// logging names do not.
TEST_F(QvAudDevLibrary, ExportsTheDeviceFunctionsOnly) {
  for (const char* name : {"GetAudioDevManager", "GetCapDevCount", "GetCapDevName", "GetPlayDevCount", "GetPlayDevName",
                           "CreateSilenceDetector", "DestroySilenceDetector", "CreateResampler", "DestroyResampler"})
    EXPECT_NE(Symbol(name), nullptr) << name;
  for (const char* name : {"_ZN16CAudioDevManager12OpenCaptureEi", "LogPrintLevel", "SetDefaultLog"})
    EXPECT_EQ(Symbol(name), nullptr) << name;
}

TEST_F(QvAudDevLibrary, CreatesAndDestroysTheResamplerAndSilenceDetector) {
  auto createResampler = Get<decltype(&CreateResampler)>("CreateResampler");
  auto destroyResampler = Get<decltype(&DestroyResampler)>("DestroyResampler");
  auto createDetector = Get<decltype(&CreateSilenceDetector)>("CreateSilenceDetector");
  auto destroyDetector = Get<decltype(&DestroySilenceDetector)>("DestroySilenceDetector");
  // Stops here if any lookup failed, since calling a NULL pointer would crash.
  ASSERT_TRUE(createResampler && destroyResampler && createDetector && destroyDetector);
  IResampler* resampler = createResampler(16000, 8000);
  ISilenceDetector* detector = createDetector();
  EXPECT_NE(resampler, nullptr);
  EXPECT_NE(detector, nullptr);
  // Each destroy call takes the pointer's address so it can set the caller's pointer to NULL, as
  // checked below.
  destroyResampler(&resampler);
  destroyDetector(&detector);
  EXPECT_EQ(resampler, nullptr);
  EXPECT_EQ(detector, nullptr);
}

// The library's folder is the program folder, which the suite moved to a temporary folder.
TEST_F(QvAudDevLibrary, WritesItsLogInTheLogFolderBesideTheLibrary) {
  const std::string path = ProgramDir() + "/Log/QvAudDev.log";
  EXPECT_TRUE(qv::testing::FileExists(path)) << path;
}

TEST_F(QvAudDevLibrary, ManagerRunsTheVirtualDevice) {
  auto getManager = Get<IAudioDevManager* (*)()>("GetAudioDevManager");
  auto capCount = Get<int (*)()>("GetCapDevCount");
  auto capName = Get<int (*)(BYTE, char*, WORD)>("GetCapDevName");
  ASSERT_TRUE(getManager && capCount && capName);
  // The virtual device lists one capture device; the name call returns the number of characters
  // written, 18 for "Virtual Microphone".
  EXPECT_EQ(capCount(), 1);
  char name[64];
  EXPECT_EQ(capName(0, name, sizeof(name)), int(std::string("Virtual Microphone").size()));
  IAudioDevManager* manager = getManager();
  ASSERT_EQ(manager, getManager()) << "one process-wide manager";
  int value = 0;
  // Switch 4 must report success (1) and store 2.
  EXPECT_EQ(manager->GetSwitch(4, &value), 1);
  EXPECT_EQ(value, 2);
  struct Sink : IAudioCaptureSink {
    std::atomic<int> calls{0};
    std::atomic<int> badSize{0};
    // Counts every callback and any whose size is not 320 bytes. The counters are atomic because
    // callbacks may arrive on a thread other than the test's.
    void OnCaptureData(const short*, int bytes) override {
      if (bytes != 320) ++badSize;
      ++calls;
    }
  } sink;
  manager->SetCaptureSink(&sink);
  ASSERT_EQ(manager->OpenCapture(0), 1);
  // The device runs in real time: wait (generously, the machine may be loaded) for its periods.
  EXPECT_TRUE(qv::testing::WaitUntil([&] { return sink.calls > 3; }, 10000));
  // Capture is closed and the sink detached before the stack sink goes out of scope.
  EXPECT_EQ(manager->CloseCapture(), 1);
  manager->SetCaptureSink(nullptr);
  EXPECT_GT(sink.calls, 3);
  EXPECT_EQ(sink.badSize, 0);
}

}  // namespace
