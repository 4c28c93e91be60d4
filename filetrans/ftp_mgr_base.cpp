/*
 * Gives every transfer task its shared machinery: parameters and a file table set by GetFileInfo,
 * a control thread running ThreadProc and a data thread running ThreadProc2, both restarted by
 * Start and joined by StopTask, and one file-server socket. InternalConnect replaces the socket
 * and StopTask ends it, both under connLock, so a stop can interrupt a blocking connect or
 * transfer. Table and current-record access goes through tableLock, while GetStatus and
 * GetFileInfo take paramLock before tableLock. A process-wide atomic holds the converter's
 * page-path source for uploads.
 */
#include "filetrans/ftp_mgr_base.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "filetrans/file_messages.h"
#include "foundation/log.h"
#include "outside/tvtcpc/tvtcpc.h"
#include "platform/com/guid.h"
#include "platform/os/clock.h"

namespace qv::filetrans {
namespace {
// Atomic so the source can be set and read from different threads without a lock.
std::atomic<IConvertPathSource*> g_convertSource{nullptr};
}
void SetConvertPathSource(IConvertPathSource* source) { g_convertSource.store(source); }
IConvertPathSource* GetConvertPathSource() { return g_convertSource.load(); }
}  // namespace qv::filetrans

CFtpMgrBase::CFtpMgrBase(int id) : id_(id), buffer_(qv::filetrans::kFileMessageBuffer) {}

CFtpMgrBase::~CFtpMgrBase() { m_PageMgr.Clear(); }

bool CFtpMgrBase::GetFileInfo(uint32_t ConfiD, const uint8_t* szFileId, uint32_t dwFilepWd,
                              const char* const* lpszlocalfile, const char* szServerIp, uint16_t port, int filecount,
                              int cmpFlag) {
  std::lock_guard<qv::os::CriticalSection> l(paramLock_);
  // At most kServerIpMax characters of address are accepted. A null local-file array is allowed
  // and leaves every path empty.
  const bool ok = filecount > 0 && szFileId && szServerIp && port != 0 && std::strlen(szServerIp) <= kServerIpMax;
  if (!ok) {
    // The password never reaches the log; the file id is printed as GUID text.
    const std::string id = szFileId ? qv::com::GuidToString(GUID::FromBytes(szFileId)) : "(null)";
    LogPrint(
        "GetFileInfo() Failed Because Input Param is Error ConfiD=%d, szFileId=%s,\t\t\tdwFilepWd=%s, "
        "lpszlocalfile=%d, szServerIp=%s, port=%d, filecount=%d, cmpFlag=%d   time=%d\n",
        int(ConfiD), id.c_str(), "*", lpszlocalfile ? 1 : 0, szServerIp ? szServerIp : "(null)", int(port), filecount,
        cmpFlag, int(qv::os::GetTickCount()));
    return false;
  }
  // The table is filled outside tableLock and then moved in whole, so readers never see it
  // half-built.
  std::vector<FileEntry> table(static_cast<size_t>(filecount));
  if (lpszlocalfile)
    for (int i = 0; i < filecount; ++i)
      if (lpszlocalfile[i]) table[size_t(i)].szLocalFile = lpszlocalfile[i];
  {
    std::lock_guard<qv::os::CriticalSection> t(tableLock_);
    table_ = std::move(table);
    filecount_ = filecount;
  }
  confId_ = ConfiD;
  std::memcpy(fileId_, szFileId, 16);
  filePwd_ = dwFilepWd;
  serverIp_ = szServerIp;
  port_ = port;
  cmpFlag_ = cmpFlag;
  return true;
}

int CFtpMgrBase::Start() {
  // Setting every event first makes any threads left from an earlier run see the stop and wake
  // before they are joined. The events are cleared only after both joins, and then fresh threads
  // start.
  for (qv::os::Event* e : {&evStop_, &evWake_, &evRequest_, &evData_}) e->Set();
  CThreadBase::Stop();
  data_.Stop();
  for (qv::os::Event* e : {&evStop_, &evWake_, &evRequest_, &evData_}) e->Reset();
  // status_ is not reset here; only the end mark is cleared, so GetStatus does not report the
  // previous run's end.
  controlEnded_ = false;
  CThreadBase::Start();
  data_.Start();
  return 1;
}

void CFtpMgrBase::Disconnect() {
  std::lock_guard<qv::os::CriticalSection> l(connLock_);
  // This only disconnects; closing stays with StopTask or InternalConnect. connLock keeps the
  // handle from being replaced meanwhile.
  if (int h = handle_.load()) tvtcpc_disconnect(h);
}

void CFtpMgrBase::StopTask() {
  LogPrint("CFtpMgrBase::StopTask() 1 set stop events tick=%u\n", qv::os::GetTickCount());
  // The events are set before the disconnect so a thread woken by it sees the stop. The socket is
  // closed only after both threads are joined, so no thread can use a closed handle.
  for (qv::os::Event* e : {&evStop_, &evWake_, &evRequest_, &evData_}) e->Set();
  Disconnect();
  LogPrint("CFtpMgrBase::StopTask() 2 disconnected tick=%u\n", qv::os::GetTickCount());
  CThreadBase::Stop();
  LogPrint("CFtpMgrBase::StopTask() 3 control thread ended tick=%u\n", qv::os::GetTickCount());
  data_.Stop();
  std::lock_guard<qv::os::CriticalSection> l(connLock_);
  int h = handle_.exchange(0);
  if (h) tvtcpc_closesocket(&h);
  LogPrint("CFtpMgrBase::StopTask() 4 data thread ended tick=%u\n", qv::os::GetTickCount());
}

bool CFtpMgrBase::ConnectServer(int count) {
  // count is the total number of attempts; a count of 10 gives up to 10 connects with 9 pauses of
  // kRetryPauseMs. Each pause waits on evWake, which StopTask sets, so a stop ends it at once.
  for (int attempt = 1;; ++attempt) {
    if (InternalConnect()) return true;
    if (evStop_.IsSet()) {
      LogPrint("ConnectServer() get evStop and exit \n");
      return false;
    }
    if (attempt >= count) {
      LogPrint("CFtpMgrBase::ConnectServer() is Try count=%d Times and Failed\n", attempt);
      return false;
    }
    Wait(kRetryPauseMs);
    LogPrint("CFtpMgrBase::ConnectServer() connect is Faile and try connect again count=%d\n", attempt);
  }
}

bool CFtpMgrBase::InternalConnect() {
  int h = 0;
  {
    std::lock_guard<qv::os::CriticalSection> l(connLock_);
    // StopTask sets evStop before Disconnect takes connLock. So either this check sees the stop,
    // or the new handle is stored before Disconnect can look for it.
    if (evStop_.IsSet()) return false;
    int old = handle_.exchange(0);
    if (old) {
      tvtcpc_disconnect(old);
      tvtcpc_closesocket(&old);
    }
    LogPrint("CFtpMgrBase::InternalConnect() StartConnect %d\n", int(qv::os::GetTickCount()));
    h = tvtcpc_socket();
    if (!h) return false;
    tvtcpc_setsendtimeout(h, 10000);
    handle_ = h;  // visible to StopTask, whose disconnect ends the connect
  }
  // The connect runs outside the lock so that Disconnect can reach the handle and interrupt it.
  if (tvtcpc_connect(h, serverIp_.c_str(), port_)) {
    LogPrint("CFtpMgrBase::InternalConnect() Success %d\n", int(qv::os::GetTickCount()));
    return true;
  }
  std::lock_guard<qv::os::CriticalSection> l(connLock_);
  int mine = h;
  // The socket is closed only if handle_ still holds it, so a handle already taken elsewhere is
  // not closed twice. The copy is needed because compare_exchange_strong overwrites h on failure.
  if (handle_.compare_exchange_strong(h, 0)) tvtcpc_closesocket(&mine);
  return false;
}

bool CFtpMgrBase::IsStop() { return evStop_.Wait(0); }

void CFtpMgrBase::Wait(uint32_t ms) { evWake_.Wait(ms); }

// Sleeps in steps of at most 5 ms and watches only evStop, so evWake does not end it; for example,
// 12 ms sleeps 5, 5 and then 2.
bool CFtpMgrBase::PauseOnStop(uint32_t ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!evStop_.IsSet()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(5)));
  }
  return true;
}

void CFtpMgrBase::SetDone() {
  status_ = FILE_TRANS_DONE;
  controlEnded_ = true;
}

void CFtpMgrBase::SelectFile(int i) {
  std::lock_guard<qv::os::CriticalSection> l(tableLock_);
  curFileIndex_ = i;
  // For an index out of range the index is still stored but the current record is left as it was.
  if (i >= 0 && size_t(i) < table_.size()) current_ = table_[size_t(i)];
}

void CFtpMgrBase::StoreProgress() {
  std::lock_guard<qv::os::CriticalSection> l(tableLock_);
  const int i = curFileIndex_.load();
  if (i >= 0 && size_t(i) < table_.size()) {
    // Only pos and size go back to the table; the entry's other fields are untouched.
    table_[size_t(i)].pos = current_.pos;
    table_[size_t(i)].size = current_.size;
  }
}

FileEntry CFtpMgrBase::TableEntry(int i) {
  std::lock_guard<qv::os::CriticalSection> l(tableLock_);
  return i >= 0 && size_t(i) < table_.size() ? table_[size_t(i)] : FileEntry{};
}

FileEntry CFtpMgrBase::CurrentRecord() {
  std::lock_guard<qv::os::CriticalSection> l(tableLock_);
  return current_;
}

int CFtpMgrBase::FileCount() {
  std::lock_guard<qv::os::CriticalSection> l(tableLock_);
  return filecount_;
}

// Every output is filled before any return, with percent defaulting to 1.
uint32_t CFtpMgrBase::GetStatus(int* current, int* percent, int* finished) {
  *percent = 1;
  *current = 0;
  *finished = 0;
  std::lock_guard<qv::os::CriticalSection> p(paramLock_);
  // paramLock is taken before tableLock, the same order GetFileInfo uses.
  std::lock_guard<qv::os::CriticalSection> t(tableLock_);
  const uint32_t status = status_.load();
  // A failed first connection is reported before anything else.
  if (status == FILE_TRANS_CONNECT_FAILED) return status;
  const int i = curFileIndex_.load();
  const int done = nFinished_.load();
  if (table_.empty() || filecount_ == 0 || i < 0 || i >= filecount_ || size_t(i) >= table_.size())
    return controlEnded_.load() ? uint32_t(done) : uint32_t(FILE_TRANS_NO_FILE);
  const FileEntry& e = table_[size_t(i)];
  *percent = e.size == 0 ? 1 : int(double(e.pos) * 100.0 / double(e.size));
  *current = pageMode_ ? i : done;
  *finished = done;
  // DONE and NO_FILE become the finished count, a value below 0xF0000000; for example, 3 finished
  // files return 3.
  if (status == FILE_TRANS_DONE || status == FILE_TRANS_NO_FILE) return uint32_t(done);
  return status;
}
