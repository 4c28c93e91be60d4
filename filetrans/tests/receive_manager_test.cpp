/*
 * Runs CReceiveManager against a fake file server on the loopback interface. Each test puts
 * contents on the server under one id, starts a download into a temp directory either in sequence
 * or in page order, and then checks the files written, the requests the server logged, the notices
 * posted to a headless window, and the task's status. Further tests have the server drop, refuse,
 * overfill, stay silent or stop reading, to check resuming, retry limits, refusal of excess data
 * and how quickly StopTask returns. Tests that depend on timeouts run on a ManualClock that they
 * advance themselves.
 */
#include "filetrans/receive_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "filetrans/file_messages.h"
#include "filetrans/gzip_file.h"
#include "outside/tvtcpc/tvtcpc.h"
#include "platform/os/clock.h"
#include "platform/window/window.h"
#include "testing/fakefile/fake_file_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"

using namespace qv::filetrans;
using qv::testing::FakeFileServer;
using qv::testing::FileId;
using qv::testing::ReadFile;
using qv::testing::WaitUntil;

namespace {

const FileId kId = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Seeds a linear congruential generator and keeps its top byte, so each seed gives different
// pseudo-random content.
std::string Content(size_t n, int seed) {
  std::string s(n, 0);
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525 + 1013904223;
    s[i] = char(x >> 24);
  }
  return s;
}

// A headless window on the test thread that records WM_FILE_TRANS_NOTIFY.
class NotifyWindow {
 public:
  NotifyWindow() : hwnd_(qv::win::CreateHeadlessWindow([](auto, auto, auto, auto) { return 0; }, 8, 8)) {}
  ~NotifyWindow() { qv::win::DestroyWindow(hwnd_); }
  qv::win::HWND Hwnd() const { return hwnd_; }
  // Takes posted notices until n have arrived (real time).
  bool Collect(size_t n, int ms = 10000) {
    return WaitUntil(
        [&] {
          qv::win::MSG msg;
          while (qv::win::PeekMessage(&msg, hwnd_, WM_FILE_TRANS_NOTIFY, WM_FILE_TRANS_NOTIFY, qv::win::PM_REMOVE))
            notices.push_back({int(msg.wParam), int(msg.lParam)});
          return notices.size() >= n;
        },
        ms);
  }
  std::vector<std::pair<int, int>> notices;

 private:
  qv::win::HWND hwnd_;
};

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // The network library starts before the server and is cleaned up last.
    tvtcpc_startup();
    ASSERT_TRUE(server.Start());
  }
  void TearDown() override {
    // The task is stopped and freed before the server goes down, so none of its threads outlive
    // the server.
    if (task) task->StopTask();
    task.reset();
    server.Stop();
    tvtcpc_cleanup();
  }
  // Files 0 .. n-1 on the server and their local paths.
  void Files(std::vector<std::string> contents) {
    contents_ = std::move(contents);
    paths_.clear();
    for (size_t i = 0; i < contents_.size(); ++i) {
      server.PutFile(kId, int(i), contents_[i]);
      paths_.push_back(dir.File("page" + std::to_string(i) + ".jpg"));
    }
  }
  // The pointers stay valid only while paths_ is unchanged.
  std::vector<const char*> Paths() {
    std::vector<const char*> p;
    for (auto& s : paths_) p.push_back(s.c_str());
    return p;
  }
  // The start call returns the value the task was constructed with, which the tests check as -3
  // and -4.
  int StartSequential(int cmpFlag = 0, uint16_t extra = 0, qv::win::HWND wnd = 0) {
    task = std::make_unique<CReceiveManager>(-3);
    auto p = Paths();
    if (wnd) {
      // Sequential order with a notify window, as RecFileByPage with page mode off.
      return task->RecFileByPage(11, kId.data(), 22, p.data(), "127.0.0.1", server.Port(), int(p.size()), cmpFlag, 0,
                                 wnd);
    }
    return task->RecFile(11, kId.data(), 22, p.data(), "127.0.0.1", server.Port(), int(p.size()), cmpFlag, extra);
  }
  int StartPages(qv::win::HWND wnd) {
    task = std::make_unique<CReceiveManager>(-4);
    auto p = Paths();
    return task->RecFileByPage(11, kId.data(), 22, p.data(), "127.0.0.1", server.Port(), int(p.size()), 0, 1, wnd);
  }
  bool Finished(int i) {
    return WaitUntil([&] { return task->TableEntry(i).bFinished != 0; }, 10000);
  }
  // The order of requested file indexes (index + 1 on the wire), duplicates kept.
  std::vector<int> RequestedIndexes() {
    std::vector<int> v;
    for (const FileRequest& q : server.Requests()) v.push_back(q.index1 - 1);
    return v;
  }

  qv::testing::TempDir dir;
  FakeFileServer server;
  std::unique_ptr<CReceiveManager> task;
  std::vector<std::string> contents_, paths_;
  LogCapture log;
};

TEST_F(Download, SequentialFilesArriveAndNotify) {
  // File sizes of 20000, 8188 and 1 byte.
  Files({Content(20000, 1), Content(8188, 2), Content(1, 3)});
  NotifyWindow wnd;
  ASSERT_EQ(StartSequential(0, 0, wnd.Hwnd()), -3);
  ASSERT_TRUE(wnd.Collect(4));
  // Each finished file posts (1, index); the end posts (2, value) with the task's constructor
  // value.
  EXPECT_EQ(wnd.notices, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {1, 2}, {2, -3}}));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ReadFile(paths_[i]), contents_[i]) << i;
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("Receive File Thread Exit"); }));
  int cur, pct, fin;
  EXPECT_EQ(task->GetStatus(&cur, &pct, &fin), 3u);  // the count once ended
  EXPECT_EQ(fin, 3);
  // Requests carry conference, password, index + 1, position 0 and size 0; one end-of-file each.
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reqs[i].command, CMD_FILE_CTOS_REQRECV);
    EXPECT_EQ(reqs[i].confId, 11u);
    EXPECT_EQ(reqs[i].password, 22u);
    EXPECT_EQ(reqs[i].index1, i + 1);
    EXPECT_EQ(reqs[i].position, 0u);
    EXPECT_EQ(reqs[i].size, 0u);
  }
  auto eofs = server.Eofs();
  ASSERT_EQ(eofs.size(), 3u);
  // Each end-of-file carries the file's full size as its position.
  EXPECT_EQ(eofs[0].position, 20000u);
}

TEST_F(Download, PageOrderNewestPushFirstAndFinishedPagesSkipped) {
  std::vector<std::string> c;
  // Page 0 is 3,000,000 bytes sent in 1000-byte chunks, so it is still downloading while the other
  // pages are pushed.
  for (int i = 0; i < 8; ++i) c.push_back(Content(i == 0 ? 3000000 : 5000, i));
  Files(c);
  server.SetChunk(1000);  // page 0 takes a while
  NotifyWindow wnd;
  ASSERT_EQ(StartPages(wnd.Hwnd()), -4);
  int cur, pct, fin;
  // In page mode nothing is fetched until a page is pushed.
  EXPECT_EQ(task->GetStatus(&cur, &pct, &fin), uint32_t(FILE_TRANS_NO_FILE));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(server.Requests().empty());  // nothing pushed, nothing asked

  // With eight pages, only 0 to 7 can be pushed.
  EXPECT_FALSE(task->CheckPushPage(8));
  EXPECT_FALSE(task->CheckPushPage(-1));
  ASSERT_TRUE(task->CheckPushPage(0));
  ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }));
  EXPECT_FALSE(task->CheckPushPage(0));  // the current page
  // Pushed in the order 5, 3, 7, they are fetched in the order 7, 3, 5 after page 0.
  for (int p : {5, 3, 7}) EXPECT_TRUE(task->CheckPushPage(p));
  for (int p : {0, 7, 3, 5}) ASSERT_TRUE(Finished(p)) << p;
  EXPECT_EQ(RequestedIndexes(), (std::vector<int>{0, 7, 3, 5}));
  EXPECT_FALSE(task->CheckPushPage(3));  // complete
  for (int p : {0, 7, 3, 5}) EXPECT_EQ(ReadFile(paths_[size_t(p)]), contents_[size_t(p)]);
  ASSERT_TRUE(wnd.Collect(4));
  EXPECT_EQ(wnd.notices, (std::vector<std::pair<int, int>>{{1, 0}, {1, 7}, {1, 3}, {1, 5}}));

  // A fresh table forgets the completion, but the task still knows page 3 arrived: skipped.
  auto p = Paths();
  // The fresh table clears the finished flags, so page 3 can be pushed again.
  task->ReplaceFileList(p.data(), int(p.size()), 0);
  EXPECT_TRUE(task->CheckPushPage(3));
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("PopPage() HaveFound:3"); }));
  // The skipped page 3 adds no request.
  EXPECT_EQ(server.Requests().size(), 4u);
  EXPECT_EQ(task->GetStatus(&cur, &pct, &fin), uint32_t(FILE_TRANS_RUNNING));
  EXPECT_EQ(cur, 5);  // page mode reports the current index
  EXPECT_EQ(fin, 4);
}

TEST_F(Download, DropResumesAtTheBytesWritten) {
  for (int cmp : {0, 1}) {
    SCOPED_TRACE(cmp);
    const std::string original = Content(30000, 7);
    Files({original});
    // In gzip mode the server holds the gzip of the page, and the local file must still end up as
    // the original bytes.
    if (cmp) {
      // The server holds the gzip of the page.
      qv::testing::WriteFile(dir.File("orig"), original);
      std::string err;
      ASSERT_TRUE(GzipFile(dir.File("orig"), dir.File("orig.gz"), &err));
      contents_[0] = ReadFile(dir.File("orig.gz"));
      server.PutFile(kId, 0, contents_[0]);
    }
    server.DropAfter(4000);
    // The server and its request log last across both passes, so this pass's requests are counted
    // from here.
    const size_t before = server.Requests().size();
    StartSequential(cmp);
    ASSERT_TRUE(Finished(0));
    EXPECT_EQ(ReadFile(paths_[0]), original);
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), before + 2);
    EXPECT_EQ(reqs[before].position, 0u);
    // After a drop at 4000 bytes, the next request resumes at the 4000 bytes already written.
    EXPECT_EQ(reqs[before + 1].position, 4000u);
    task->StopTask();
    ::unlink(paths_[0].c_str());
  }
}

TEST_F(Download, RefusalsDeleteThePartialFileAndGiveUpAfterFiveRequests) {
  Files({Content(5000, 1), Content(300, 2)});
  server.RefuseNext(5);
  qv::testing::WriteFile(paths_[0], "stale bytes");
  StartSequential();
  ASSERT_TRUE(Finished(1));
  // Five refused requests for file 0 make the task give up on it and move on to file 1.
  EXPECT_EQ(RequestedIndexes(), (std::vector<int>{0, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(log.Contains("Receive File Create Failed =" + paths_[0] + " Curindex=0,sendCount=5"));
  // The stale local file is deleted once the file is given up.
  EXPECT_FALSE(qv::testing::FileExists(paths_[0]));
  EXPECT_EQ(ReadFile(paths_[1]), contents_[1]);
}

TEST_F(Download, RefusalAfterADropFetchesAgainFromZero) {
  Files({Content(20000, 4)});
  server.DropAfter(4000);
  // Refusing request number 2, the resume at 4000 in reqs[1], makes the third request start again
  // from 0.
  server.RefuseRequestNumbers({2});
  StartSequential();
  ASSERT_TRUE(Finished(0));
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].position, 4000u);
  EXPECT_EQ(reqs[2].position, 0u);
  EXPECT_EQ(ReadFile(paths_[0]), contents_[0]);
}

TEST_F(Download, EmptyFileCompletesAndExtendedRequests) {
  Files({std::string(), Content(100, 5)});
  // A nonzero extra value switches every request to the extended command, which carries that
  // value.
  StartSequential(0, 9);
  ASSERT_TRUE(Finished(1));
  // An empty file is still created, and it completes.
  EXPECT_TRUE(qv::testing::FileExists(paths_[0]));
  EXPECT_EQ(ReadFile(paths_[0]), "");
  EXPECT_EQ(ReadFile(paths_[1]), contents_[1]);
  for (const FileRequest& q : server.Requests()) {
    EXPECT_EQ(q.command, CMD_FILE_CTOS_REQRECV_EX);
    EXPECT_EQ(q.extra, 9);
  }
}

TEST_F(Download, TooMuchDataIsRefusedAndTheFileGivenUp) {
  Files({Content(5000, 6), Content(10, 7)});
  server.AnnounceSize(1000);  // the server then sends more than it announced
  StartSequential();
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("Receive File Create Failed"); }, 20000));
  EXPECT_TRUE(log.Contains("Receive Error Data packet index=0"));
  // Excess data counts as a failure, so the file is requested repeatedly before it is given up.
  EXPECT_GE(server.Requests().size(), 5u);
}

TEST_F(Download, SilentServerAndLateDataFollowTheClock) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  Files({Content(9000, 8)});
  // Moves the clock a second at a time until cond holds.
  auto advanceUntil = [&](const std::function<bool()>& cond) {
    return WaitUntil([&] {
      if (cond()) return true;
      clock.Advance(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return false;
    }, 20000);
  };
  // 1. No answer to the request: given up after 10 s of clock time.
  server.Kit().SetSilent(true);
  const uint64_t start = clock.Milliseconds();
  StartSequential();
  ASSERT_TRUE(advanceUntil([&] { return log.Contains("time out Receive File Req is failed Fileindex=0"); }));
  EXPECT_GE(clock.Milliseconds() - start, 10000u);
  // 2. Answered, but the data stays away: the connection is renewed after the silence limit.
  server.HoldData(true);
  server.Kit().SetSilent(false);
  ASSERT_TRUE(advanceUntil([&] { return log.Contains("receive File Failed index=0"); }));
  server.HoldData(false);
  ASSERT_TRUE(advanceUntil([&] { return task->TableEntry(0).bFinished != 0; }));
  EXPECT_EQ(ReadFile(paths_[0]), contents_[0]);
}

TEST_F(Download, ServerThatStopsReadingIsLeftOnStop) {
  Files({Content(9000, 9)});
  // Once the server stops reading, the task's sends may stay blocked; StopTask must still return
  // within three seconds.
  server.Kit().StopReading();
  StartSequential();
  ASSERT_TRUE(WaitUntil([&] { return server.Kit().ClientCount() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto t0 = std::chrono::steady_clock::now();
  task->StopTask();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  int cur, pct, fin;
  // After the stop, status reads 0.
  EXPECT_EQ(task->GetStatus(&cur, &pct, &fin), 0u);
}

TEST_F(Download, ConnectFailedStatusAfterTheFirstConnection) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  task = std::make_unique<CReceiveManager>(-5);
  const char* p[1] = {nullptr};
  // A closed port and a null path: only the connection outcome is checked.
  task->RecFile(1, kId.data(), 0, p, "127.0.0.1", qv::testing::ClosedPort(), 1, 0, 0);
  int cur, pct, fin;
  ASSERT_TRUE(WaitUntil([&] {
    // Each 3000 ms advance ends one retry pause.
    if (clock.WaiterCount() > 0) clock.Advance(3000);
    return task->GetStatus(&cur, &pct, &fin) == uint32_t(FILE_TRANS_CONNECT_FAILED);
  }));
  EXPECT_TRUE(log.Contains("CReceiveManager::ThreadProcEx() connect failed"));
}

}  // namespace
