/*
 * Tests CLog's file output for the Stop, Wrap and Plain variants, its two size-limit behaviours
 * and the default-log functions. The fixture makes a manual clock current so that stamps are
 * predictable. Each test writes through the varargs helpers, closes the log and compares the file
 * with text built from Stamp.
 */
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/debug_output.h"
#include "testing/temp_dir.h"

using qv::testing::ReadFile;
using qv::testing::TempDir;

namespace {

constexpr int64_t kT0 = 1700000000;

// Gives the expected stamp for second t. ctime_r writes 24 visible characters, a newline and a
// terminator; the first 24 are kept and CRLF is appended, so every stamp is 26 bytes.
std::string Stamp(int64_t t) {
  time_t tt = time_t(t);
  char buf[64];
  ctime_r(&tt, buf);
  return std::string(buf, 24) + "\r\n";
}

void Line(CLog& log, const char* fmt, ...) {
  va_list a;
  va_start(a, fmt);
  log.PrintLine(1, fmt, a);
  va_end(a);
}

void Level(CLog& log, int level, const char* fmt, ...) {
  va_list a;
  va_start(a, fmt);
  log.PrintLineLevel(level, fmt, a);
  va_end(a);
}

// The Wrap variant is built with the constructor that takes no variant and then gets its level
// from SetLevel. Stop and Plain pass the level straight to the variant constructor.
std::unique_ptr<CLog> Make(LogVariant v, int flags, int level, const char* path) {
  if (v == LogVariant::Wrap) {
    auto log = std::make_unique<CLog>(flags, path, false);
    log->SetLevel(level);
    return log;
  }
  return std::make_unique<CLog>(v, flags, level, path, false);
}

// The members are declared in the order they depend on each other (clock before scope, folder
// before path), because C++ initialises them in declaration order.
class LogVariants : public ::testing::TestWithParam<LogVariant> {
 protected:
  qv::os::ManualClock clock_{1000, kT0};
  qv::os::ScopedClock use_{clock_};
  TempDir dir_;
  std::string path_ = dir_.File("t.log");
  bool Crlf() const { return GetParam() != LogVariant::Plain; }
};

}  // namespace

// A stamp comes only before the first line of a new second. A line without its own LF gets no
// break, so "b" is followed directly by the stamp for kT0 + 1.
TEST_P(LogVariants, OneStampPerSecondAndLineBreakRule) {
  auto log = Make(GetParam(), LOG_TO_FILE, 5, path_.c_str());
  Line(*log, "a\n");
  Line(*log, "b");
  clock_.Advance(1000);
  Line(*log, "c\n");
  log->Close();
  const std::string nl = Crlf() ? "\r\n" : "\n";
  EXPECT_EQ(ReadFile(path_), Stamp(kT0) + "a" + nl + "b" + Stamp(kT0 + 1) + "c" + nl);
}

// Of the 2000 characters, 1022 are kept, and no break is added because that message had no LF. The
// 1021 characters plus LF come to exactly 1022 and survive whole.
TEST_P(LogVariants, LongMessageIsCutTo1022Characters) {
  auto log = Make(GetParam(), LOG_TO_FILE, 5, path_.c_str());
  std::string big(2000, 'x');
  Line(*log, "%s", big.c_str());
  big.resize(1021);
  Line(*log, "%s\n", big.c_str());  // exactly 1022 with its LF
  log->Close();
  std::string body = ReadFile(path_).substr(Stamp(kT0).size());
  EXPECT_EQ(body, std::string(1022, 'x') + big + (Crlf() ? "\r\n" : "\n"));
}

// At log level 0, Stop and Plain keep levels 0 and -1 and drop 1. Wrap keeps only level 1, so for
// it the comparison runs the other way.
TEST_P(LogVariants, LevelTestDirection) {
  auto log = Make(GetParam(), LOG_TO_FILE, 0, path_.c_str());
  Level(*log, 0, "zero;");
  Level(*log, 1, "one;");
  Level(*log, -1, "minus;");
  log->Close();
  std::string body = ReadFile(path_).substr(Stamp(kT0).size());
  if (GetParam() == LogVariant::Wrap)
    EXPECT_EQ(body, "one;");
  else
    EXPECT_EQ(body, "zero;minus;");
}

// Opening without append renames the existing log over any older .bak and starts the file empty.
TEST_P(LogVariants, ReopenMovesOldFileToBakReplacingPreviousBackup) {
  qv::testing::WriteFile(path_ + ".bak", "ancient");
  qv::testing::WriteFile(path_, "previous");
  auto log = Make(GetParam(), LOG_TO_FILE, 5, path_.c_str());
  Line(*log, "new");
  log->Close();
  EXPECT_EQ(ReadFile(path_ + ".bak"), "previous");
  EXPECT_EQ(ReadFile(path_), Stamp(kT0) + "new");
}

TEST_P(LogVariants, AppendKeepsTheFile) {
  qv::testing::WriteFile(path_, "old;");
  auto log = Make(GetParam(), 0, 5, nullptr);
  log->Open(path_.c_str(), true);
  Line(*log, "new");
  log->Close();
  EXPECT_EQ(ReadFile(path_), "old;" + Stamp(kT0) + "new");
  EXPECT_FALSE(qv::testing::FileExists(path_ + ".bak"));
}

// Neither a path under a missing folder nor a 300-character name opens, yet the message still
// reaches the debug output hook.
TEST_P(LogVariants, UnopenableOrTooLongPathFallsBackToDebugger) {
  std::vector<std::string> seen;
  auto old = qv::os::SetDebugOutputHook([&](const std::string& s) { seen.push_back(s); });
  const std::string tooLong = dir_.Path() + "/" + std::string(300, 'p');
  for (const std::string& bad : {dir_.File("missing/dir/x.log"), tooLong}) {
    seen.clear();
    auto log = Make(GetParam(), LOG_TO_FILE, 5, bad.c_str());
    EXPECT_FALSE(log->FileOpen());
    clock_.Advance(1000);
    Line(*log, "to debugger");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "to debugger");
  }
  qv::os::SetDebugOutputHook(old);
}

INSTANTIATE_TEST_SUITE_P(All, LogVariants,
                         ::testing::Values(LogVariant::Stop, LogVariant::Wrap, LogVariant::Plain),
                         [](const auto& case_info) {
                           return std::string(case_info.param == LogVariant::Stop   ? "Stop"
                                              : case_info.param == LogVariant::Wrap ? "Wrap"
                                                                               : "Plain");
                         });

// With a 30-byte limit the first line is still written whole. After that the Stop log drops lines
// from the file while the debugger keeps getting them, and Open then starts a fresh file.
TEST(LogLimits, StopVariantGoesSilentForTheFileButKeepsOtherOutputs) {
  qv::os::ManualClock clock(1000, kT0);
  qv::os::ScopedClock use(clock);
  TempDir dir;
  std::string path = dir.File("s.log");
  std::vector<std::string> seen;
  auto old = qv::os::SetDebugOutputHook([&](const std::string& s) { seen.push_back(s); });
  CLog log(LogVariant::Stop, LOG_TO_FILE | LOG_TO_DEBUGGER, 5, path.c_str(), false);
  log.SetMaxSize(30);
  Line(log, "0123456789");  // stamp (26) + 10 = 36 >= 30
  Line(log, "lost");
  EXPECT_EQ(ReadFile(path), Stamp(kT0) + "0123456789");
  EXPECT_EQ(seen.back(), "lost");
  log.Open(path.c_str(), false);
  Line(log, "fresh");
  log.Close();
  EXPECT_EQ(ReadFile(path + ".bak"), Stamp(kT0) + "0123456789");
  EXPECT_EQ(ReadFile(path), "fresh");  // same second: no new stamp
  qv::os::SetDebugOutputHook(old);
}

// After the limit is reached, the next line ("dropped") is lost and the file restarts. "first"
// gets no stamp because the second has not changed.
TEST(LogLimits, WrapVariantLosesTheLineThatMetTheLimitThenStartsOver) {
  qv::os::ManualClock clock(1000, kT0);
  qv::os::ScopedClock use(clock);
  TempDir dir;
  std::string path = dir.File("w.log");
  CLog log(LOG_TO_FILE, path.c_str(), false);
  log.SetMaxSize(30);
  Line(log, "0123456789");  // 36 bytes: limit reached
  Line(log, "dropped");
  Line(log, "first");
  log.Close();
  EXPECT_EQ(ReadFile(path), "first");
}

// LogPrint goes nowhere until SetDefaultLog installs a log. At level 3 that log keeps level 3,
// drops 4 and writes each LF as CRLF.
TEST(LogDefaults, LogPrintReachesTheDefaultObjectOnly) {
  qv::os::ManualClock clock(1000, kT0);
  qv::os::ScopedClock use(clock);
  TempDir dir;
  std::string path = dir.File("d.log");
  LogPrint("nowhere\n");  // no default object: nothing happens
  CLog log(LogVariant::Stop, LOG_TO_FILE, 3, path.c_str(), false);
  SetDefaultLog(&log);
  LogPrint("CNetMgr::OpenConnect(%s, %d) Success\n", "1.2.3.4", 80);
  LogPrintLevel(4, "hidden\n");
  LogPrintLevel(3, "shown\n");
  SetDefaultLog(nullptr);
  log.Close();
  EXPECT_EQ(ReadFile(path), Stamp(kT0) + "CNetMgr::OpenConnect(1.2.3.4, 80) Success\r\nshown\r\n");
}
