// QvRecFile opened as the host opens it: the 15 exports and nothing else, a recording written
// and played back through them, null handles, and the module logs below the program's folder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/os/paths.h"
#include "recfile/qvrecfile.h"
#include "recfile/tests/rec_test_support.h"
#include "testing/library_suite.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"

namespace {

using qv::rec::test::Collector;
using qv::rec::test::Payload;

// The module is loaded once for the whole suite, and every test looks its names up in that one
// loaded module.
class QvRecFileLibrary : public qv::testing::LibrarySuite<QvRecFileLibrary> {
 protected:
  static void SetUpTestSuite() { Load(QVRECFILE_PATH); }
};

// The first ten names serve the reader and the last five the writer.
const char* const kExports[] = {
    "Qv_CreateRecReader", "Qv_GetRecPlayDuration", "Qv_GetRecFileDesc", "Qv_GetRecStreamCount",
    "Qv_GetRecStreamType", "Qv_RecPlay", "Qv_RecSeek", "Qv_RecPause", "Qv_RecRestart", "Qv_DestroyRecReader",
    "Qv_CreateRecWriter", "Qv_SetRecFileDesc", "Qv_AddRecStreamType", "Qv_WriteRecData", "Qv_DestroyRecWriter"};

TEST_F(QvRecFileLibrary, ExportsTheFifteenNamesOnly) {
  for (const char* name : kExports) EXPECT_NE(Symbol(name), nullptr) << name;
  // Two names outside the list are also checked: an internal C++ member symbol and the logging
  // function must not be visible to the host.
  EXPECT_EQ(Symbol("_ZN2qv3rec7TReader4PlayEv"), nullptr);
  EXPECT_EQ(Symbol("LogPrint"), nullptr);
}

TEST_F(QvRecFileLibrary, WriteThenPlayBackThroughTheExports) {
  auto create = Get<decltype(&Qv_CreateRecWriter)>("Qv_CreateRecWriter");
  auto setDesc = Get<decltype(&Qv_SetRecFileDesc)>("Qv_SetRecFileDesc");
  auto addStream = Get<decltype(&Qv_AddRecStreamType)>("Qv_AddRecStreamType");
  auto write = Get<decltype(&Qv_WriteRecData)>("Qv_WriteRecData");
  auto destroyWriter = Get<decltype(&Qv_DestroyRecWriter)>("Qv_DestroyRecWriter");
  auto createReader = Get<decltype(&Qv_CreateRecReader)>("Qv_CreateRecReader");
  auto duration = Get<decltype(&Qv_GetRecPlayDuration)>("Qv_GetRecPlayDuration");
  auto getDesc = Get<decltype(&Qv_GetRecFileDesc)>("Qv_GetRecFileDesc");
  auto count = Get<decltype(&Qv_GetRecStreamCount)>("Qv_GetRecStreamCount");
  auto type = Get<decltype(&Qv_GetRecStreamType)>("Qv_GetRecStreamType");
  auto play = Get<decltype(&Qv_RecPlay)>("Qv_RecPlay");
  auto pause = Get<decltype(&Qv_RecPause)>("Qv_RecPause");
  auto seek = Get<decltype(&Qv_RecSeek)>("Qv_RecSeek");
  auto restart = Get<decltype(&Qv_RecRestart)>("Qv_RecRestart");
  auto destroyReader = Get<decltype(&Qv_DestroyRecReader)>("Qv_DestroyRecReader");

  // Paths that cannot be opened give no object. (Every create opens the module log anew, so
  // the creates that open logs run in this one test, before the log checks below.)
  EXPECT_EQ(createReader("/nonexistent/rec.dat", nullptr, nullptr), nullptr);
  // A writer is refused when its directory does not exist, so no handle comes back.
  EXPECT_EQ(create("/nonexistent/dir/rec.dat"), nullptr);

  qv::testing::TempDir dir;
  const std::string path = dir.File("lib.dat");
  QvRecWriter* w = create(path.c_str());
  ASSERT_NE(w, nullptr);
  REC_STREAM_TYPE s{};
  s.wStreamID = 5;
  std::strcpy(s.szDesc, "camera");
  EXPECT_EQ(addStream(w, &s), 1);
  REC_FILE_DESC d{};
  d.ConfID = 31;
  std::strcpy(d.ConfName, "room");
  EXPECT_EQ(setDesc(w, &d), 1);
  // Only the first record is keyed. Each 300-byte payload is seeded by its index, so playback
  // order can be checked.
  for (uint32_t i = 0; i < 20; ++i) {
    std::vector<uint8_t> p = Payload(i, 300);
    EXPECT_EQ(write(w, 5, i == 0 ? REC_FLAG_KEY : 0, p.data(), 300), 300);
  }
  std::vector<uint8_t> big(REC_MAX_PAYLOAD + 1);
  // One byte above the payload limit, the record is refused with 0 and never reaches the file, so
  // playback finds only 20 records.
  EXPECT_EQ(write(w, 5, 0, big.data(), uint16_t(big.size())), 0);
  // The reader below opens the file after this, relying on every queued record having been
  // written.
  destroyWriter(w);

  Collector got;
  QvRecReader* r = createReader(path.c_str(), &Collector::Callback, &got);
  ASSERT_NE(r, nullptr);
  int ms = -1;
  EXPECT_EQ(duration(r, &ms), 1);
  // Timing comes from the real clock here, so only a non-negative duration is required.
  EXPECT_GE(ms, 0);
  short n = 0;
  EXPECT_EQ(count(r, &n), 1);
  EXPECT_EQ(n, 1);
  REC_STREAM_TYPE t{};
  // Stream types are numbered from 1, so with a single stream, number 2 is refused.
  EXPECT_EQ(type(r, 1, &t), 1);
  EXPECT_EQ(t.wStreamID, 5u);
  EXPECT_STREQ(t.szDesc, "camera");
  EXPECT_EQ(type(r, 2, &t), 0);
  REC_FILE_DESC back{};
  EXPECT_EQ(getDesc(r, &back), 1);
  EXPECT_EQ(back.ConfID, 31u);
  EXPECT_STREQ(back.ConfName, "room");
  EXPECT_EQ(play(r), 1);
  // Real time: the records were written within moments of each other.
  ASSERT_TRUE(qv::testing::WaitUntil([&] { return got.Count() >= 21; }, 20000));
  // That makes 21 deliveries: the 20 payloads in write order, then the end call.
  auto all = got.All();
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(all[i].payload, Payload(i, 300)) << i;
  EXPECT_TRUE(all[20].IsEnd());
  // After the end call, pause, seek to 0 and restart each still answer 1.
  EXPECT_EQ(pause(r), 1);
  EXPECT_EQ(seek(r, 0), 1);
  EXPECT_EQ(restart(r), 1);
  destroyReader(r);

  // The module log of each half, below the program's folder.
  const std::string logDir = qv::os::JoinPath(qv::os::ProgramDir(), "log");
  // The expected lines hold byte offsets. The stream entry at 414 is 70 bytes long and ends at
  // 484, where the first index block starts. The reader's seek lands at 24,484, the first record
  // after that block.
  const std::string writerLog = qv::testing::ReadFile(logDir + "/TRecWriter.log");
  EXPECT_NE(writerLog.find("TRecFile::AddStreamType streamID:5,desc:camera,pos:414,Len:70\r\n"), std::string::npos);
  EXPECT_NE(writerLog.find("TRecFile::HandleFirstIndexBlock 1 Pos:484\r\n"), std::string::npos);
  const std::string readerLog = qv::testing::ReadFile(logDir + "/TRecReader.log");
  EXPECT_NE(readerLog.find("TRecFileReader::SeekTime 6,playtime:0,pos:24484\r\n"), std::string::npos);
}

// Each export given a null handle answers 0, and the two destroy calls must simply return.
TEST_F(QvRecFileLibrary, NullHandlesAnswerZero) {
  int ms = 0;
  short n = 0;
  REC_FILE_DESC d{};
  REC_STREAM_TYPE t{};
  uint8_t b = 0;
  EXPECT_EQ(Get<decltype(&Qv_GetRecPlayDuration)>("Qv_GetRecPlayDuration")(nullptr, &ms), 0);
  EXPECT_EQ(Get<decltype(&Qv_GetRecFileDesc)>("Qv_GetRecFileDesc")(nullptr, &d), 0);
  EXPECT_EQ(Get<decltype(&Qv_GetRecStreamCount)>("Qv_GetRecStreamCount")(nullptr, &n), 0);
  EXPECT_EQ(Get<decltype(&Qv_GetRecStreamType)>("Qv_GetRecStreamType")(nullptr, 1, &t), 0);
  EXPECT_EQ(Get<decltype(&Qv_RecPlay)>("Qv_RecPlay")(nullptr), 0);
  EXPECT_EQ(Get<decltype(&Qv_RecSeek)>("Qv_RecSeek")(nullptr, 0), 0);
  EXPECT_EQ(Get<decltype(&Qv_RecPause)>("Qv_RecPause")(nullptr), 0);
  EXPECT_EQ(Get<decltype(&Qv_RecRestart)>("Qv_RecRestart")(nullptr), 0);
  Get<decltype(&Qv_DestroyRecReader)>("Qv_DestroyRecReader")(nullptr);
  EXPECT_EQ(Get<decltype(&Qv_SetRecFileDesc)>("Qv_SetRecFileDesc")(nullptr, &d), 0);
  EXPECT_EQ(Get<decltype(&Qv_AddRecStreamType)>("Qv_AddRecStreamType")(nullptr, &t), 0);
  EXPECT_EQ(Get<decltype(&Qv_WriteRecData)>("Qv_WriteRecData")(nullptr, 2, 1, &b, 1), 0);
  Get<decltype(&Qv_DestroyRecWriter)>("Qv_DestroyRecWriter")(nullptr);
}

}  // namespace
