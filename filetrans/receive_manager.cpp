/*
 * Runs a download task on two threads: ThreadProc drives the control protocol through events, and
 * ThreadProc2 receives data messages into the open local file. Each file goes through four steps:
 * select; request (open, seek to the resume position, send, await the answer); data, which
 * StartData starts; and FinishFile, which sends the EOF message and unpacks. Sequential mode walks
 * the indexes upward, while page mode pops them from m_PageMgr. Positions and sizes are kept both
 * in current_ and in table_ and are updated together under tableLock_. Network failures go through
 * evReconnect_, and the file resumes at the recorded position.
 */
#include "filetrans/receive_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "filetrans/file_messages.h"
#include "foundation/log.h"
#include "outside/tvtcpc/tvtcpc.h"
#include "platform/os/clock.h"
#include "platform/window/window.h"

using namespace qv::filetrans;

namespace {
// Positions in the WaitAny lists of ThreadProc; this order must match the event order there, and
// kNextPage is used only in page mode.
enum Which : uint32_t { kStop, kFileDone, kRequest, kReconnect, kNextPage };
}

CReceiveManager::CReceiveManager(int id) : CFtpMgrBase(id) {}

CReceiveManager::~CReceiveManager() { CloseLocalFile(); }

int CReceiveManager::RecFile(uint32_t ConfiD, const uint8_t* szFileId, uint32_t dwFilepWd,
                             const char* const* lpszlocalfile, const char* szServerIp, uint16_t port, int filecount,
                             int cmpFlag, uint16_t wExtra) {
  wExtra_ = wExtra;
  // A refused parameter set returns 0 before Start is called.
  if (!GetFileInfo(ConfiD, szFileId, dwFilepWd, lpszlocalfile, szServerIp, port, filecount, cmpFlag)) return 0;
  const int result = Start();
  // Sequential mode is started here at file 0; page mode leaves the selection to kNextPage.
  if (!pageMode_) {
    Select(0);
    evRequest_.Set();
  }
  LogPrint("CReceiveManager::RecFile() start rece task result=%d\n", result);
  // The id is returned whatever Start reported; result is only logged.
  return id_;
}

int CReceiveManager::RecFileByPage(uint32_t ConfiD, const uint8_t* szFileId, uint32_t dwFilepWd,
                                   const char* const* lpszlocalfile, const char* szServerIp, uint16_t port,
                                   int filecount, int cmpFlag, int pageMode, qv::win::HWND hNotifyWnd) {
  // These are set before RecFile so that its sequential start is skipped; the page bound equals
  // the file count.
  pageMode_ = pageMode;
  m_PageMgr.SetBound(filecount);
  notifyWnd_ = hNotifyWnd;
  return RecFile(ConfiD, szFileId, dwFilepWd, lpszlocalfile, szServerIp, port, filecount, cmpFlag, 0);
}

bool CReceiveManager::CheckPushPage(int i) {
  {
    std::lock_guard<qv::os::CriticalSection> l(tableLock_);
    if (i < 0 || i >= filecount_ || size_t(i) >= table_.size() || !pageMode_) return false;
    // The current index is refused because it is already being fetched; the page list takes its
    // own lock for the push.
    if (table_[size_t(i)].bFinished || i == curFileIndex_.load()) return false;
  }
  return m_PageMgr.PushPage(i);
}

void CReceiveManager::ReplaceFileList(const char* const* paths, int count, int flag) {
  if (count <= 0) return;
  std::lock_guard<qv::os::CriticalSection> l(tableLock_);
  filecount_ = count;
  m_PageMgr.SetBound(count);
  // Every entry starts fresh (position 0, not finished); m_FinishedSet is left as it is, so
  // kNextPage still skips the indexes marked there.
  table_.assign(size_t(count), FileEntry{});
  if (paths)
    for (int i = 0; i < count; ++i)
      if (paths[i]) table_[size_t(i)].szLocalFile = paths[i];
  listFlag_ = flag;
}

void CReceiveManager::Select(int i) {
  // Clearing tempName_ makes RequestFile pick a new received name for the new selection.
  tempName_.clear();
  SelectFile(i);
}

bool CReceiveManager::LastFile(int i) { return i >= FileCount() - 1; }

void CReceiveManager::Post(uintptr_t wParam, intptr_t lParam) {
  // wParam 1 reports that file lParam is finished; wParam 2 reports that the whole task is done,
  // with lParam holding the id.
  if (notifyWnd_) qv::win::PostMessage(notifyWnd_, WM_FILE_TRANS_NOTIFY, wParam, lParam);
}

uint32_t CReceiveManager::ThreadProc() {
  if (!ConnectServer(kFirstConnectCount)) {
    LogPrint("CReceiveManager::ThreadProcEx() connect failed\n");
    status_ = FILE_TRANS_CONNECT_FAILED;
    controlEnded_ = true;
    return 0;
  }
  for (;;) {
    uint32_t which;
    if (pageMode_) {
      which = qv::os::WaitAny({&evStop_, &evFileDone_, &evRequest_, &evReconnect_, &evNextPage_}, qv::os::kInfinite);
      if (!DealRecFileByIndex(which)) break;
    } else {
      which = qv::os::WaitAny({&evStop_, &evFileDone_, &evRequest_, &evReconnect_}, qv::os::kInfinite);
      if (!DealSequential(which)) break;
    }
  }
  LogPrint("CReceiveManager::ThreadProcEx() Receive File Thread Exit \n");
  // On exit the thread stops writing, drops the connection, and then marks the task done.
  CloseLocalFile();
  Disconnect();
  SetDone();
  return 0;
}

void CReceiveManager::StartData() {
  const FileEntry rec = CurrentRecord();
  // For example, a 4000-byte file resumed at pos 4000 goes straight to FinishFile without any data
  // message.
  if (rec.pos == rec.size) {
    evFileDone_.Set();  // nothing left to receive (an empty file, or every byte already here)
  } else {
    evData_.Set();
  }
}

bool CReceiveManager::DealRecFileByIndex(uint32_t which) {
  switch (which) {
    case kStop:
      LogPrint("CReceiveManager::ThreadProc() receive stop msg and break\n");
      return false;
    case kFileDone: {
      evFileDone_.Reset();
      status_ = FILE_TRANS_RUNNING;
      const int i = curFileIndex_.load();
      const int r = FinishFile(i);
      // 0 and -1 mean the file was unpacked. 1 and -2 mean it was restarted from byte 0, and in
      // this mode it is requested again without a reconnect first.
      if (r == 0 || r == -1) {
        Post(1, i);
        evNextPage_.Set();
      } else {
        evRequest_.Set();
      }
      return true;
    }
    case kRequest: {
      evRequest_.Reset();
      if (evStop_.IsSet()) return false;
      // A selection that is already complete moves straight on to the next page.
      if (CurrentRecord().bFinished) {
        evNextPage_.Set();
        return true;
      }
      const int r = RequestFile(curFileIndex_.load());
      // -1 is a failed send or no answer in time, and -2 a refused answer; both reconnect and then
      // retry this file. 0 means the file could not be opened or ran out of requests, so it is
      // skipped.
      if (r < 0) {
        evReconnect_.Set();
      } else if (r == 0) {
        evNextPage_.Set();
      } else {
        StartData();
      }
      return true;
    }
    case kReconnect:
      evReconnect_.Reset();
      // A failed reconnect sets no event, so the thread then waits for whichever event is set
      // next, such as stop.
      if (ConnectServer(kReconnectCount)) evRequest_.Set();
      return true;
    case kNextPage: {
      const int i = m_PageMgr.PopPage();
      if (i < 0) {
        // Both early returns leave evNextPage_ untouched; only a real selection resets it.
        PauseOnStop(50);
        return true;
      }
      bool found;
      {
        std::lock_guard<qv::os::CriticalSection> l(tableLock_);
        // m_FinishedSet is read under tableLock_, the lock FinishFile holds when it writes to it.
        found = m_FinishedSet.count(i) != 0;
      }
      if (found) {
        LogPrint("CReceiveManager::DealRecFileByIndex m_PageMgr.PopPage() HaveFound:%d\n", i);
        return true;
      }
      LogPrint("CReceiveManager::DealRecFileByIndex m_PageMgr.PopPage():%d", i);
      evNextPage_.Reset();
      Select(i);
      evRequest_.Set();
      return true;
    }
    default:
      return true;
  }
}

bool CReceiveManager::DealSequential(uint32_t which) {
  switch (which) {
    case kStop:
      LogPrint("CReceiveManager::ThreadProc() receive stop msg and break\n");
      return false;
    case kFileDone: {
      evFileDone_.Reset();
      status_ = FILE_TRANS_RUNNING;
      const int i = curFileIndex_.load();
      const int r = FinishFile(i);
      // Once a file is unpacked, the last file ends the task with wParam 2; otherwise the next
      // index is selected before the event is chosen below.
      if (r == 0 || r == -1) {
        Post(1, i);
        if (LastFile(i)) {
          Post(2, id_);
          return false;
        }
        Select(i + 1);
      }
      // r < 0 covers -1 (the next file, after a reconnect) and -2 (the same file again, after a
      // reconnect); 0 and 1 request directly.
      if (r < 0) {
        evReconnect_.Set();
      } else {
        evRequest_.Set();
      }
      return true;
    }
    case kRequest:
      evRequest_.Reset();
      // Skipped files (RequestFile returning 0) advance inside this loop, which is left only by
      // return; a skipped last file ends the task without the wParam 2 notice.
      for (;;) {
        if (evStop_.IsSet()) return false;
        const int i = curFileIndex_.load();
        const int r = RequestFile(i);
        if (r < 0) {
          evReconnect_.Set();
          return true;
        }
        if (r > 0) {
          StartData();
          return true;
        }
        if (LastFile(i)) {
          LogPrint("Send Req has finish CurFileIndex=%d \n", i);
          return false;
        }
        Select(i + 1);
      }
    case kReconnect:
      evReconnect_.Reset();
      if (ConnectServer(kReconnectCount)) evRequest_.Set();
      return true;
    default:
      return true;
  }
}

void CReceiveManager::CloseLocalFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void CReceiveManager::DeleteLocalFile() {
  CloseLocalFile();
  if (!localName_.empty()) ::unlink(localName_.c_str());
}

int CReceiveManager::RequestFile(int i) {
  CloseLocalFile();
  const FileEntry rec = CurrentRecord();
  // A compressed transfer is received into a side file that FinishFile unpacks onto the local
  // path; for example, "p3.jpg" with tick 123456 is received into "p3.jpg123456.zip".
  if (cmpFlag_) {
    // One received name per selection, so a resumed download appends to the same file.
    if (tempName_.empty()) {
      char tail[16];
      std::snprintf(tail, sizeof tail, "%u.zip", qv::os::GetTickCount());
      tempName_ = rec.szLocalFile + tail;
    }
    localName_ = tempName_;
  } else {
    localName_ = rec.szLocalFile;
  }
  // Without O_TRUNC the bytes already received stay, and the seek below resumes after them.
  if (!localName_.empty()) fd_ = ::open(localName_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ >= 0 && ::lseek(fd_, off_t(rec.pos), SEEK_SET) < 0) CloseLocalFile();
  LogPrint("Receive File and Seek fileindex=%d, filepos=%d \n", i, int(rec.pos));
  // Every attempt counts toward kMaxRequests; once the count reaches it, the file is given up.
  if (fd_ >= 0 && rec.sendCount < kMaxRequests) {
    if (InternalSendRecRequest(i) <= 0) return -1;
    return AwaitRequestResult(i);
  }
  LogPrint("Receive File Create Failed =%s Curindex=%d,sendCount=%d\n", localName_.c_str(), i, int(rec.sendCount));
  DeleteLocalFile();
  if (pageMode_) {
    std::lock_guard<qv::os::CriticalSection> l(tableLock_);
    if (current_.sendCount > 4) current_.sendCount = 0;
  }
  // A return of 0 makes both orders skip this file.
  return 0;
}

int CReceiveManager::InternalSendRecRequest(int i) {
  const int h = handle_.load();
  if (!h) return -1;
  FileRequest q;
  q.command = wExtra_ ? CMD_FILE_CTOS_REQRECV_EX : CMD_FILE_CTOS_REQRECV;
  q.confId = confId_;
  std::memcpy(q.fileId, fileId_, 16);
  // Indexes are 1-based on the wire.
  q.index1 = uint16_t(i + 1);
  q.password = filePwd_;
  q.extra = wExtra_;
  uint8_t count;
  {
    std::lock_guard<qv::os::CriticalSection> l(tableLock_);
    q.position = current_.pos;
    // The counter grows before the send, so failed sends are counted too.
    count = ++current_.sendCount;
  }
  const std::vector<uint8_t> msg = BuildFileRequest(q);
  const int r = tvtcpc_send(h, msg.data(), int(msg.size()));
  if (r > 0) return r;
  LogPrint("InternalSendRecRequest() send failed error=%d, sendcount=%d\n", r, int(count));
  return -1;
}

int CReceiveManager::AwaitRequestResult(int i) {
  const int h = handle_.load();
  if (!h) return -1;
  const int n = tvtcpc_receivetimeout(h, buffer_.data(), int(buffer_.size()), 10);
  if (n <= 0) {
    LogPrint("time out Receive File Req is failed Fileindex=%d recError=%d\n", i, n);
    return -1;
  }
  RecvResult a;
  const bool parsed = ParseRecvResult(buffer_.data(), size_t(n), &a);
  const uint16_t expected = wExtra_ ? CMD_FILE_STOC_REQRECV_EX_RESULT : CMD_FILE_STOC_REQRECV_RESULT;
  // An answer is accepted only with result 0, the expected plain or extended command, the expected
  // version and this 1-based index.
  if (!parsed || !AcceptsRequest(a, expected, uint16_t(i + 1))) {
    DeleteLocalFile();
    {
      // The partial file is gone, so the next request starts again from byte 0.
      std::lock_guard<qv::os::CriticalSection> l(tableLock_);
      current_.pos = 0;
      if (i >= 0 && size_t(i) < table_.size()) table_[size_t(i)].pos = 0;
    }
    LogPrint(
        "Receive File receive reqResult is Error info netindex=%d, index=%d, wVersion=%0x, wcmd=%0x, result=%d, "
        "size=%d\n",
        int(a.index1), i + 1, unsigned(a.version), unsigned(a.command), int(a.result), int(a.size));
    PauseOnStop(100);
    // -2 makes both callers reconnect and then retry from byte 0.
    return -2;
  }
  std::lock_guard<qv::os::CriticalSection> l(tableLock_);
  current_.size = a.size;
  if (i >= 0 && size_t(i) < table_.size()) table_[size_t(i)].size = a.size;
  // For example, 5000 bytes on disk against a server size of 4000 truncate the file and restart it
  // at 0.
  if (current_.pos > current_.size) {
    // More on disk than the server now holds: start the file again.
    current_.pos = 0;
    if (i >= 0 && size_t(i) < table_.size()) table_[size_t(i)].pos = 0;
    if (fd_ >= 0 && (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0)) return -2;
  }
  return 1;
}

uint32_t CReceiveManager::ThreadProc2() {
  for (;;) {
    const uint32_t which = qv::os::WaitAny({&evStop_, &evData_}, qv::os::kInfinite);
    if (which == 0) {
      LogPrint("CReceiveManager::ThreadProc2() receive stop msg and break\n");
      LogPrint("CReceiveManager::ThreadProc2() exit success \n");
      return 0;
    }
    evData_.Reset();
    InternalRecFileData(curFileIndex_.load());
  }
}

void CReceiveManager::InternalRecFileData(int i) {
  const int h = handle_.load();
  while (!IsStop()) {
    const int n = tvtcpc_receiveex(h, buffer_.data(), int(buffer_.size()), 0, int(kDataSilenceMs));
    uint32_t pos;
    {
      std::lock_guard<qv::os::CriticalSection> l(tableLock_);
      pos = current_.pos;
    }
    // A timeout, a failure or a message too short to carry data all drop the connection; the
    // control thread then reconnects and requests again from the recorded position.
    if (n <= 4) {
      LogPrint("CReceiveManager::InternalRecFileData() receive File Failed index=%d  receivepos=%d Result=%d\n", i,
               int(pos), n);
      Disconnect();
      evReconnect_.Set();
      return;
    }
    const uint8_t* payload = nullptr;
    uint16_t count = 0;
    uint32_t size;
    {
      std::lock_guard<qv::os::CriticalSection> l(tableLock_);
      size = current_.size;
    }
    // The 64-bit sum keeps a position near 2^32 from wrapping past the size check.
    if (!ParseFileData(buffer_.data(), size_t(n), &payload, &count) || uint64_t(pos) + count > size) {
      // Not a data message, a length that does not match, or more than the file holds.
      LogPrint(
          "CReceiveManager::InternalRecFileData Receive Error Data packet index=%d, cmd=%d, datalen=%d and "
          "RecLen=%d\n",
          i, int(MessageCommand(buffer_.data(), size_t(n))), n >= 4 ? int(buffer_[2] | buffer_[3] << 8) : 0, n);
      Disconnect();
      evReconnect_.Set();
      return;
    }
    size_t written = 0;
    // A short write continues from where it stopped and EINTR retries; a zero or failed write
    // leads to a reconnect.
    while (written < count) {
      const ssize_t w = ::write(fd_, payload + written, count - written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      written += size_t(w);
    }
    if (written < count) {
      LogPrint("CReceiveManager::InternalRecFileData Write File Data Size if Error index=%d, size=%d, receivepos=%d\n",
               i, int(count), int(pos));
      Disconnect();
      evReconnect_.Set();
      return;
    }
    bool complete;
    {
      std::lock_guard<qv::os::CriticalSection> l(tableLock_);
      current_.pos += count;
      // table_ keeps this index's position as well as current_.
      if (i >= 0 && size_t(i) < table_.size()) table_[size_t(i)].pos = current_.pos;
      complete = current_.pos == current_.size;
      pos = current_.pos;
    }
    if (complete) {
      LogPrint("CReceiveManager::InternalRecFileData Receive File Finish nIndex=%d, TotalSize=%d\n", i, int(pos));
      evFileDone_.Set();
      return;
    }
  }
  LogPrint("CReceiveManager::InternalRecFileData() Get Exit Msg and break\n");
}

int CReceiveManager::InternalSendEofMsg(int i) {
  const int h = handle_.load();
  if (!h) return -1;
  // The EOF message carries the 1-based index and the number of bytes received.
  const std::vector<uint8_t> msg = BuildFileEof(uint16_t(i + 1), CurrentRecord().pos);
  const int r = tvtcpc_send(h, msg.data(), int(msg.size()));
  if (r < 0) LogPrint("InternalSendEofMsg() Send Eof failed error =%d\n", r);
  return r;
}

int CReceiveManager::FinishFile(int i) {
  CloseLocalFile();
  // The EOF message is sent whether or not the unpacking then succeeds.
  const int e = InternalSendEofMsg(i);
  const bool u = UnCompressFile(localName_, CurrentRecord().szLocalFile);
  if (u) {
    std::lock_guard<qv::os::CriticalSection> l(tableLock_);
    if (i >= 0 && size_t(i) < table_.size()) table_[size_t(i)].bFinished = 1;
    current_.bFinished = 1;
    m_FinishedSet.insert(i);
    ++nFinished_;
  }
  auto restart = [&] {
    // A failed unpacking: the file is fetched again from byte 0 under a new received name.
    std::lock_guard<qv::os::CriticalSection> l(tableLock_);
    current_.pos = 0;
    if (i >= 0 && size_t(i) < table_.size()) table_[size_t(i)].pos = 0;
    ::unlink(localName_.c_str());
    tempName_.clear();
  };
  // Return codes: 0 all went well, 1 EOF sent but unpacking failed, -1 EOF failed but the file was
  // unpacked, -2 both failed. A failed unpacking restarts the file.
  if (e > 0 && u) {
    LogPrint("Deal Success  fileindex=%d, and do next\n", i);
    return 0;
  }
  if (e > 0) {
    LogPrint("send success and uncompress failed index=%d\n", i);
    restart();
    return 1;
  }
  if (u) {
    LogPrint("send failed and uncompress Success index=%d\n", i);
    return -1;
  }
  LogPrint("send failed and uncompress failed index=%d\n", i);
  restart();
  return -2;
}
