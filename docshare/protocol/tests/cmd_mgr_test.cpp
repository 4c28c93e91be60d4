#include "docshare/protocol/cmd_mgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/log_capture.h"
#include "foundation/byte_io.h"
#include "outside/tvtcpc/tvtcpc.h"
#include "platform/os/clock.h"
#include "platform/window/window.h"
#include "testing/fakewb/fake_wb_server.h"
#include "testing/wait_until.h"

namespace {

using namespace qv::docshare;
using qv::testing::FakeWbServer;
using qv::testing::Message;
using qv::testing::WaitUntil;
using Clock = std::chrono::steady_clock;

// Gives the command thread time to run a few passes (it polls every 2 ms).
void LetRun() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

WbGuid Seq(uint8_t first) {
  WbGuid g;
  for (int i = 0; i < 16; ++i) g.bytes[i] = uint8_t(first + i);
  return g;
}

std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Gives the low n bytes, least significant first: Le(0x1234, 2) is {0x34, 0x12}, and bytes past n
// are dropped.
std::vector<uint8_t> Le(uint64_t v, int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
  return out;
}

std::vector<uint8_t> G(const WbGuid& g) { return {g.bytes.begin(), g.bytes.end()}; }

// The host's notify sink.
class NotifyRecorder : public IDataCtrNotify {
 public:
  // Called on the command thread; the lock pairs with Calls on the test thread.
  void OnNotify(int code, int value) override {
    std::lock_guard<std::mutex> l(mu_);
    calls_.emplace_back(code, value);
  }
  // Returns a copy, so callers can iterate without holding the lock.
  std::vector<std::pair<int, int>> Calls() {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }
  size_t Count(int code, int value) {
    size_t n = 0;
    for (auto& c : Calls()) n += c == std::make_pair(code, value);
    return n;
  }
  // count lets a test wait for the n-th repeat of the same notice, since the connecting notice
  // repeats.
  bool WaitFor(int code, int value, size_t count = 1) {
    return WaitUntil([&] { return Count(code, value) >= count; });
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<int, int>> calls_;
};

// The frame: a headless window on the test thread and the page-count calls.
class FrameStandIn : public ICmdFrame {
 public:
  // The window procedure answers every message with 0. The window only gives the posted login
  // message a queue that the test thread can peek.
  FrameStandIn() : hwnd_(qv::win::CreateHeadlessWindow([](auto, auto, auto, auto) { return 0; }, 16, 16)) {}
  ~FrameStandIn() { qv::win::DestroyWindow(hwnd_); }
  qv::win::HWND GetFrameHwnd() override { return hwnd_; }
  void OnPageCount(const WbGuid& file, uint16_t count, uint8_t finished) override {
    std::lock_guard<std::mutex> l(mu_);
    pageCounts.push_back({file, count, finished});
  }
  // Waits (real time) for a posted WM_WB_LOGIN_OK on the test thread's queue.
  bool TakeLoginOk(int ms = 5000) {
    qv::win::MSG msg;
    // PM_REMOVE takes the message off the queue, so each accepted login can be taken once, and the
    // filter range admits only WM_WB_LOGIN_OK.
    return WaitUntil([&] { return qv::win::PeekMessage(&msg, hwnd_, WM_WB_LOGIN_OK, WM_WB_LOGIN_OK, qv::win::PM_REMOVE); }, ms);
  }
  struct PageCount {
    WbGuid file;
    uint16_t count;
    uint8_t finished;
  };
  // Public together with its mutex, so a test locks it itself while it reads pageCounts.
  std::mutex mu_;
  std::vector<PageCount> pageCounts;

 private:
  qv::win::HWND hwnd_;
};

// The transfer manager: records every call as a line of text.
class FileMgrStandIn : public ICmdFileTrsMgr {
 public:
  void OnUploadGranted(uint16_t status, const WbGuid* file, const char* path, uint32_t password) override {
    Add("granted " + std::to_string(status) + " " + std::to_string(file->bytes[0]) + " " + path + " " +
        std::to_string(password));
  }
  void OnUploadRefused(uint16_t status) override { Add("refused " + std::to_string(status)); }
  void OnFileSendResult(const WbGuid* file, int success) override {
    Add("result " + std::to_string(file->bytes[0]) + " " + std::to_string(success));
  }
  void OnRenameResult(const WbGuid* item, const char* name) override {
    // A null item with a non-null name records "?". The expected "rename null" therefore also
    // shows that the name was null.
    Add(item ? "rename " + std::to_string(item->bytes[0]) + " " + name : std::string(name ? "?" : "rename null"));
  }
  void OnDeleteResult(const WbGuid* item) override { Add(item ? "delete " + std::to_string(item->bytes[0]) : "delete null"); }
  void OnMoveResult(const WbGuid* a, const WbGuid* b, const WbGuid* c) override {
    Add(a && b && c ? "move " + std::to_string(a->bytes[0]) + " " + std::to_string(b->bytes[0]) + " " +
                          std::to_string(c->bytes[0])
                    : "move null");
  }
  void OnNewFolderResult(const WbGuid* folder, const WbGuid* parent, const char* name) override {
    Add(folder ? "folder " + std::to_string(folder->bytes[0]) + " " + std::to_string(parent->bytes[0]) + " " + name
               : "folder null");
  }
  // The list is copied during the call, because the data is only lent for its duration. A refused
  // list (null, 0) becomes an empty copy and "list 0".
  int OnHandleHandleFileData(const void* data, int length) override {
    std::lock_guard<std::mutex> l(mu_);
    lists.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    calls.push_back("list " + std::to_string(length));
    return 1;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> l(mu_);
    return calls;
  }
  bool WaitForCalls(size_t n) {
    return WaitUntil([&] { return Calls().size() >= n; });
  }
  std::mutex mu_;
  std::vector<std::string> calls;
  std::vector<std::vector<uint8_t>> lists;

 private:
  void Add(std::string s) {
    std::lock_guard<std::mutex> l(mu_);
    calls.push_back(std::move(s));
  }
};

// A command manager wired to stand-ins, talking to the fake server on a manual clock.
class CmdMgrTest : public ::testing::Test {
 protected:
  // The transport is started before the server that uses it. The attach points are set before any
  // Connect, so the first server messages already find their receivers.
  void SetUp() override {
    tvtcpc_startup();
    ASSERT_TRUE(server_.Start());
    mgr_.SetNotify(&notify_);
    mgr_.SetFrame(&frame_);
    mgr_.SetFileTrsMgr(&files_);
  }
  // Stop comes first, so the command thread is gone before the server it talks to stops.
  void TearDown() override {
    mgr_.Stop();
    server_.Stop();
    tvtcpc_cleanup();
  }
  // Connects, logs in to meeting 77 as user 5 and waits for the accepted login.
  void LogIn() {
    ASSERT_EQ(mgr_.Connect("127.0.0.1", server_.Port()), 1);
    mgr_.SetLoginInfo(77, 5, 0);
    // The host notice comes from handling the login answer, so waiting for it means the connection
    // is up and logged in.
    ASSERT_TRUE(notify_.WaitFor(WB_NOTIFY_LOGIN_OK, 0));
  }
  // Moves the clock on by `ms`: the connecting notice (6, value) has still come `seen` times;
  // one millisecond later it comes once more.
  void ExpectConnectingNoticeAfter(uint32_t ms, int value, size_t seen) {
    // LetRun gives the command thread passes at the new time, so the count shows the notice is not
    // yet due.
    clock_.Advance(ms);
    LetRun();
    EXPECT_EQ(notify_.Count(WB_NOTIFY_CONNECTING, value), seen);
    clock_.Advance(1);
    ASSERT_TRUE(notify_.WaitFor(WB_NOTIFY_CONNECTING, value, seen + 1));
  }
  // Sends more whiteboard data than the data pool holds while the frame does not drain: every
  // data buffer fills and the dispatcher waits for one more.
  void FillDataPool() {
    // Fourteen messages, each one 5-byte record with its index at byte 1, so a later test can tell
    // these records from new ones.
    for (int i = 0; i < 14; ++i)
      server_.Push(0, FakeWbServer::Build(CMD_STOC_WBDATA, 0, Bytes({Le(5, 2), {4, uint8_t(i), 0, 0, 0}})));
    // Every data buffer is busy once the count reaches kDataBuffers (10); LetRun then lets the
    // dispatcher reach its wait for an eleventh.
    ASSERT_TRUE(WaitUntil([&] { return mgr_.GetDataPool().GetBufferBusyCount() == CCmdMgr::kDataBuffers; }));
    LetRun();
  }
  // The records of the next data-pool buffer (empty when none comes).
  std::vector<uint8_t> NextRecords(CCmdMgr& mgr, int ms = 5000) {
    CPoolBuffer* b = nullptr;
    // GetBusyBuffer(0) does not wait, so WaitUntil polls it for up to ms of real time.
    if (!WaitUntil([&] { return (b = mgr.GetDataPool().GetBusyBuffer(0)) != nullptr; }, ms)) return {};
    std::vector<uint8_t> out(b->GetData(), b->GetData() + b->GetDataLen());
    // Returning the buffer, as the frame's timer does, frees room for a dispatcher that waits for
    // one.
    mgr.GetDataPool().PutFreeBuffer(b);
    return out;
  }

  qv::os::ManualClock clock_;
  // Declared after clock_, so it is built after the clock and removed before it.
  qv::os::ScopedClock scoped_{clock_};
  LogCapture log_;
  FakeWbServer server_;
  NotifyRecorder notify_;
  FrameStandIn frame_;
  FileMgrStandIn files_;
  CCmdMgr mgr_;
};

TEST_F(CmdMgrTest, LoginPostsLoginOkToTheFrameAndNotifiesTheHost) {
  LogIn();
  ASSERT_EQ(server_.Logins().size(), 1u);
  EXPECT_EQ(server_.Logins()[0].meetingId, 77u);
  EXPECT_EQ(server_.Logins()[0].userId, 5u);
  EXPECT_EQ(server_.Logins()[0].reserved, 0u);
  EXPECT_TRUE(frame_.TakeLoginOk());
  // Exactly one notice: a first login reports only code 2.
  EXPECT_EQ(notify_.Calls(), (std::vector<std::pair<int, int>>{{WB_NOTIFY_LOGIN_OK, 0}}));
}

TEST_F(CmdMgrTest, ConnectRefusesMissingHostAndPortZero) {
  EXPECT_EQ(mgr_.Connect(nullptr, server_.Port()), 0);
  // Cut to 16 bits, 0x10000 is 0, so it is refused like port 0.
  EXPECT_EQ(mgr_.Connect("127.0.0.1", 0x10000), 0);
  // A refused Connect leaves no connection, so writers return 0.
  EXPECT_EQ(mgr_.SendLibList(), 0);
}

TEST_F(CmdMgrTest, HeartbeatsGoOutEveryTwentySecondsOfTheClock) {
  LogIn();
  // The first heartbeat went out in the first pass, usually before the connection was up.
  LetRun();
  const size_t first = server_.ReceivedOf(FakeWbServer::kHeartbeat).size();
  // 19,999 ms after the first heartbeat's pass, no heartbeat is due yet; one more millisecond
  // makes the next one due.
  clock_.Advance(19999);
  LetRun();
  EXPECT_EQ(server_.ReceivedOf(FakeWbServer::kHeartbeat).size(), first);
  clock_.Advance(1);
  EXPECT_TRUE(server_.WaitForCommand(FakeWbServer::kHeartbeat, first + 1));
  // The period counts from the heartbeat just sent, so another 20,000 ms brings the next one.
  clock_.Advance(20000);
  EXPECT_TRUE(server_.WaitForCommand(FakeWbServer::kHeartbeat, first + 2));
}

TEST_F(CmdMgrTest, RefusedLoginOnlyNotifiesAndHeartbeatsContinue) {
  // The server answers the login with status 3, which reaches the host as WB_NOTIFY_LOGIN_REFUSED
  // with value 3.
  server_.SetLoginStatus(3);
  ASSERT_EQ(mgr_.Connect("127.0.0.1", server_.Port()), 1);
  mgr_.SetLoginInfo(77, 5, 0);
  ASSERT_TRUE(notify_.WaitFor(WB_NOTIFY_LOGIN_REFUSED, 3));
  LetRun();
  const size_t beats = server_.ReceivedOf(FakeWbServer::kHeartbeat).size();
  // The connection stays up after a refusal: heartbeats still follow the clock.
  clock_.Advance(20000);
  EXPECT_TRUE(server_.WaitForCommand(FakeWbServer::kHeartbeat, beats + 1));
  EXPECT_EQ(notify_.Count(WB_NOTIFY_LOGIN_OK, 0), 0u);
  EXPECT_FALSE(frame_.TakeLoginOk(50));
  EXPECT_EQ(server_.ReceivedOf(FakeWbServer::kLogin).size(), 1u) << "the login is not retried";
}

TEST_F(CmdMgrTest, FirstConnectionThatDoesNotComeUpReportsConnecting) {
  const uint16_t port = server_.Port();
  server_.Stop();
  ASSERT_EQ(mgr_.Connect("127.0.0.1", port), 1);
  mgr_.SetLoginInfo(77, 5, 0);
  LetRun();
  // With the server down, the notice (6, 1) is still absent after 8,000 ms and comes at 8,001 ms.
  // It then comes again 16,001 ms after that.
  ASSERT_NO_FATAL_FAILURE(ExpectConnectingNoticeAfter(8000, 1, 0));
  ASSERT_NO_FATAL_FAILURE(ExpectConnectingNoticeAfter(16000, 1, 1));
  // The server comes up: the connection's own retry connects and the login goes out.
  ASSERT_TRUE(server_.Start(port));
  // The clock moves only until the login reaches the server: moving it on while the answer is
  // on its way would let the silent-server rule (three heartbeat periods) drop the connection.
  ASSERT_TRUE(WaitUntil([&] {
    // Steps of 1,000 ms bring the connection's next 8,000 ms retry within at most eight polls.
    if (server_.Logins().empty()) clock_.Advance(1000);
    return notify_.Count(WB_NOTIFY_LOGIN_OK, 0) == 1;
  }));
  EXPECT_TRUE(frame_.TakeLoginOk());
}

TEST_F(CmdMgrTest, ServerRestartReportsTheLossReconnectsAndLogsInAgain) {
  LogIn();
  ASSERT_TRUE(frame_.TakeLoginOk());
  const uint16_t port = server_.Port();
  // Stopping the server breaks the connection: the disconnect marker reaches the dispatcher, which
  // reports code 3 and logs the loss.
  server_.Stop();
  ASSERT_TRUE(notify_.WaitFor(WB_NOTIFY_DISCONNECTED, 0));
  EXPECT_TRUE(log_.Contains("Thread of cmdMgr receive Disconnect of server"));
  // (6, 2) at once, then after 8 s, then every 16 s.
  clock_.Advance(1);
  ASSERT_TRUE(notify_.WaitFor(WB_NOTIFY_CONNECTING, 2, 1));
  ASSERT_NO_FATAL_FAILURE(ExpectConnectingNoticeAfter(8000, 2, 1));
  ASSERT_NO_FATAL_FAILURE(ExpectConnectingNoticeAfter(16000, 2, 2));

  // The restarted server counts logins afresh, so the single login checked below is the
  // reconnection's.
  ASSERT_TRUE(server_.Start(port));
  ASSERT_TRUE(WaitUntil([&] {
    if (server_.Logins().empty()) clock_.Advance(1000);
    return notify_.Count(WB_NOTIFY_RELOGIN_OK, 0) == 1;
  }));
  EXPECT_TRUE(log_.Contains("Reconnect Success and send login packet again"));
  EXPECT_TRUE(log_.Contains("RecConnect Login WbServer is CMD_STOC_LOGININ OK"));
  ASSERT_EQ(server_.Logins().size(), 1u);
  EXPECT_EQ(server_.Logins()[0].meetingId, 77u);
  EXPECT_TRUE(frame_.TakeLoginOk());
  EXPECT_EQ(notify_.Count(WB_NOTIFY_LOGIN_OK, 0), 1u) << "a re-login is reported as 5, not 2";
}

TEST_F(CmdMgrTest, SilentServerIsLostAfterThreeHeartbeatPeriodsAndReconnected) {
  LogIn();
  server_.Kit().SetSilent(true);  // heartbeats go out, nothing comes back
  LetRun();
  const uint32_t limit = CCmdMgr::kSilentPeriods * CCmdMgr::kHeartbeatMs;
  // The clock moves 1,000 ms at a time up to 59,000 ms, one step short of three 20,000 ms periods.
  // The 5 ms sleeps let each heartbeat go out as it falls due.
  for (uint32_t moved = 0; moved < limit - 1000; moved += 1000) {
    clock_.Advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  LetRun();
  EXPECT_EQ(notify_.Count(WB_NOTIFY_DISCONNECTED, 0), 0u);
  // Nothing is owed to the client any more; the server answers the reconnection's login.
  server_.Kit().SetSilent(false);
  // With this step, 60,000 ms have passed without a server message, which reaches kSilentPeriods
  // times kHeartbeatMs, so the connection is declared lost.
  clock_.Advance(1000);
  ASSERT_TRUE(notify_.WaitFor(WB_NOTIFY_DISCONNECTED, 0));
  EXPECT_TRUE(log_.Contains("no message from the server"));
  // The lost-connection road: a new connection and the login again on it.
  ASSERT_TRUE(WaitUntil([&] { return notify_.Count(WB_NOTIFY_RELOGIN_OK, 0) == 1; }));
  // The silence is reported once, not once per further check.
  EXPECT_EQ(notify_.Count(WB_NOTIFY_DISCONNECTED, 0), 1u);
}

TEST_F(CmdMgrTest, WhiteboardDataOfBothKindsLandsInTheDataPool) {
  LogIn();
  // Two record blocks, 5 and 7 bytes, each sent after a 2-byte count.
  const std::vector<uint8_t> a = {4, 1, 0, 0, 0}, b = {6, 1, 0, 0, 0, 2, 0};
  server_.Push(0, FakeWbServer::Build(CMD_STOC_WBDATA, 0, Bytes({Le(a.size(), 2), a})));
  // The extended form puts an 8-byte field before the count; only the records reach the pool.
  server_.Push(0, FakeWbServer::Build(CMD_STOC_WBDATA_EX, 0, Bytes({Le(0x1122334455667788, 8), Le(b.size(), 2), b})));
  EXPECT_EQ(NextRecords(mgr_), a);
  EXPECT_EQ(NextRecords(mgr_), b);
  // The largest relayed message (65,536 bytes) grows a 10,240-byte data buffer.
  std::vector<uint8_t> large(kWbMaxRecordBytes);
  for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i % 251);
  const Message biggest = FakeWbServer::Build(CMD_STOC_WBDATA_EX, 0, Bytes({Le(0, 8), Le(large.size(), 2), large}));
  // The header, 8-byte field, 2-byte count and kWbMaxRecordBytes of records add up to exactly
  // kWbMaxMessage.
  ASSERT_EQ(biggest.size(), kWbMaxMessage);
  server_.Push(0, biggest);
  EXPECT_TRUE(NextRecords(mgr_) == large);
}

TEST_F(CmdMgrTest, RecordsAreDroppedWithoutAFrameAndMalformedMessagesAreRefused) {
  LogIn();
  // A count past the message's end, a wrong size and an unknown command: nothing queued.
  server_.Push(0, FakeWbServer::Build(CMD_STOC_WBDATA, 0, Bytes({Le(9, 2), {4, 1, 0, 0, 0}})));
  Message wrongSize = FakeWbServer::Build(CMD_STOC_WBDATA, 0, Bytes({Le(5, 2), {4, 1, 0, 0, 0}}));
  // One trailing byte makes the size disagree with the count of 5.
  wrongSize.push_back(0);
  server_.Push(0, wrongSize);
  // Command 0x1234 is logged in decimal as 4660; its log line shows the dispatcher has handled the
  // messages before it.
  server_.Push(0, FakeWbServer::Build(0x1234, 0, {}));
  ASSERT_TRUE(WaitUntil([&] { return log_.Contains("Receive is unknow cmd =4660"); }));
  EXPECT_TRUE(log_.Contains("refused malformed message cmd=0x8201"));
  // Polling for 20 ms finds no busy buffer, so none of the three was queued.
  EXPECT_TRUE(NextRecords(mgr_, 20).empty());

  // Without a frame, well-formed records are dropped; the unknown command after them again marks
  // that the dispatcher is past them.
  mgr_.SetFrame(nullptr);
  server_.Push(0, FakeWbServer::Build(CMD_STOC_WBDATA, 0, Bytes({Le(5, 2), {4, 1, 0, 0, 0}})));
  server_.Push(0, FakeWbServer::Build(0x1234, 0, {}));
  ASSERT_TRUE(WaitUntil([&] { return log_.Contains("Receive is unknow cmd =4660\r\n"); }));
  LetRun();
  EXPECT_TRUE(NextRecords(mgr_, 20).empty());
}

TEST_F(CmdMgrTest, LargeLibraryListArrivesOnceWhole) {
  LogIn();
  // 3,000,000 bytes exceed the assembler's 1 MiB initial buffer, so the position-0 chunk makes a
  // new buffer and logs its TotalSize.
  std::vector<uint8_t> list(3000000);
  for (size_t i = 0; i < list.size(); ++i) list[i] = uint8_t(i * 13 + i / 977);
  // Fifty chunks of 60,000 bytes; the last one ends exactly at the total.
  for (size_t pos = 0; pos < list.size(); pos += 60000) {
    const size_t n = std::min<size_t>(60000, list.size() - pos);
    std::vector<uint8_t> chunk(list.begin() + pos, list.begin() + pos + n);
    ASSERT_TRUE(server_.Push(0, FakeWbServer::Build(CMD_STOC_LIB_LIST, 0,
                                                    Bytes({Le(list.size(), 4), Le(pos, 4), Le(n, 2), chunk}))));
  }
  ASSERT_TRUE(files_.WaitForCalls(1));
  // LetRun leaves time for a duplicate delivery; exactly one list call must exist.
  LetRun();
  std::lock_guard<std::mutex> l(files_.mu_);
  ASSERT_EQ(files_.calls, std::vector<std::string>{"list 3000000"});
  EXPECT_TRUE(files_.lists[0] == list);
  EXPECT_TRUE(log_.Contains("CCmdMgr::InternalRefreshListResult() TotalSize=3000000"));
}

TEST_F(CmdMgrTest, UploadAndLibraryAnswersReachTheTransferManager) {
  LogIn();
  const WbGuid f = Seq(0x10), p = Seq(0x20), q = Seq(0x30);
  const std::vector<uint8_t> path = {'/', 'd', 'o', 'c'};
  server_.Push(0, FakeWbServer::Build(CMD_STOC_REQUPLOAD_RESULT, 0,
                                      Bytes({Le(0, 2), G(f), Le(4242, 4), Le(path.size(), 1), path})));
  server_.Push(0, FakeWbServer::Build(CMD_STOC_REQUPLOAD_RESULT, 7, Bytes({Le(0, 2), G(p)})));
  server_.Push(0, FakeWbServer::Build(CMD_STOC_LIB_RENAME, 0, Bytes({G(f), {2, 'n', 'm'}})));
  server_.Push(0, FakeWbServer::Build(CMD_STOC_LIB_RENAME, 1, {}));
  server_.Push(0, FakeWbServer::Build(CMD_STOC_LIB_DELETE, 0, G(q)));
  server_.Push(0, FakeWbServer::Build(CMD_STOC_LIB_MOVE, 0, Bytes({G(f), G(p), G(q)})));
  server_.Push(0, FakeWbServer::Build(CMD_STOC_LIB_MOVE, 2, {}));
  server_.Push(0, FakeWbServer::Build(CMD_STOC_LIB_NEWFOLDER, 0, Bytes({G(q), G(p), {1, 'x'}})));
  // A refused list arrives as null data and length 0, recorded as "list 0".
  server_.Push(0, FakeWbServer::Build(CMD_STOC_LIB_LIST, 4, {}));
  // Ten calls are expected in total, one per line below; the refused upload yields two of them.
  ASSERT_TRUE(files_.WaitForCalls(10));
  EXPECT_EQ(files_.Calls(), (std::vector<std::string>{
                                "granted 0 16 /doc 4242", "refused 7", "result 32 0", "rename 16 nm",
                                "rename null", "delete 48", "move 16 32 48", "move null", "folder 48 32 x",
                                "list 0"}));
}

TEST_F(CmdMgrTest, PageCountGoesToTheFrame) {
  LogIn();
  server_.Push(0, FakeWbServer::Build(CMD_FILE_PAGECOUNT, 0,
                                      Bytes({Le(0, 2), Le(77, 4), G(Seq(0x40)), Le(12, 2), Le(99, 4), {1}})));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> l(frame_.mu_);
    return !frame_.pageCounts.empty();
  }));
  std::lock_guard<std::mutex> l(frame_.mu_);
  EXPECT_EQ(frame_.pageCounts[0].file, Seq(0x40));
  EXPECT_EQ(frame_.pageCounts[0].count, 12);
  EXPECT_EQ(frame_.pageCounts[0].finished, 1);
}

TEST_F(CmdMgrTest, WritersSendTheirMessagesOverTheConnection) {
  EXPECT_EQ(mgr_.SendLibList(), 0) << "no connection yet";
  LogIn();
  const WbGuid f = Seq(0x10);
  // The first request is a shown import (shownImport 1), so it carries meeting 0; the second
  // carries 77, set by LogIn.
  EXPECT_EQ(mgr_.SendUploadRequest(0, &f, 0, 3, 1, 0, 640, 480, "shown"), 1);
  EXPECT_EQ(mgr_.SendUploadRequest(0, &f, 1, 3, 0, 0, 640, 480, "hidden"), 1);
  EXPECT_EQ(mgr_.SendUploadResult(&f, 3), 1);
  EXPECT_EQ(mgr_.SendPageCount(2, 77, &f, 99, 0), 1);
  // A 256-character name is refused by the writer, so nothing is sent and the result is 0.
  EXPECT_EQ(mgr_.SendLibRename(&f, std::string(256, 'n').c_str()), 0);
  EXPECT_EQ(mgr_.SendUploadResult(nullptr, 1), 0);
  std::vector<uint8_t> big(kWbMaxRecordBytes + 1, 1);
  EXPECT_EQ(mgr_.SendWBData(big.data(), int(big.size())), 0);
  // n 0 is below the 1-byte minimum of a record block.
  EXPECT_EQ(mgr_.SendWBData(big.data(), 0), 0);
  // Exactly kWbMaxRecordBytes is the largest block that is accepted.
  EXPECT_EQ(mgr_.SendWBData(big.data(), int(kWbMaxRecordBytes)), 1);
  ASSERT_TRUE(server_.WaitForCommand(CMD_CTOS_WBDATA, 1));
  const auto requests = server_.ReceivedOf(CMD_CTOS_REQUPLOAD);
  ASSERT_EQ(requests.size(), 2u);
  // Byte 12 of the upload request holds its meeting id.
  EXPECT_EQ(qv::LoadU32(requests[0].data() + 12), 0u) << "a shown import sends meeting 0";
  EXPECT_EQ(qv::LoadU32(requests[1].data() + 12), 77u);
  EXPECT_EQ(server_.ReceivedOf(CMD_CTOS_UPLOAD_RESULT)[0], BuildUploadResult(f, 3));
  EXPECT_EQ(server_.ReceivedOf(CMD_FILE_PAGECOUNT)[0], BuildPageCount(2, 77, f, 99, 0));
  EXPECT_EQ(server_.ReceivedOf(CMD_CTOS_WBDATA)[0].size(), 65528u);
}

TEST_F(CmdMgrTest, StopReleasesADispatcherWaitingForADataBuffer) {
  LogIn();
  // The frame does not drain: 10 buffers fill and the dispatcher waits for an eleventh.
  ASSERT_NO_FATAL_FAILURE(FillDataPool());
  const auto begin = Clock::now();
  // Stop must release the dispatcher that waits on the full pool; within 2 s of real time shows it
  // did not wait for the frame to drain.
  EXPECT_EQ(mgr_.Stop(), 1);
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2));
  EXPECT_TRUE(log_.Contains("CCmdMgr::ThreadProc() Thread of cmdMgr Exit"));
}

TEST_F(CmdMgrTest, ConnectWhileTheDispatcherWaitsForADataBufferRestartsAndLogsInAgain) {
  LogIn();
  ASSERT_NO_FATAL_FAILURE(FillDataPool());
  const auto begin = Clock::now();
  // Connect stops the old command thread first, which must also release the waiting dispatcher,
  // and then starts a new connection.
  ASSERT_EQ(mgr_.Connect("127.0.0.1", server_.Port()), 1);
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2));
  // Meeting 78 tells the second login apart from the first.
  mgr_.SetLoginInfo(78, 5, 0);
  ASSERT_TRUE(notify_.WaitFor(WB_NOTIFY_LOGIN_OK, 0, 2));
  ASSERT_EQ(server_.Logins().size(), 2u);
  EXPECT_EQ(server_.Logins()[1].meetingId, 78u);
  // The pool works again: a drained buffer is refilled by the new connection's records.
  const std::vector<uint8_t> first = NextRecords(mgr_);
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[1], 0);
  // A record marked 99 at byte 1 goes over the new connection.
  server_.Push(1, FakeWbServer::Build(CMD_STOC_WBDATA, 0, Bytes({Le(5, 2), {4, 99, 0, 0, 0}})));
  std::vector<uint8_t> last;
  // Drains the buffers, keeping the last non-empty one, until the 99 record appears, which shows
  // that the drained buffers were filled again.
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<uint8_t> r = NextRecords(mgr_, 1);
    if (!r.empty()) last = r;
    return !last.empty() && last[1] == 99;
  }));
}

// Sends from a user-interface thread until its sends stop making progress (the server does not
// read); the thread ends when a send fails.
class StalledSender {
 public:
  explicit StalledSender(std::function<int()> send) {
    thread_ = std::thread([this, send] {
      while (send() == 1) ++sent_;
      done_ = true;
    });
    // The constructor returns once sent_ has stayed the same for 200 ms, so the sending thread is
    // blocked in a send.
    for (int last = -1; last != sent_.load();) {
      last = sent_.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  // The destructor waits for the sender thread, so its send must fail first.
  ~StalledSender() { thread_.join(); }
  bool Done() const { return done_.load(); }
  int Sent() const { return sent_.load(); }

 private:
  std::thread thread_;
  std::atomic<int> sent_{0};
  std::atomic<bool> done_{false};
};

TEST_F(CmdMgrTest, StopConnectAndDestructionReturnWhileTheCommandThreadIsBlockedInASend) {
  // The server stops reading: a user-interface thread fills the connection until its send
  // blocks, then the login makes the command thread send behind it. Each way of ending the
  // command thread must disconnect first: joining first would wait for ever.
  enum Action { kStop, kConnect, kDestroy };
  for (Action action : {kStop, kConnect, kDestroy}) {
    SCOPED_TRACE(action == kStop ? "Stop" : action == kConnect ? "Connect" : "destruction");
    server_.Kit().StopReading();
    auto mgr = std::make_unique<CCmdMgr>();
    ASSERT_EQ(mgr->Connect("127.0.0.1", server_.Port()), 1);
    // SendLibList returns 1 only once the connection is up, so this waits for the connect.
    ASSERT_TRUE(WaitUntil([&] { return mgr->SendLibList() == 1; }));
    const WbGuid item = Seq(1);
    // 255 characters are still accepted (256 is refused), so each rename is large and the unread
    // connection fills sooner.
    const std::string name(255, 'n');
    CCmdMgr* raw = mgr.get();
    StalledSender ui([raw, item, name] { return raw->SendLibRename(&item, name.c_str()); });
    ASSERT_FALSE(ui.Done());
    mgr->SetLoginInfo(77, 5, 0);  // the command thread's login send waits behind the blocked one
    LetRun();
    const auto begin = Clock::now();
    switch (action) {
      case kStop: EXPECT_EQ(mgr->Stop(), 1); break;
      case kConnect: EXPECT_EQ(mgr->Connect("127.0.0.1", server_.Port()), 1); break;
      case kDestroy: mgr.reset(); break;
    }
    // Under 1 s of real time means each path broke the connection before waiting for the command
    // thread.
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(1));
    // The blocked user-interface send fails once the connection is cut, which ends the sender
    // thread.
    EXPECT_TRUE(WaitUntil([&] { return ui.Done(); }));
    // Ends the command thread that the Connect case started again.
    if (mgr) mgr->Stop();
    server_.Kit().ResumeReading();
  }
}

TEST_F(CmdMgrTest, SendToAServerThatStopsReadingFailsAfterTenSecondsAndTheConnectionIsLost) {
  LogIn();
  server_.Kit().StopReading();
  const std::vector<uint8_t> records(kWbMaxRecordBytes, 1);
  bool failed = false;
  {
    StalledSender ui([&] { return mgr_.SendWBData(records.data(), int(records.size())); });
    ASSERT_FALSE(ui.Done());
    uint32_t moved = 0;
    // The clock moves in 500 ms steps for up to 15,000 ms. The blocked send must hold until
    // kSendLimitMs (10,000 ms) have passed on the process clock, and then fail.
    for (; moved < CNetMgr::kSendLimitMs + 5000 && !ui.Done(); moved += 500) {
      if (moved < CNetMgr::kSendLimitMs) {
        EXPECT_FALSE(ui.Done()) << moved;
      }
      clock_.Advance(500);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    failed = WaitUntil([&] { return ui.Done(); }, 1000);
    // The failure may come only after the clock has passed the send limit.
    EXPECT_GE(moved, CNetMgr::kSendLimitMs);
    if (!failed) mgr_.Stop();  // releases the sender so the test can end
  }
  ASSERT_TRUE(failed);
  // The failed send broke the connection: the host hears of the loss, a reconnect starts.
  EXPECT_TRUE(notify_.WaitFor(WB_NOTIFY_DISCONNECTED, 0));
}

TEST_F(CmdMgrTest, TwoClientsExchangeWhiteboardRecordsThroughTheRelay) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended relay" : "plain relay");
    // Each pass starts the server afresh, so the wait below counts only this pass's two logins.
    ASSERT_TRUE(server_.Start());  // a fresh run: no logins yet
    // Selects whether the server relays records in the plain or the extended message form.
    server_.SetRelayExtended(extended);
    FrameStandIn otherFrame;
    CCmdMgr other;
    other.SetFrame(&otherFrame);
    ASSERT_EQ(mgr_.Connect("127.0.0.1", server_.Port()), 1);
    mgr_.SetLoginInfo(77, 5, 0);
    ASSERT_EQ(other.Connect("127.0.0.1", server_.Port()), 1);
    other.SetLoginInfo(77, 6, 0);
    ASSERT_TRUE(WaitUntil([&] { return server_.Logins().size() == 2; }));

    const std::vector<uint8_t> page = {6, 9, 0, 0, 0, 3, 0}, close = {3, 9, 0, 0, 0};
    EXPECT_EQ(mgr_.SendWBData(page.data(), int(page.size())), 1);
    // The block sent by one client arrives whole in the other's data pool.
    EXPECT_EQ(NextRecords(other), page);
    EXPECT_EQ(other.SendWBData(close.data(), int(close.size())), 1);
    EXPECT_EQ(NextRecords(mgr_), close);
    // Polling for 30 ms on the sender's pool finds nothing more: its own block is not sent back to
    // it.
    EXPECT_TRUE(NextRecords(mgr_, 30).empty()) << "the sender gets no copy";
    // Both managers stop, so the next pass can connect again; other is destroyed at the end of the
    // pass after its Stop.
    other.Stop();
    mgr_.Stop();
  }
}

}  // namespace
