// QvMSCovApi opened as the host opens it: the three exports, the logs beside the library, and
// files written through the exports and read back with libavformat.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mediaconvert/mscov_encoder.h"
#include "mediaconvert/qvmscovapi.h"
#include "mediaconvert/tests/mscov_test_support.h"
#include "platform/os/clock.h"
#include "platform/os/debug_output.h"
#include "platform/os/paths.h"
#include "testing/library_suite.h"
#include "testing/temp_dir.h"

namespace {

using qv::mscov::test::MakeParam;
using qv::mscov::test::ProbedFile;
using qv::mscov::test::ProbeFile;

class QvMSCovApiLibrary : public qv::testing::LibrarySuite<QvMSCovApiLibrary> {
 protected:
  // A copy of the library in a folder of this process's own, so the log beside it is this
  // test's alone (tests run as parallel processes, and each load starts a new log).
  static void SetUpTestSuite() {
    folder_ = std::make_unique<qv::testing::TempDir>();
    const std::string copy = folder_->File("libQvMSCovApi.so");
    qv::testing::WriteFile(copy, qv::testing::ReadFile(QVMSCOVAPI_PATH));
    Load(copy.c_str());
  }
  static void TearDownTestSuite() {
    LibrarySuite::TearDownTestSuite();
    folder_.reset();
  }
  static inline std::unique_ptr<qv::testing::TempDir> folder_;

  // Feeds `seconds` of 10-fps video and 100-ms PCM blocks, moving a manual clock 100 ms per
  // step, then destroys the converter.
  void Convert(const MSCOV_PARAM& p, int seconds) {
    auto create = QV_LIBRARY_FUNCTION(Qv_CreateMSCov);
    auto input = QV_LIBRARY_FUNCTION(Qv_MSCovInputData);
    auto destroy = QV_LIBRARY_FUNCTION(Qv_DestroyMSCov);
    qv::os::ManualClock clock;
    qv::os::ScopedClock scoped(clock);
    QvMSCov* c = create(&p);
    ASSERT_NE(nullptr, c);
    for (int step = 0; step < seconds * 10; ++step) {
      const std::vector<uint8_t> pcm = qv::mscov::test::Tone(100, 16000, step * 1600);
      const std::vector<uint8_t> frame = qv::mscov::test::I420Frame(p.wWidth, p.wHeight, step);
      EXPECT_EQ(1, input(c, MSCOV_FEED_AUDIO, pcm.data(), int(pcm.size())));
      EXPECT_EQ(1, input(c, MSCOV_FEED_VIDEO, frame.data(), int(frame.size())));
      // Real time for the worker to take both blocks before the clock moves on.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      clock.Advance(100);
    }
    EXPECT_EQ(1, destroy(&c));
    EXPECT_EQ(nullptr, c);
  }
};

TEST_F(QvMSCovApiLibrary, ExportsTheThreeNamesOnly) {
  for (const char* name : {"Qv_CreateMSCov", "Qv_MSCovInputData", "Qv_DestroyMSCov"})
    EXPECT_NE(nullptr, Symbol(name)) << name;
  EXPECT_EQ(nullptr, Symbol("LogPrint"));
  EXPECT_EQ(nullptr, Symbol("WMCreateWriterFileSink"));
}

TEST_F(QvMSCovApiLibrary, NullsAndFailures) {
  auto create = QV_LIBRARY_FUNCTION(Qv_CreateMSCov);
  auto input = QV_LIBRARY_FUNCTION(Qv_MSCovInputData);
  auto destroy = QV_LIBRARY_FUNCTION(Qv_DestroyMSCov);
  EXPECT_EQ(nullptr, create(nullptr));
  qv::testing::TempDir dir;
  const MSCOV_PARAM neither = MakeParam(dir.File("x.wmv"), false, false);
  EXPECT_EQ(nullptr, create(&neither));
  const MSCOV_PARAM missing = MakeParam(dir.Path() + "/missing/x.wmv", true, true);
  EXPECT_EQ(nullptr, create(&missing));
  QvMSCov* none = nullptr;
  EXPECT_EQ(0, destroy(&none));
  EXPECT_EQ(0, destroy(nullptr));
  const uint8_t b = 0;
  EXPECT_EQ(0, input(nullptr, MSCOV_FEED_AUDIO, &b, 1));

  // A failed audio open: one line in each log; the destructor's line on the debugger output.
  std::mutex lock;
  std::string debug;
  qv::os::SetDebugOutputHook([&](const std::string& s) {
    std::lock_guard<std::mutex> hold(lock);
    debug += s;
  });
  MSCOV_PARAM threeChannels = MakeParam(dir.File("x.wma"), true, false);
  threeChannels.wfxAudio = MakePcmFormat(16000, 3);
  EXPECT_EQ(nullptr, create(&threeChannels));
  qv::os::SetDebugOutputHook(nullptr);
  EXPECT_NE(std::string::npos, debug.find("OpenWMVEncoder open audio failed bitrate=32000 \r\n"));
  EXPECT_NE(std::string::npos, debug.find("CTVMSCovMaker::~CTVMSCovMaker() end"));
  const std::string log =
      qv::testing::ReadFile(qv::os::JoinPath(qv::os::ModuleDir(Symbol("Qv_CreateMSCov")), "log/TVMSCov.log"));
  EXPECT_NE(std::string::npos, log.find("TVMSCov Attach Successed !  version 2008.6.30 1708\r\n")) << log;
  EXPECT_NE(std::string::npos, log.find("open audio failed bit=32000 \r\n")) << log;
}

TEST_F(QvMSCovApiLibrary, AudioAndVideoFile) {
  qv::testing::TempDir dir;
  const MSCOV_PARAM p = MakeParam(dir.File("both.wmv"), true, true);
  Convert(p, 3);
  const ProbedFile f = ProbeFile(p.szOutputPath);
  ASSERT_TRUE(f.opened);
  ASSERT_EQ(2u, f.streams.size());
  EXPECT_FALSE(f.streams[0].video);
  EXPECT_EQ(1, f.streams[0].number);
  EXPECT_TRUE(f.streams[1].video);
  EXPECT_EQ(2, f.streams[1].number);
  for (const auto& s : f.streams) {
    EXPECT_NEAR(0.0, s.start, 0.15) << s.number;
    EXPECT_NEAR(3.0, s.end, 0.3) << s.number;
  }
  EXPECT_GE(f.streams[1].packets, 25);
  EXPECT_EQ(f.streams[1].packets, f.streams[1].decoded);
  EXPECT_EQ(f.length, f.fileSizeField);
  // The video format carries the encoder's private data once.
  CMSCovEncoder e;
  qv::mscov::MSCovVideoParams v;
  v.width = p.wWidth;
  v.height = p.wHeight;
  v.frameRate = p.wFrameRate;
  v.bitCount = p.wBitCount;
  v.colourFormat = p.dwColorFormat;
  v.keyInterval = p.wKeyInterval;
  v.quality = p.wQuality;
  v.bitrate = p.dwVideoBitrate;
  ASSERT_EQ(S_OK, e.OpenVideo(v));
  DWORD size = 0;
  e.GetVideoPrivateData(nullptr, &size);
  std::vector<BYTE> priv(size);
  ASSERT_EQ(S_OK, e.GetVideoPrivateData(priv.data(), &size));
  EXPECT_EQ(priv, f.streams[1].extradata);
}

TEST_F(QvMSCovApiLibrary, SingleStreamFiles) {
  qv::testing::TempDir dir;
  for (bool audio : {true, false}) {
    const MSCOV_PARAM p = MakeParam(dir.File(audio ? "a.wma" : "v.wmv"), audio, !audio);
    Convert(p, 1);
    const ProbedFile f = ProbeFile(p.szOutputPath);
    ASSERT_TRUE(f.opened);
    ASSERT_EQ(1u, f.streams.size());
    EXPECT_EQ(!audio, f.streams[0].video);
    EXPECT_EQ(1, f.streams[0].number);
    EXPECT_GT(f.streams[0].packets, 0);
    EXPECT_EQ(f.length, f.fileSizeField);
  }
}

}  // namespace
