// libQvAudio loaded the way the host loads it: exactly its exports, its log file, engines and
// mixers made and destroyed, device and codec enquiries passed through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "audio/engine/qvaudio.h"
#include "testing/library_suite.h"

namespace {

// The suite loads the library once for all its tests, and Load, Symbol, Get and ProgramDir are
// inherited from LibrarySuite.
class QvAudioLibrary : public qv::testing::LibrarySuite<QvAudioLibrary> {
 protected:
  static void SetUpTestSuite() {
    // The variable is set before Load, overwriting any value already present (third argument 1),
    // so the environment already names the virtual device when the library is loaded.
    setenv("QV_SOUND_DEVICE", "virtual", 1);
    Load(QVAUDIO_PATH);
  }
};

// Each of the twelve host functions must resolve, while the four internal names checked below must
// stay unexported.
TEST_F(QvAudioLibrary, ExportsExactlyItsTwelveFunctions) {
  for (const char* name : {"QvAudio_CreateInstance", "QvAudio_DestroyInstance", "QvAudio_GetCapDevCount",
                           "QvAudio_GetCapDevName", "QvAudio_GetPlayDevCount", "QvAudio_GetPlayDevName",
                           "QvAudio_CreateMixer", "QvAudio_DestroyMixer", "QvAudio_GetCodecCount",
                           "QvAudio_GetCodecInfo", "QvAudio_CreateMediaFeeder", "QvAudio_DestroyMediaFeeder"})
    EXPECT_NE(Symbol(name), nullptr) << name;
  for (const char* name : {"LogPrintLevel", "SetDefaultLog", "CreateMediaFeeder", "MixSaturate"})
    EXPECT_EQ(Symbol(name), nullptr) << name;
}

// The library's folder is the program folder, which the suite moved to a temporary folder.
TEST_F(QvAudioLibrary, WritesItsLogBesideTheLibrary) {
  std::ifstream log(ProgramDir() + "/log/QvAudio.log");
  EXPECT_TRUE(log.good());
}

TEST_F(QvAudioLibrary, EnginesMixersAndFeeders) {
  auto create = Get<decltype(&QvAudio_CreateInstance)>("QvAudio_CreateInstance");
  auto destroy = Get<decltype(&QvAudio_DestroyInstance)>("QvAudio_DestroyInstance");
  auto createMixer = Get<decltype(&QvAudio_CreateMixer)>("QvAudio_CreateMixer");
  auto destroyMixer = Get<decltype(&QvAudio_DestroyMixer)>("QvAudio_DestroyMixer");
  auto createFeeder = Get<decltype(&QvAudio_CreateMediaFeeder)>("QvAudio_CreateMediaFeeder");
  auto destroyFeeder = Get<decltype(&QvAudio_DestroyMediaFeeder)>("QvAudio_DestroyMediaFeeder");
  // Each destroy function is first given null, and the test passes only if none of them crashes on
  // it.
  destroy(nullptr);
  destroyMixer(nullptr);
  destroyFeeder(nullptr);
  IAudioInstance* a = create();
  IAudioInstance* b = create();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  int v = 0;
  // GetParam returns 1 and writes through the pointer, and a fresh engine reports an FEC count of
  // 6.
  EXPECT_EQ(a->GetParam(AUDIO_PARAM_FEC_COUNT, &v), 1);
  EXPECT_EQ(v, 6);
  // A fresh engine already reports stream 65535 without any AddStream call.
  EXPECT_EQ(a->HasStream(65535), 1);
  destroy(b);
  destroy(a);
  IAudioMixer* m = createMixer();
  ASSERT_NE(m, nullptr);
  // AddStream returns 0 until SetFormat has run, and once SetFormat(16000) returns 1 the same id 5
  // is accepted.
  EXPECT_EQ(m->AddStream(5), 0);
  EXPECT_EQ(m->SetFormat(16000), 1);
  EXPECT_EQ(m->AddStream(5), 1);
  destroyMixer(m);
  IMediaAudioFeeder* f = createFeeder();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->Start());
  destroyFeeder(f);  // still running: stopped first
}

TEST_F(QvAudioLibrary, DeviceAndCodecEnquiriesPassThrough) {
  auto capCount = Get<decltype(&QvAudio_GetCapDevCount)>("QvAudio_GetCapDevCount");
  auto capName = Get<decltype(&QvAudio_GetCapDevName)>("QvAudio_GetCapDevName");
  auto playCount = Get<decltype(&QvAudio_GetPlayDevCount)>("QvAudio_GetPlayDevCount");
  auto playName = Get<decltype(&QvAudio_GetPlayDevName)>("QvAudio_GetPlayDevName");
  auto codecCount = Get<decltype(&QvAudio_GetCodecCount)>("QvAudio_GetCodecCount");
  auto codecInfo = Get<decltype(&QvAudio_GetCodecInfo)>("QvAudio_GetCodecInfo");
  ASSERT_GE(capCount(), 1);
  ASSERT_GE(playCount(), 1);
  char buf[64];
  // The returned length must equal strlen(buf), so the name arrives NUL-terminated inside the 64
  // bytes.
  const int len = capName(0, buf, sizeof buf);
  EXPECT_EQ(len, int(std::strlen(buf)));
  EXPECT_GT(len, 0);
  // A name that does not fit below bufLen is refused and buf left alone.
  std::memset(buf, 'x', sizeof buf);
  // With bufLen equal to the name length there is no room for the terminator: a 10-character name
  // needs 11 bytes, so the call returns 0.
  EXPECT_EQ(capName(0, buf, UINT(len)), 0);
  EXPECT_EQ(buf[0], 'x');
  // An index equal to the count is one past the last device, and 0x100 is far beyond it; both
  // return 0.
  EXPECT_EQ(capName(UINT(capCount()), buf, sizeof buf), 0);
  EXPECT_EQ(capName(0x100, buf, sizeof buf), 0);
  EXPECT_GT(playName(0, buf, sizeof buf), 0);
  EXPECT_EQ(codecCount(), 3);
  // Index 1 returns 2, while index 9, past the three codecs, returns -1 rather than 0.
  EXPECT_EQ(codecInfo(1, 0, 0, 0), 2);
  EXPECT_EQ(codecInfo(9, 0, 0, 0), -1);
}

}  // namespace
