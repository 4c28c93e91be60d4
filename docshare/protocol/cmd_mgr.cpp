/*
 * Runs one whiteboard server connection and a command thread that drives it. Connect starts a
 * CNetMgr and the thread. SetLoginInfo sets evLogin_, and the thread sends the login once
 * connected. Each pass the thread drains received buffers through Dispatch, treats an empty buffer
 * or a long silence as a lost connection, reconnects, and sends heartbeats. Whiteboard records are
 * queued in dataPool_ for an attached frame, and other answers go to frame_ and fileMgr_. net_ is
 * swapped under netLock_, and the login, data and upload sends take sendLock_.
 */
#include "docshare/protocol/cmd_mgr.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include "foundation/log.h"
#include "platform/os/clock.h"

using namespace qv::docshare;

namespace {

// Short pauses of the command thread run in real time; the long intervals (heartbeat,
// reconnect reports) read the replaceable clock.
void PauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls once per millisecond for up to ms tries and then checks one last time, so ms = 0 is a
// single check.
bool BecomesSetWithin(qv::os::Event& ev, int ms) {
  for (int i = 0; i < ms; ++i) {
    if (ev.IsSet()) return true;
    PauseMs(1);
  }
  return ev.IsSet();
}

}  // namespace

CCmdMgr::CCmdMgr() = default;

// The thread is stopped before the connection is dropped, so it cannot pick up a new net_ while
// shutting down.
CCmdMgr::~CCmdMgr() {
  StopThread();
  ReplaceNet(nullptr);
}

std::shared_ptr<CNetMgr> CCmdMgr::CurrentNet() {
  std::lock_guard<std::mutex> l(netLock_);
  return net_;
}

// The old connection is moved out under the lock but closed outside it, so CurrentNet callers do
// not wait on CloseConnect. Anyone still holding the old shared_ptr keeps the object alive until
// they release it.
void CCmdMgr::ReplaceNet(std::shared_ptr<CNetMgr> next) {
  std::shared_ptr<CNetMgr> old;
  {
    std::lock_guard<std::mutex> l(netLock_);
    old = std::move(net_);
  }
  if (old) old->CloseConnect();
  old.reset();
  std::lock_guard<std::mutex> l(netLock_);
  net_ = std::move(next);
}

bool CCmdMgr::Connected() {
  std::shared_ptr<CNetMgr> net = CurrentNet();
  // Connected only when IsStarted returns exactly 1.
  return net && net->IsStarted() == 1;
}

void CCmdMgr::StopThread() {
  // The pool's stop state releases a dispatcher waiting for a free data buffer; evStop ends
  // the loop. The connection is closed before the join: that wakes a command thread blocked
  // in a send to a server that stopped reading. The pool is usable again afterwards.
  dataPool_.SetStop();
  evStop_.Set();
  ReplaceNet(nullptr);
  CThreadBase::Stop();
  dataPool_.ResetStop();
}

int CCmdMgr::Connect(const char* host, uint32_t port) {
  // The port is cut to 16 bits, so 0 and 65536 are both refused, as is a null host. All failures
  // return 0.
  if (!host || uint16_t(port) == 0) return 0;
  evLogin_.Reset();
  evReconnect_.Reset();
  // Any running thread and its connection are ended before the new host and port are stored.
  StopThread();
  host_ = host;
  port_ = uint16_t(port);
  std::shared_ptr<CNetMgr> net(new (std::nothrow) CNetMgr(NetMgrConfig::Whiteboard()));
  ReplaceNet(nullptr);
  if (!net) {
    LogPrint("new CNetMgr() Failed\n");
    return 0;
  }
  // If Start fails, the new net is destroyed, net_ stays null, evStop_ stays set from StopThread,
  // and no thread runs.
  if (!net->Start(host_.c_str(), port_)) return 0;
  ReplaceNet(std::move(net));
  evReconnect_.Reset();
  evStop_.Reset();
  lastHeartbeatAnswer_ = qv::os::GetTickCount64();
  return CThreadBase::Start() ? 1 : 0;
}

// Resets the reconnect report counting and wakes the thread through evLogin_. Always returns 1,
// even before a connection exists.
int CCmdMgr::SetLoginInfo(uint32_t meetingId, uint32_t userId, uint32_t reserved) {
  meetingId_ = meetingId;
  userId_ = userId;
  reservedLogin_ = reserved;
  reconnectCount_ = 0;
  reconnectTick_ = qv::os::GetTickCount64();
  evLogin_.Set();
  return 1;
}

int CCmdMgr::Stop() {
  // Clearing relogin_ makes the next successful login report WB_NOTIFY_LOGIN_OK instead of
  // WB_NOTIFY_RELOGIN_OK.
  relogin_ = 0;
  evLogin_.Reset();
  evReconnect_.Reset();
  StopThread();
  // A later Connect must start from a stopped pool's reset state; the data pool stays stopped
  // until then so that nothing is queued for a frame after the logout.
  dataPool_.SetStop();
  ReplaceNet(nullptr);
  return 1;
}

// Drops the old connection before building the new one. On failure net_ stays null and Connected
// stays false.
int CCmdMgr::InternalReConnect() {
  ReplaceNet(nullptr);
  std::shared_ptr<CNetMgr> net(new (std::nothrow) CNetMgr(NetMgrConfig::Whiteboard()));
  if (!net) {
    LogPrint("new CNetMgr() Failed\n");
    return 0;
  }
  if (!net->Start(host_.c_str(), port_)) {
    LogPrint("CCmdMgr::InternalReConnect() Failed \n");
    return 0;
  }
  ReplaceNet(std::move(net));
  return 1;
}

void CCmdMgr::Notify(int code, int value) {
  // The sink pointer is read once, atomically; with no sink the notification is dropped.
  if (IDataCtrNotify* sink = notify_.load()) sink->OnNotify(code, value);
}

uint32_t CCmdMgr::ThreadProc() {
  bool heartbeatSent = false;
  uint64_t lastHeartbeat = 0;
  bool wasUp = false;
  uint64_t lastTraffic = 0;  // last message from the server, or the time the connection came up
  for (;;) {
    // Index 0 is evStop_, 1 is evReconnect_ and 2 is evLogin_. Any other value skips both event
    // branches and goes straight to draining and heartbeats.
    const uint32_t which = qv::os::WaitAny({&evStop_, &evReconnect_, &evLogin_}, 0);
    if (which == 0) {
      LogPrint("CCmdMgr::ThreadProc() Wait stop event and exit\n");
      LogPrint("CCmdMgr::ThreadProc() Thread of cmdMgr Exit\n");
      return 0;
    }
    const uint64_t now = qv::os::GetTickCount64();
    const uint32_t count = reconnectCount_.load();
    // Unsigned difference from the last report, in ms.
    const uint64_t sinceReport = now - reconnectTick_.load();
    if (which == 1) {
      if (Connected()) {
        reconnectCount_ = 0;
        // The login is resent and evReconnect_ reset. relogin_ = 1 makes the login answer report
        // WB_NOTIFY_RELOGIN_OK.
        SendLogin();
        evReconnect_.Reset();
        relogin_ = 1;
        LogPrint("Reconnect Success and send login packet again +++++++++++\n");
      } else if (sinceReport > std::min<uint64_t>(uint64_t(count) * kRetryStepMs, kRetryMaxMs)) {
        Notify(WB_NOTIFY_CONNECTING, 2);
        reconnectCount_ = count + 1;
        reconnectTick_ = now;
        LogPrint("CCmdMgr::ThreadProc() Start reconnect tick=%u, count=%u\n", uint32_t(now), count + 1);
      }
    } else if (which == 2) {
      if (Connected()) {
        // Resetting before sending means one login per SetLoginInfo once connected.
        evLogin_.Reset();
        SendLogin();
      } else if (sinceReport > std::min<uint64_t>(uint64_t(count + 1) * kRetryStepMs, kRetryMaxMs)) {
        Notify(WB_NOTIFY_CONNECTING, 1);
        reconnectCount_ = count + 1;
        reconnectTick_ = now;
        LogPrint("CCmdMgr::ThreadProc() First reconnect tick=%u count=%u\n", uint32_t(now), count + 1);
      }
    }

    const bool up = Connected();
    // Silence is measured from the moment the connection came up, not from an older message.
    if (up && !wasUp) lastTraffic = qv::os::GetTickCount64();
    wasUp = up;
    // Non-blocking drain. Each data buffer is dispatched and returned to the free list. A
    // zero-length buffer marks the disconnect; the local reference is dropped before
    // OnDisconnectMarker replaces the connection.
    for (std::shared_ptr<CNetMgr> net = CurrentNet(); net;) {
      CPoolBuffer* buffer = net->GetBusyBuffer(0);
      if (!buffer) break;
      if (buffer->GetDataLen() > 0) {
        lastTraffic = qv::os::GetTickCount64();
        Dispatch(buffer->GetData(), buffer->GetDataLen());
        net->PutFreeBuffer(buffer);
        continue;
      }
      net->PutFreeBuffer(buffer);
      net.reset();
      OnDisconnectMarker();
      wasUp = false;
      break;
    }
    // A server silent for three heartbeat periods (a half-open connection) is lost too.
    if (wasUp && Connected() && qv::os::GetTickCount64() - lastTraffic >= kSilentPeriods * kHeartbeatMs) {
      LogPrint("CCmdMgr::ThreadProc() no message from the server for %u ms: connection lost\n",
               uint32_t(qv::os::GetTickCount64() - lastTraffic));
      OnDisconnectMarker();
      wasUp = false;
    }

    const uint64_t tick = qv::os::GetTickCount64();
    // Sent on the first pass and then every kHeartbeatMs, whether or not a connection exists; Send
    // returns 0 without one.
    if (!heartbeatSent || tick - lastHeartbeat >= kHeartbeatMs) {
      SendHeartbeat();
      heartbeatSent = true;
      lastHeartbeat = tick;
    }
    PauseMs(2);
  }
}

void CCmdMgr::OnDisconnectMarker() {
  // A marker queued while the owner is closing is not a lost connection.
  if (BecomesSetWithin(evStop_, 50)) return;
  LogPrint("Thread of cmdMgr receive Disconnect of server\n");
  // The reconnect reports count from here; the state is set before the host hears of the loss.
  reconnectCount_ = 0;
  reconnectTick_ = qv::os::GetTickCount64();
  evLogin_.Reset();
  relogin_ = 0;
  Notify(WB_NOTIFY_DISCONNECTED, 0);
  // The reconnect happens on the command thread. evReconnect_ is set afterwards, so the next pass
  // either sends the login or starts the connecting reports.
  InternalReConnect();
  evReconnect_.Set();
}

void CCmdMgr::Dispatch(const uint8_t* msg, size_t size) {
  WbServerMessage m;
  // Wrong-size messages are dropped silently, while unknown and malformed ones are logged.
  switch (ReadServerMessage(msg, size, &m)) {
    case WbReadResult::Ok:
      break;
    case WbReadResult::WrongSize:
      return;
    case WbReadResult::Unknown:
      LogPrint("Receive is unknow cmd =%d\n", m.command);
      return;
    case WbReadResult::Malformed:
      LogPrint("CCmdMgr::Dispatch() refused malformed message cmd=0x%x size=%zu\n", m.command, size);
      return;
  }
  switch (m.command) {
    case CMD_STOC_LOGININ:
      if (m.status != 0) {
        // A refused login passes the server status as the notify value and skips the frame
        // message.
        Notify(WB_NOTIFY_LOGIN_REFUSED, m.status);
        return;
      }
      if (ICmdFrame* frame = frame_.load()) qv::win::PostMessage(frame->GetFrameHwnd(), WM_WB_LOGIN_OK, 0, 0);
      if (relogin_.load()) {
        LogPrint("RecConnect Login WbServer is CMD_STOC_LOGININ OK\n");
        Notify(WB_NOTIFY_RELOGIN_OK, 0);
      } else {
        Notify(WB_NOTIFY_LOGIN_OK, 0);
      }
      return;
    case CMD_HEARTBEAT:
      // Only the time is recorded. Silence detection uses lastTraffic, which any received message
      // refreshes.
      lastHeartbeatAnswer_ = qv::os::GetTickCount64();
      return;
    case CMD_STOC_WBDATA:
    case CMD_STOC_WBDATA_EX:
      QueueRecords(m.data, m.dataLen);
      return;
    case CMD_FILE_PAGECOUNT:
      if (ICmdFrame* frame = frame_.load()) frame->OnPageCount(m.guid[0], m.pageCount, m.finished);
      return;
    case CMD_STOC_REQUPLOAD_RESULT:
      OnUploadAnswer(m);
      return;
    default:
      OnLibraryAnswer(m);
  }
}

void CCmdMgr::QueueRecords(const uint8_t* records, size_t n) {
  // Records are kept only for an attached frame; the wait is the back-pressure that stalls
  // the receive side instead of dropping records. A stopped pool releases it.
  if (!frame_.load() || n == 0) return;
  // Blocks until a buffer is free. A null return, as when the pool is stopped, drops the records.
  CPoolBuffer* buffer = dataPool_.GetFreeBuffer(qv::os::kInfinite);
  if (!buffer) return;
  // If the copy fails, the buffer goes back to the free list so the pool does not shrink.
  if (!buffer->SetData(records, uint32_t(n))) {
    LogPrint("CCmdMgr::QueueRecords() no memory for %zu bytes\n", n);
    dataPool_.PutFreeBuffer(buffer);
    return;
  }
  dataPool_.PutBusyBuffer(buffer);
}

void CCmdMgr::OnUploadAnswer(const WbServerMessage& m) {
  ICmdFileTrsMgr* mgr = fileMgr_.load();
  if (!mgr) return;
  if (m.status != 0) {
    // A refusal reaches the manager twice: as the status and as a failed send result of 0.
    mgr->OnUploadRefused(m.status);
    mgr->OnFileSendResult(&m.guid[0], 0);
  } else {
    mgr->OnUploadGranted(m.status, &m.guid[0], m.text.c_str(), m.password);
  }
}

void CCmdMgr::OnLibraryAnswer(const WbServerMessage& m) {
  ICmdFileTrsMgr* mgr = fileMgr_.load();
  const bool ok = m.status == 0;
  switch (m.command) {
    case CMD_STOC_LIB_RENAME:
      // On failure these callbacks get nullptr for every guid and text.
      if (mgr) mgr->OnRenameResult(ok ? &m.guid[0] : nullptr, ok ? m.text.c_str() : nullptr);
      break;
    case CMD_STOC_LIB_DELETE:
      if (mgr) mgr->OnDeleteResult(ok ? &m.guid[0] : nullptr);
      break;
    case CMD_STOC_LIB_MOVE:
      if (mgr) mgr->OnMoveResult(ok ? &m.guid[0] : nullptr, ok ? &m.guid[1] : nullptr, ok ? &m.guid[2] : nullptr);
      break;
    case CMD_STOC_LIB_NEWFOLDER:
      if (mgr) mgr->OnNewFolderResult(ok ? &m.guid[0] : nullptr, ok ? &m.guid[1] : nullptr, ok ? m.text.c_str() : nullptr);
      break;
    case CMD_STOC_LIB_LIST:
      if (!ok) {
        if (mgr) mgr->OnHandleHandleFileData(nullptr, 0);
      } else if (libList_.Add(m.total, m.position, m.data, m.dataLen) && (mgr = fileMgr_.load())) {
        mgr->OnHandleHandleFileData(libList_.Data(), int(libList_.Received()));
      }
      break;
  }
}

int CCmdMgr::Send(const WbMessage& msg) {
  // An empty message is how a builder signals refusal, so nothing is sent.
  if (msg.empty()) {
    LogPrint("CCmdMgr::Send() message refused by its writer (text longer than 255 bytes)\n");
    return 0;
  }
  std::shared_ptr<CNetMgr> net = CurrentNet();
  // Returns SendData's result, or 0 when there is no connection.
  return net ? net->SendData(msg.data(), int(msg.size())) : 0;
}

int CCmdMgr::SendLogin() {
  std::lock_guard<std::mutex> l(sendLock_);
  return Send(BuildLogin(meetingId_.load(), userId_.load(), reservedLogin_.load()));
}

int CCmdMgr::SendHeartbeat() { return Send(BuildHeartbeat()); }

int CCmdMgr::SendWBData(const void* records, int n) {
  if (!records || n <= 0) return 0;
  // Payloads above kWbMaxRecordBytes are refused before building a message.
  if (size_t(n) > kWbMaxRecordBytes) {
    LogPrint("CCmdMgr::SendWBData() refused datalen=%d above %zu\n", n, kWbMaxRecordBytes);
    return 0;
  }
  std::lock_guard<std::mutex> l(sendLock_);
  return Send(BuildWbData(records, size_t(n)));
}

int CCmdMgr::SendUploadRequest(uint16_t reserved, const WbGuid* file, uint8_t libraryImport,
                               uint16_t pageCount, uint8_t shownImport, uint8_t reservedByte,
                               uint16_t width, uint16_t height, const char* name) {
  if (!file || !name) return 0;
  WbUploadRequest r;
  r.reserved = reserved;
  // A nonzero shownImport sends meeting id 0 instead of the current meeting.
  r.meetingId = shownImport ? 0 : meetingId_.load();
  r.file = *file;
  r.libraryImport = libraryImport;
  r.reservedByte = reservedByte;
  r.width = width;
  r.height = height;
  r.pageCount = pageCount;
  r.shownImport = shownImport;
  r.name = name;
  std::lock_guard<std::mutex> l(sendLock_);
  return Send(BuildUploadRequest(r));
}

int CCmdMgr::SendUploadResult(const WbGuid* file, int success) {
  if (!file) return 0;
  std::lock_guard<std::mutex> l(sendLock_);
  // success is narrowed to 16 bits for the message.
  return Send(BuildUploadResult(*file, uint16_t(success)));
}

int CCmdMgr::SendPageCount(uint16_t pageCount, uint32_t meetingId, const WbGuid* file,
                           uint32_t password, uint8_t finished) {
  if (!file) return 0;
  std::lock_guard<std::mutex> l(sendLock_);
  return Send(BuildPageCount(pageCount, meetingId, *file, password, finished));
}

int CCmdMgr::SendLibRename(const WbGuid* item, const char* name) {
  // A null guid or name returns 0 without sending.
  return item && name ? Send(BuildLibRename(*item, name)) : 0;
}

int CCmdMgr::SendLibDelete(const WbGuid* item) { return item ? Send(BuildLibDelete(*item)) : 0; }

int CCmdMgr::SendLibMove(const WbGuid* a, const WbGuid* b, const WbGuid* c) {
  return a && b && c ? Send(BuildLibMove(*a, *b, *c)) : 0;
}

int CCmdMgr::SendLibNewFolder(const WbGuid* parent, const char* name) {
  return parent && name ? Send(BuildLibNewFolder(*parent, name)) : 0;
}

int CCmdMgr::SendLibList() { return Send(BuildLibList()); }
