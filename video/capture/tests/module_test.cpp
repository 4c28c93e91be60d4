// Initialisation: the module log and the encoder level table, with the program folder pointed
// at a temporary folder.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/os/paths.h"
#include "testing/program_dir.h"
#include "testing/temp_dir.h"
#include "video/capture/qvvcap.h"
#include "video/capture/vcap_module.h"

namespace qv::vcap {
namespace {

using qv::testing::FileExists;
using qv::testing::ReadFile;
using qv::testing::WriteFile;

class InitializeTest : public ::testing::Test {
 protected:
  // A new fixture is built for each test, so each test gets its own program folder and the Com.ini
  // and log files of one test never reach another.
  qv::testing::ScopedProgramDir dir_;
};

TEST_F(InitializeTest, ReadsTheTenLevelsFromTheFileComIniNames) {
  // Com.ini names the level file by a backslash path relative to the program folder; the conf
  // folder is created before the level file is written into it.
  WriteFile(dir_.File("Com.ini"), "[Find]\nINI=conf\\levels.ini\n");
  qv::os::EnsureDir(dir_.File("conf"));
  std::string levels;
  // For n = 3 the section is VideoLevel-Auto-3 with nEncoderIndex=1, VBRQuqlity=23, EncoderMode=0
  // and nBitRate=400, exactly what the checks below expect in table entry 3.
  for (int n = 0; n < 10; ++n) {
    levels += "[VideoLevel-Auto-" + std::to_string(n) + "]\n";
    levels += "nEncoderIndex=" + std::to_string(n % 2) + "\nVBRQuqlity=" + std::to_string(20 + n) +
              "\nEncoderMode=" + std::to_string(n % 3) + "\nnBitRate=" + std::to_string(100 * (n + 1)) +
              "\nnMaxBitRate=" + std::to_string(9999) + "\n";
  }
  WriteFile(dir_.File("conf/levels.ini"), levels);
  EXPECT_EQ(TolvarVInitialize(), 1);
  // Entry n of the table is filled from section VideoLevel-Auto-n; fields with no key in the file,
  // such as width and frame rate, stay 0.
  const VCAP_PARAM* table = LevelTable();
  for (int n = 0; n < 10; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(table[n].nEncIndex, n % 2);
    EXPECT_EQ(table[n].nVBRQuqlity, 20 + n);
    EXPECT_EQ(table[n].nCmpMode, n % 3);
    EXPECT_EQ(table[n].nBitRate, 100 * (n + 1));
    EXPECT_EQ(table[n].nMaxBitRate, 0);  // the key asked for is never found
    EXPECT_EQ(table[n].nWidth, 0);
    EXPECT_EQ(table[n].nFrameRate, 0);
  }
  // An empty name gives zero levels.
  WriteFile(dir_.File("Com.ini"), "[Find]\nINI=\n");
  // A second Initialize with an empty name clears every bit rate the first one loaded, so values
  // never carry over from an earlier load.
  EXPECT_EQ(TolvarVInitialize(), 1);
  for (int n = 0; n < 10; ++n) EXPECT_EQ(LevelTable()[n].nBitRate, 0);
}

TEST_F(InitializeTest, StartsTheLogAndMovesTheFirstToBak) {
  EXPECT_EQ(TolvarVInitialize(), 1);  // no Com.ini: zero levels
  EXPECT_EQ(LevelTable()[3].nBitRate, 0);
  const std::string log = dir_.File("log/TolvV.log");
  EXPECT_NE(ReadFile(log).find("print use version 2.8.0925.1630\n"), std::string::npos);
  EXPECT_FALSE(FileExists(log + ".bak"));
  // Only this second Initialize produces the .bak file, because the first had no earlier log to
  // move aside.
  EXPECT_EQ(TolvarVInitialize(), 1);
  EXPECT_TRUE(FileExists(log + ".bak"));
  EXPECT_NE(ReadFile(log + ".bak").find("print use version 2.8.0925.1630\n"), std::string::npos);
  EXPECT_EQ(TolvarVUninitialize(), 1);
  int level = 0;
  // SetCustomLevel answers 1 for a real pointer and for null with a negative value alike, and the
  // loaded table stays unchanged afterwards.
  EXPECT_EQ(TolvarVSetCustomLevel(&level, 1, 2), 1);
  EXPECT_EQ(TolvarVSetCustomLevel(nullptr, 0, -5), 1);
  EXPECT_EQ(LevelTable()[3].nBitRate, 0);
}

}  // namespace
}  // namespace qv::vcap
