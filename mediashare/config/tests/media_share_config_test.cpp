// The [TVStream] keys of "Tolvar.ini": defaults, zeros that stay, and the clamps with their lines.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "foundation/log.h"
#include "mediashare/config/media_share_config.h"
#include "platform/os/debug_output.h"
#include "testing/temp_dir.h"

namespace {

using qv::mediashare::MediaShareConfig;
using qv::mediashare::ReadMediaShareConfig;

// Lines of the default log, through the debugger output.
class ConfigTest : public ::testing::Test {
 protected:
  // Makes log_ the default log and captures its debugger output into text_. The hook and Text both
  // touch text_, so both take lock_.
  void SetUp() override {
    SetDefaultLog(&log_);
    qv::os::SetDebugOutputHook([this](const std::string& s) {
      std::lock_guard<std::mutex> hold(lock_);
      text_ += s;
    });
  }
  // Clears the hook and the default log, so log lines from later tests do not land in this
  // fixture's text_.
  void TearDown() override {
    qv::os::SetDebugOutputHook(nullptr);
    SetDefaultLog(nullptr);
  }
  std::string Text() {
    std::lock_guard<std::mutex> hold(lock_);
    return text_;
  }
  // Writes Tolvar.ini in the temporary folder with the section line put in front, so body holds
  // only key lines. Each call overwrites the same file.
  std::string Ini(const std::string& body) {
    const std::string path = dir_.File("Tolvar.ini");
    qv::testing::WriteFile(path, "[TVStream]\n" + body);
    return path;
  }

  CLog log_{LogVariant::Stop, LOG_TO_DEBUGGER, 3, nullptr, false};
  qv::testing::TempDir dir_;
  std::mutex lock_;
  std::string text_;
};

TEST_F(ConfigTest, WithoutTheFileEveryKeyTakesItsDefault) {
  const MediaShareConfig c = ReadMediaShareConfig(dir_.File("missing.ini"));
  const int got[] = {c.CapFrameNum, c.SendBufMaxSize, c.SendBufMinSize, c.CapModMin, c.VideoSampleSize,
                     c.AudioSampleSize, c.SendPackSize, c.BufOffset, c.DropCount, c.HeadSkip, c.TailSkip,
                     c.VideoDelay, c.VideoBitrate, c.VideoKeyInter, c.VideoQuality, c.AudioQuality,
                     c.AudioBufSize, c.AudioPlaySize, c.VideoBufSize, c.DecInternal, c.DecPushInternal,
                     c.VideoBufferCut, c.RecKeyInternal, c.NetActiveTime};
  // The defaults in the same order as got. 8388608 is 0x800000.
  const int want[] = {15, 20, 2, 1, 8388608, 20480, 4000, 32, 5, 25, 0, 1200, 256000, 2, 85, 85,
                      40, 4, 25, 66, 1000, 50, 2000, 20000};
  ASSERT_EQ(std::size(want), std::size(got));
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(want[i], got[i]) << "key " << i;
  // None of the defaults is out of range, so no clamp line is written.
  EXPECT_EQ("", Text());
  // The module's values are the defaults until the library reads its file.
  EXPECT_EQ(4000, qv::mediashare::ModuleConfig().SendPackSize);
}

TEST_F(ConfigTest, ValuesAndZerosAreRead) {
  // The lower-case sendpacksize is still read as SendPackSize. DropCount, VideoDelay and HeadSkip
  // have no clamp, so their zeros stay.
  const MediaShareConfig c =
      ReadMediaShareConfig(Ini("DropCount=0\nVideoDelay=0\nHeadSkip=0\nVideoBitrate=512000\nsendpacksize=1400\n"));
  EXPECT_EQ(0, c.DropCount);
  EXPECT_EQ(0, c.VideoDelay);
  EXPECT_EQ(0, c.HeadSkip);
  EXPECT_EQ(512000, c.VideoBitrate);
  EXPECT_EQ(1400, c.SendPackSize);
  EXPECT_EQ("", Text());
  // LoadMediaShareConfig is given the folder and joins Tolvar.ini to it itself, so the folder
  // holding the file written above is passed.
  qv::mediashare::LoadMediaShareConfig(dir_.Path());
  EXPECT_EQ(1400, qv::mediashare::ModuleConfig().SendPackSize);
  // A folder without the file brings back every default, because a load replaces the whole shared
  // copy instead of merging into it.
  qv::mediashare::LoadMediaShareConfig(dir_.File("none"));
  EXPECT_EQ(4000, qv::mediashare::ModuleConfig().SendPackSize);
}

TEST_F(ConfigTest, ClampsWriteALineNamingTheKey) {
  // The last case shows that the sample-size bound follows a configured BufOffset: 100 + 11 + 1 =
  // 112. The other sample cases use the default 32, giving 32 + 8 + 1 = 41 and 32 + 11 + 1 = 44.
  struct Case {
    const char* line;
    // A pointer to member, so one loop can check whichever field each case is about.
    int MediaShareConfig::*field;
    int expected;
    const char* logged;
  } cases[] = {
      {"BufOffset=2", &MediaShareConfig::BufOffset, 6, "BufOffset=2 out of range, 6 used"},
      {"BufOffset=100000", &MediaShareConfig::BufOffset, 4096, "BufOffset=100000 out of range, 4096 used"},
      {"SendPackSize=100", &MediaShareConfig::SendPackSize, 315, "SendPackSize=100 out of range, 315 used"},
      {"SendPackSize=70000", &MediaShareConfig::SendPackSize, 65535, "SendPackSize=70000 out of range, 65535 used"},
      {"CapFrameNum=0", &MediaShareConfig::CapFrameNum, 1, "CapFrameNum=0 out of range, 1 used"},
      {"CapModMin=-3", &MediaShareConfig::CapModMin, 1, "CapModMin=-3 out of range, 1 used"},
      {"DecInternal=0", &MediaShareConfig::DecInternal, 1, "DecInternal=0 out of range, 1 used"},
      {"NetActiveTime=10", &MediaShareConfig::NetActiveTime, 1000, "NetActiveTime=10 out of range, 1000 used"},
      {"VideoSampleSize=4", &MediaShareConfig::VideoSampleSize, 32 + 8 + 1, "VideoSampleSize=4 out of range, 41 used"},
      {"VideoSampleSize=9000000", &MediaShareConfig::VideoSampleSize, 0x800000,
       "VideoSampleSize=9000000 out of range, 8388608 used"},
      {"AudioSampleSize=0", &MediaShareConfig::AudioSampleSize, 32 + 11 + 1, "AudioSampleSize=0 out of range, 44 used"},
      {"BufOffset=100\nAudioSampleSize=50", &MediaShareConfig::AudioSampleSize, 112,
       "AudioSampleSize=50 out of range, 112 used"},
  };
  // text_ is emptied before each case, so the search below can only match the line that this case
  // wrote.
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      text_.clear();
    }
    const MediaShareConfig got = ReadMediaShareConfig(Ini(std::string(c.line) + "\n"));
    EXPECT_EQ(c.expected, got.*c.field) << c.line;
    // Matched with find, so only the fixed prefix and the message have to appear in the captured
    // output.
    EXPECT_NE(std::string::npos, Text().find(std::string("Tolvar.ini [TVStream] ") + c.logged)) << c.line << "\n"
                                                                                               << Text();
  }
}

}  // namespace
