/*
 * Runs one tvtcpc connection for its owner. Start saves the address and starts the receive thread,
 * which connects through ConnectServer and OpenConnect. The thread then loops: it takes a free
 * pool buffer, receives one message into it and puts it on the busy list. SendData may run on any
 * thread; senders hold handleGate_ shared, and whoever frees the handle holds it exclusively.
 * CloseConnect sets evStop_ and disconnects before it waits for the thread.
 */
#include "docshare/protocol/net_mgr.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "foundation/log.h"
#include "outside/tvtcpc/tvtcpc.h"

// Whiteboard uses 8 buffers of 65,536 bytes, no first message and an unlimited wait for a free
// buffer. It treats a receive result below 4 as a broken connection and logs no error codes.
// MediaServer waits only 500 ms and treats only results below 1 as broken.
NetMgrConfig NetMgrConfig::Whiteboard() { return {8, 65536, {}, qv::os::kInfinite, 4, false}; }

NetMgrConfig NetMgrConfig::MediaServer() { return {30, 131072, {0x30, 0x02}, 500, 1, true}; }

CNetMgr::CNetMgr(const NetMgrConfig& config)
    : CBufferPool(config.bufferCount, config.bufferSize), config_(config) {}

CNetMgr::~CNetMgr() { CloseConnect(); }

int CNetMgr::Start(const char* host, uint32_t port) {
  // The port is cut to 16 bits before the zero test, so 0x10000 is refused just like 0.
  if (!host || uint16_t(port) == 0 || strnlen(host, kMaxHost + 1) > kMaxHost) return 0;
  {
    std::lock_guard<std::mutex> l(addressLock_);
    host_ = host;
    port_ = uint16_t(port);
  }
  // The stop state and events left by an earlier CloseConnect are cleared before the thread
  // starts, so its connect loop does not end at once.
  ResetStop();
  evStop_.Reset();
  evWake_.Reset();
  m_bStart = 0;
  return CThreadBase::Start() ? 1 : 0;
}

int CNetMgr::SendData(const void* data, int size) {
  // The lock is shared, so senders can run together, while freeing the handle waits until every
  // one of them has returned.
  std::shared_lock<std::shared_mutex> gate(handleGate_);
  const int handle = handle_.load();
  if (handle == 0 || m_bStart.load() != 1) {
    LogPrint("CNetMgr::SendData() Failed socket=%d, bStart=%d, datalen=%d\n", handle, m_bStart.load(), size);
    return 0;
  }
  int error = 0;
  const int sent = tvtcpc_sendex(handle, data, size, &error);
  if (sent > 0) return 1;
  if (config_.logErrorCodes)
    LogPrint("CNetMgr::SendData()  Failed  size=%d result=%d error=%d\n", size, sent, error);
  else
    LogPrint("CNetMgr::SendData()  Failed  size=%d result=%d \n", size, sent);
  return 0;
}

int CNetMgr::CloseConnect() {
  // Setting the events and disconnecting come before the wait for the thread. This wakes a retry
  // wait, a blocked receive or a blocked send. Only after that can the exclusive gate below be
  // taken, since taking it waits for the senders.
  evStop_.Set();
  evWake_.Set();
  tvtcpc_disconnect(handle_.load());
  SetStop();
  CThreadBase::Stop();
  {
    std::unique_lock<std::shared_mutex> gate(handleGate_);
    int handle = handle_.exchange(0);
    if (handle) tvtcpc_closesocket(&handle);
  }
  m_bStart = 0;
  LogPrint("CNetMgr::CloseConnect() Ok\n");
  return 1;
}

int CNetMgr::OpenConnect() {
  {
    std::unique_lock<std::shared_mutex> gate(handleGate_);
    int old = handle_.exchange(0);
    if (old) {
      tvtcpc_disconnect(old);
      tvtcpc_closesocket(&old);
    }
  }
  std::string host;
  uint16_t port;
  {
    std::lock_guard<std::mutex> l(addressLock_);
    host = host_;
    port = port_;
  }
  int handle = tvtcpc_socket();
  if (handle == 0) return 0;
  // A server that stops reading fails a send after this long; the transport then breaks the
  // connection and the receive thread reports it like any other loss.
  tvtcpc_setsendtimeout(handle, kSendLimitMs);
  // The handle is published before connecting, so any CloseConnect from this point finds it and
  // disconnects it.
  handle_ = handle;
  // A close that began before the handle was published has already passed its disconnect.
  if (evStop_.IsSet() || !tvtcpc_connect(handle, host.c_str(), port)) {
    std::unique_lock<std::shared_mutex> gate(handleGate_);
    handle = handle_.exchange(0);
    if (handle) tvtcpc_closesocket(&handle);
    return 0;
  }
  if (!config_.firstMessage.empty())
    tvtcpc_send(handle, config_.firstMessage.data(), int(config_.firstMessage.size()));
  // m_bStart is set only after the first message has gone, so until then SendData refuses every
  // other message.
  m_bStart = 1;
  LogPrint("CNetMgr::OpenConnect(%s, %d) Success\n", host.c_str(), port);
  return 1;
}

int CNetMgr::ConnectServer() {
  // count is the number of failed attempts so far. Each failure waits kRetryMs on evWake_, and
  // CloseConnect sets evWake_ to end that wait early.
  for (uint32_t count = 1;; ++count) {
    if (OpenConnect()) return 1;
    if (evStop_.IsSet()) {
      LogPrint("ConnectServer() get evStop and exit \n");
      return 0;
    }
    if (count > kMaxAttempts) {
      LogPrint("CNetMgr::ConnectServer() is Try 10 Times and Failed\n");
      return 0;
    }
    evWake_.Wait(kRetryMs);
    LogPrint("CNetMgr::ConnectServer() connect is Faile and try connect again count=%u\n", count);
  }
}

uint32_t CNetMgr::ThreadProc() {
  if (!ConnectServer()) {
    LogPrint("CNetMgr::ThreadProc()  connect Data Server Failed  and exit\n ");
    return 0;
  }
  while (!evStop_.IsSet()) {
    // With an unlimited wait, a null buffer means the pool was stopped, so the thread ends. With a
    // 500 ms wait, the loop simply tries again.
    CPoolBuffer* buffer = GetFreeBuffer(config_.freeBufferWaitMs);
    if (!buffer) {
      if (config_.freeBufferWaitMs == qv::os::kInfinite) {
        LogPrint("CNetMgr Thread Exit m_bStart=%d\n", m_bStart.load());
        return 0;
      }
      if (!evStop_.IsSet()) LogPrint("CNetMgr::ThreadProc()  buffer full \n");
      continue;
    }
    const int result = tvtcpc_receive(handle_.load(), buffer->GetData(), int(buffer->GetCapacity()));
    const int error = errno;
    if (result >= config_.shortestMessage) {
      buffer->SetDataLen(uint32_t(result));
      PutBusyBuffer(buffer);
      continue;
    }
    if (result == TVTCPC_ERR_TOO_LONG) {
      // Longer than a receive buffer: drained by the transport; the connection goes on.
      LogPrint("CNetMgr::ThreadProc() message longer than %u bytes dropped\n", buffer->GetCapacity());
      PutFreeBuffer(buffer);
      continue;
    }
    // The zero-length disconnect marker is queued only while m_bStart is 1; otherwise the buffer
    // goes back to the pool unused.
    const int started = m_bStart.load();
    if (started == 1) {
      buffer->SetDataLen(0);
      PutBusyBuffer(buffer);
    } else {
      PutFreeBuffer(buffer);
    }
    if (config_.logErrorCodes)
      LogPrint("CNetMgr receive Disconnet msg m_bStart=%d, nRecResult=%d error=%d\n", started, result, error);
    else
      LogPrint("CNetMgr receive Disconnet msg m_bStart=%d\n", started);
    m_bStart = 0;
    LogPrint("CNetMgr Thread Exit m_bStart=%d\n", m_bStart.load());
    return 0;
  }
  LogPrint("CNetMgr::ThreadProc() Receive Exit msg and eixt \n");
  return 0;
}
