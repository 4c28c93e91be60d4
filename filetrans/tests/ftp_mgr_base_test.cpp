/*
 * Checks the base transfer manager through TestTask: the argument checks in GetFileInfo and the
 * log lines they leave, the connection retry loop, and how quickly StopTask ends a retry pause.
 * Tests that open connections hold a Tvtcpc, so the network library is started before the task
 * runs and cleaned up after it. The retry tests install a ManualClock for their scope, so a pause
 * ends only when the test advances that clock or stops the task.
 */
#include "filetrans/ftp_mgr_base.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "filetrans/tests/test_task.h"
#include "outside/tvtcpc/tvtcpc.h"
#include "platform/os/clock.h"
#include "testing/log_capture.h"
#include "testing/serverkit/loopback_server.h"
#include "testing/wait_until.h"

namespace {

const uint8_t kId[16] = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 1, 2, 3, 4, 5, 6, 7, 8};

// Starts the network library for one test and cleans it up when the test's scope ends.
struct Tvtcpc {
  Tvtcpc() { tvtcpc_startup(); }
  ~Tvtcpc() { tvtcpc_cleanup(); }
};

TEST(FtpMgrBase, GetFileInfoRefusals) {
  const char* paths[2] = {"/tmp/a", "/tmp/b"};
  const std::string longIp(32, '1');
  struct Case {
    const char* name;
    const uint8_t* id;
    const char* ip;
    uint16_t port;
    int count;
    const char* const* paths;
    bool ok;
  } cases[] = {
      {"good", kId, "127.0.0.1", 80, 2, paths, true},
      {"null paths", kId, "127.0.0.1", 80, 2, nullptr, true},
      {"no files", kId, "127.0.0.1", 80, 0, paths, false},
      {"negative count", kId, "127.0.0.1", 80, -1, paths, false},
      {"null id", nullptr, "127.0.0.1", 80, 2, paths, false},
      {"null address", kId, nullptr, 80, 2, paths, false},
      {"port 0", kId, "127.0.0.1", 0, 2, paths, false},
      {"address over 31", kId, longIp.c_str(), 80, 2, paths, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    TestTask task;
    EXPECT_EQ(task.GetFileInfo(7, c.id, 0x1234, c.paths, c.ip, c.port, c.count, 1), c.ok);
    // The failure line is logged exactly when the call is refused.
    EXPECT_EQ(log.Contains("GetFileInfo() Failed Because Input Param is Error ConfiD=7, szFileId="), !c.ok);
    if (!c.ok) {
      // The password is printed only as "*", never as its value.
      EXPECT_TRUE(log.Contains("dwFilepWd=*, lpszlocalfile="));
      EXPECT_FALSE(log.Contains("4660"));  // the password in decimal
    } else {
      EXPECT_EQ(task.FileCount(), 2);
      // Entry 1 takes the second path, or an empty name when no paths were given.
      EXPECT_EQ(task.TableEntry(1).szLocalFile, c.paths ? "/tmp/b" : "");
    }
  }
  LogCapture log;
  TestTask task;
  // A null address is refused, but the failure line still prints it as "(null)" together with the
  // id.
  task.GetFileInfo(7, kId, 1, nullptr, nullptr, 80, 1, 0);
  EXPECT_TRUE(log.Contains("szFileId={12345678-1234-5678-0102-030405060708},"));
  EXPECT_TRUE(log.Contains("szServerIp=(null), port=80, filecount=1, cmpFlag=0   time="));
}

TEST(FtpMgrBase, UnreachableServerGivenUpAfterTenAttemptsOnTheClock) {
  Tvtcpc net;
  const uint16_t port = qv::testing::ClosedPort();
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  LogCapture log;
  TestTask task;
  ASSERT_TRUE(task.GetFileInfo(1, kId, 0, nullptr, "127.0.0.1", port, 1, 0));
  const uint64_t start = clock.Milliseconds();
  task.Start();
  int waits = 0;
  // Ten failed attempts leave nine pauses between them.
  while (log.Count("CFtpMgrBase::ConnectServer() is Try count=10 Times and Failed") == 0) {
    // One advance per pause: the previous pause has logged its end before the next one counts.
    if (clock.WaiterCount() > 0 && log.Count("try connect again") == waits) {
      // Each pause is ended by exactly one advance, so nine advances of kRetryPauseMs give the
      // 27000 ms checked below, which is 3000 ms per pause.
      clock.Advance(CFtpMgrBase::kRetryPauseMs);
      ++waits;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stops the test if the loop runs away instead of waiting forever.
    ASSERT_LT(waits, 20);
  }
  task.StopTask();
  EXPECT_EQ(waits, 9);
  EXPECT_EQ(clock.Milliseconds() - start, 27000u);
  EXPECT_EQ(log.Count("CFtpMgrBase::InternalConnect() StartConnect"), 10);
  EXPECT_TRUE(log.Contains("connect is Faile and try connect again count=9"));
  int cur, pct, fin;
  // Once the task gives up, its status reports the failed connection.
  EXPECT_EQ(task.GetStatus(&cur, &pct, &fin), uint32_t(FILE_TRANS_CONNECT_FAILED));
}

TEST(FtpMgrBase, StopTaskEndsTheRetryPauseAtOnce) {
  Tvtcpc net;
  qv::os::ManualClock clock;  // never moved: only the stop can end the pause
  qv::os::ScopedClock scoped(clock);
  TestTask task;
  ASSERT_TRUE(task.GetFileInfo(1, kId, 0, nullptr, "127.0.0.1", qv::testing::ClosedPort(), 1, 0));
  task.Start();
  ASSERT_TRUE(qv::testing::WaitUntil([&] { return clock.WaiterCount() > 0; }, 5000));
  const auto t0 = std::chrono::steady_clock::now();
  task.StopTask();
  // The pause must end on the stop itself, within two seconds of real time.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace
