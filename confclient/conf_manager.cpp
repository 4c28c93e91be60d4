// CConfManager: object, connection, receive loop and polling, asynchronous messages, the
// requests that only send, stop and destruction.
#include "confclient/conf_manager.h"

#include <cstring>

#include "confclient/conf_logs.h"
#include "confclient/conf_protocol.h"
#include "confclient/conf_texts.h"
#include "confclient/server_probe.h"
#include "foundation/byte_io.h"
#include "foundation/log.h"
#include "outside/tvtcpc/tvtcpc.h"
#include "platform/os/clock.h"
#include "platform/os/debug_output.h"

using namespace qv::conf;
using qv::os::GetTickCount;

// ---- CIdList ----

void CIdList::Set(uint16_t n, const uint32_t* ids) {
  // Storage only grows. count_, not the vector's size, tells how many entries are valid. A null
  // ids with a non-zero n changes the count but leaves the old contents in place.
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  if (n > ids_.size()) ids_.resize(n);
  count_ = n;
  if (n && ids) std::memcpy(ids_.data(), ids, n * sizeof(uint32_t));
}

int CIdList::Contains(uint32_t id) {
  // An id of 0 never counts as contained, even if the list holds it.
  if (id == 0) return 0;
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  for (uint16_t i = 0; i < count_; ++i)
    if (ids_[i] == id) return 1;
  return 0;
}

uint16_t CIdList::Count() {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  return count_;
}

int CIdList::Copy(int capacity, uint32_t* dst) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  // The copy is limited to the smaller of capacity and count. A zero or negative capacity copies
  // nothing and returns 0.
  int n = capacity < count_ ? capacity : count_;
  if (n <= 0) return 0;
  std::memcpy(dst, ids_.data(), size_t(n) * sizeof(uint32_t));
  return n;
}

// ---- construction and destruction ----

CConfManager::CConfManager() : recvBuf_(kMaxMessage) {
  // Pairs with tvtcpc_cleanup in the destructor.
  tvtcpc_startup();
  OpenConfFileLog();
}

CConfManager::~CConfManager() {
  // Stops the receiver and closes the socket before the probes are deleted.
  Stop();
  // Deleting a probe waits for its thread, so no probe uses the transport afterwards.
  probes_.clear();
  retiredProbes_.clear();
  // Transport cleanup comes last, after every probe and the socket are gone.
  tvtcpc_cleanup();
}

// ---- the manager's own table ----

void CConfManager::FreeExtendedRoomList() { roomListEx_.reset(); }
void CConfManager::FreePlainRoomList() { roomList_.reset(); }

int32_t CConfManager::GetIdList(uint16_t key, int32_t capacity, uint32_t* dst) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  // An unknown key or an empty entry gives 0.
  auto it = idLists_.find(key);
  if (it == idLists_.end() || !it->second) return 0;
  // With a null dst, returns the list's size so the caller can allocate a buffer. A second call
  // with that buffer then returns the number of ids copied.
  if (!dst) return it->second->Count();
  return it->second->Copy(capacity, dst);
}

int32_t CConfManager::IsIdAllowed(uint32_t id) {
  // Every id is allowed while the own user type or the stored 0557 value is 0. Otherwise an id is
  // allowed only if it is in the allowed list, and with no list none is.
  if (confInfo_[kCiOwnUserType] == 0 || confInfo_[kCiNotify0557] == 0) return 1;
  return allowed_ ? allowed_->Contains(id) : 0;
}

// ---- connection ----

int CConfManager::CreateSocket(const char* host, int port) {
  // Closes any earlier connection and clears stop_, so a manager that was stopped can connect
  // again.
  CloseSocket();
  stop_ = false;
  int h = tvtcpc_socket();
  // A server that stops reading fails a send after this long instead of freezing the caller.
  if (h) tvtcpc_setsendtimeout(h, kConfSendLimitMs);
  // The host is copied only if it fits with its terminator. A longer host leaves host_ unchanged,
  // while the connect below still uses the caller's string.
  if (host && strnlen(host, sizeof host_) < sizeof host_) std::strcpy(host_, host);
  port_ = uint16_t(port);
  // handle_ is set only after the connect succeeds.
  if (h && tvtcpc_connect(h, host, uint16_t(port))) {
    handle_ = h;
    lastTraffic_ = GetTickCount();
    connected_ = true;
    return 1;
  }
  CLog::Print(&ConfFileLog(), "CConfManager::CreateSocket connect server false!\n");
  LogPrint("CConfManager::CreateSocket connect server false!\n");
  if (h) tvtcpc_closesocket(&h);
  return 0;
}

void CConfManager::CloseSocket() {
  LogPrint("CloseSocket 1 %d\n", int(GetTickCount()));
  connected_ = false;
  // The exchange takes the handle atomically. If Stop and a receiver both call CloseSocket, only
  // one of them disconnects and closes it; the other sees 0.
  int h = handle_.exchange(0);
  if (h) {
    tvtcpc_disconnect(h);
    tvtcpc_closesocket(&h);
  }
  LogPrint("CloseSocket 2 %d\n", int(GetTickCount()));
  LogPrint("CloseSocket 3 %d\n", int(GetTickCount()));
}

int CConfManager::SendData(const Bytes& message) {
  int h = handle_.load();
  if (!h || !connected_) return 0;
  // A short or failed send closes the connection. Later sends then return 0 until CreateSocket
  // succeeds again.
  if (tvtcpc_send(h, message.data(), int(message.size())) != int(message.size())) {
    LogPrint("SendData false!\n");
    CloseSocket();
    return 0;
  }
  return 1;
}

uint16_t CConfManager::OwnUserId() const { return qv::LoadU16(confInfo_ + kCiOwnUserId); }

int CConfManager::ReceiveSync(int seconds) {
  return tvtcpc_receivetimeout(handle_.load(), recvBuf_.data(), int(recvBuf_.size()), seconds);
}

// ---- receiving ----

void CConfManager::EnterReceiver() {
  std::lock_guard<std::mutex> l(recvMu_);
  ++receivers_;
  // Remembers the receiving thread, so a Stop issued from that thread (for example inside a sink
  // callback) does not wait for itself.
  receiverThread_ = qv::os::CurrentThreadId();
}

void CConfManager::LeaveReceiver() {
  std::lock_guard<std::mutex> l(recvMu_);
  --receivers_;
  // Wakes a Stop that is waiting for receivers_ to reach 0.
  recvCv_.notify_all();
}

// Returns true when receiving should go on: data was handled, an oversized message was dropped, or
// the wait timed out (n == 0). Any other negative result ends the loop.
bool CConfManager::TakeReceived(int n) {
  if (n > 0) {
    lastTraffic_ = GetTickCount();
    ProcessRecvData(recvBuf_.data(), size_t(n));
    return true;
  }
  if (n == TVTCPC_ERR_TOO_LONG) {
    // The transport drained it; the connection is fine.
    lastTraffic_ = GetTickCount();
    LogPrint("CConfManager: message longer than %d bytes dropped\n", int(recvBuf_.size()));
    return true;
  }
  return n == 0;
}

int32_t CConfManager::RecvLoop() {
  EnterReceiver();
  uint32_t lastSent = 0;
  lastTraffic_ = GetTickCount();
  while (!stop_) {
    // Each pass waits up to 5 seconds for data.
    int n = tvtcpc_receivetimeout(handle_.load(), recvBuf_.data(), int(recvBuf_.size()), 5);
    if (!TakeReceived(n)) break;
    uint32_t now = GetTickCount();
    // Silence is checked only after a timeout. The unsigned subtraction stays correct when the
    // tick count wraps: lastTraffic_ 0xFFFFFF00 and now 0x100 give 512 ms.
    if (n == 0 && now - lastTraffic_ > kSilentKeepAlivePeriods * kLoopKeepAliveMs) {
      LogPrint("CConfManager::RecvLoop no message from the server for %u ms: connection lost\n",
               unsigned(now - lastTraffic_));
      CloseSocket();
      break;
    }
    // A keep-alive goes out once no answer has arrived for kLoopKeepAliveMs, and at most once a
    // second while the silence lasts.
    if (now - lastKeepAliveAnswer_ > kLoopKeepAliveMs && now - lastSent > 1000) {
      SendData(BuildEmptyRequest(REQUEST_KEEPALIVE));
      lastSent = now;
    }
  }
  // The sink hears of a disconnect only when the loop ended by itself, not when Stop ended it.
  if (!stop_ && sink_) sink_->OnDisconnected();
  LogPrint("ThreadProc Exit!\n");
  // Leaving last means a Stop waiting on another thread also waits out the OnDisconnected call.
  LeaveReceiver();
  return 0;
}

// One receive step for hosts that poll instead of running RecvLoop. It returns the bytes received,
// 0 for nothing, and -1 once stopped or when the connection is judged lost.
int32_t CConfManager::PollRecv() {
  if (stop_) return -1;
  EnterReceiver();
  uint32_t now = GetTickCount();
  // lastPollKeepAlive_ is a member because the one-second limit has to span separate polls.
  if (now - lastKeepAliveAnswer_ > kPollKeepAliveMs && now - lastPollKeepAlive_ > 1000) {
    SendData(BuildEmptyRequest(REQUEST_KEEPALIVE));
    lastPollKeepAlive_ = now;
  }
  int n = tvtcpc_receiveex(handle_.load(), recvBuf_.data(), int(recvBuf_.size()), 0, 50);
  if (n == TVTCPC_ERR_TOO_LONG) {
    TakeReceived(n);
    n = 0;  // a host reads a negative result as a broken connection
  } else if (n > 0) {
    TakeReceived(n);
  } else if (n == 0 && GetTickCount() - lastTraffic_ > kSilentKeepAlivePeriods * kPollKeepAliveMs) {
    LogPrint("CConfManager::PollRecv no message from the server for %u ms: connection lost\n",
             unsigned(GetTickCount() - lastTraffic_));
    CloseSocket();
    n = -1;
  }
  LeaveReceiver();
  return n;
}

void CConfManager::Stop() {
  // stop_ is set before the wake-up, so a woken receive loop exits instead of reading again.
  stop_ = true;
  // Wake a receiver on another thread first and let it leave; only then close the handle.
  if (int h = handle_.load()) tvtcpc_disconnect(h);
  {
    std::unique_lock<std::mutex> l(recvMu_);
    // Waiting ends when no receiver is active, or when Stop runs on the receiving thread itself,
    // where waiting could never end.
    recvCv_.wait(l, [&] { return receivers_ == 0 || receiverThread_ == qv::os::CurrentThreadId(); });
  }
  // Closing only after receivers have left means none is reading on the handle as it closes.
  CloseSocket();
  users_.Clear();
}

void CConfManager::ProcessRecvData(const uint8_t* msg, size_t len) { DispatchConfMessage(msg, len, *this); }

// ---- asynchronous messages ----

void CConfManager::OnObtainChair() {
  if (sink_) sink_->OnObtainChair();
}

void CConfManager::OnKickUser(uint16_t target, uint16_t value, const char* text) {
  // Kick notices for other users are ignored. For the own id the connection is closed before the
  // sink is told.
  if (target != OwnUserId()) return;
  CloseSocket();
  if (sink_) sink_->OnKickUser(value, text);
}

void CConfManager::OnKeepAliveAnswer() { lastKeepAliveAnswer_ = GetTickCount(); }

void CConfManager::OnResponse0351(uint16_t value, uint16_t result, uint32_t value2) {
  if (sink_) sink_->OnResponse0351(value, result, value2);
}

void CConfManager::OnConfPrivateData(uint16_t offset, uint16_t size, const uint8_t* data) {
  // The sum is taken in size_t, so offset 65535 plus size 2 cannot wrap. Only ranges that fit the
  // cache are stored, but the sink is told in every case.
  if (size_t(offset) + size <= kConfPrivateDataSize && size)
    std::memcpy(confInfo_ + kCiPrivateData + offset, data, size);
  if (sink_) sink_->OnConfPrivateData(offset, size, data);
}

void CConfManager::OnUserPrivateData(uint16_t user, uint16_t offset, uint16_t size, const uint8_t* data) {
  users_.SetPrivateData(user, offset, data, size);
  if (sink_) sink_->OnUserPrivateData(user, offset, size, data);
}

void CConfManager::OnModUserPwd(uint16_t result) {
  if (sink_) sink_->OnModUserPwd(result);
}

void CConfManager::OnUpdateDeviceInfo(uint16_t user, const uint8_t device[6]) { users_.UpdateDeviceInfo(user, device); }

void CConfManager::OnNewUser(const NewUserPacket& p) {
  // Records lie back to back in the packet, kConfUserSize bytes each.
  for (uint16_t i = 0; i < p.count; ++i) users_.AddUser(p.records + size_t(i) * kConfUserSize);
}

void CConfManager::AppendMcu(const ListPacket& p) {
  std::lock_guard<std::mutex> l(mcuLock_);
  // The list holds at most kMaxListRecords entries. Extra records in a packet are logged and
  // dropped, while the total still comes from the packet header.
  size_t room = kMaxListRecords - mcu_.size();
  size_t n = p.head.count < room ? p.head.count : room;
  if (n < p.head.count) LogPrint("MCU list full: %u records dropped\n", unsigned(p.head.count - n));
  if (n) {
    size_t old = mcu_.size();
    mcu_.resize(old + n);
    // Copies n contiguous records of kMcuInfoSize bytes into the new slots as one block.
    std::memcpy(mcu_[old].data, p.records, n * kMcuInfoSize);
  }
  mcuTotal_ = p.head.total;
}

void CConfManager::ClearMcu() {
  std::lock_guard<std::mutex> l(mcuLock_);
  mcu_.clear();
  mcuTotal_ = 0;
}

void CConfManager::OnMcuList(const ListPacket& p) { AppendMcu(p); }

ST_MCU_INFO* CConfManager::GetMCUList(int32_t* total) {
  // The host reads its own copy: the receive loop may append to the list meanwhile.
  std::lock_guard<std::mutex> l(mcuLock_);
  // Each call overwrites the previous host copy, so a pointer from an earlier call may not stay
  // valid after the next one.
  mcuHost_ = mcu_;
  // Reports the smaller of the header total and the records actually held. For example, a header
  // total of 50 with 30 records received reports 30.
  if (total) *total = mcuTotal_ < int32_t(mcuHost_.size()) ? mcuTotal_ : int32_t(mcuHost_.size());
  return mcuHost_.empty() ? nullptr : mcuHost_.data();
}

void CConfManager::OnLeadingStatus(uint16_t user, uint8_t status, uint8_t extra) {
  // The own leading status is also kept in confInfo_.
  if (user == OwnUserId()) confInfo_[kCiOwnLeading] = status;
  users_.SetLeadingStatus(user, status, extra);
}

void CConfManager::OnUserType(uint16_t user, uint8_t type) {
  if (user == OwnUserId()) confInfo_[kCiOwnUserType] = type;
  users_.SetUserType(user, type);
}

void CConfManager::OnLockConf(uint8_t state) {
  confInfo_[kCiLockState] = state;
  if (sink_) sink_->OnLockConf(state);
}

void CConfManager::OnTransmitData(uint16_t target, uint16_t sender, uint16_t type, const uint8_t* data,
                                  uint16_t n) {
  // Only type 258 is saved for GetSavedTransmitData. Data of any length is still passed on to the
  // sink.
  if (type == 258) {
    // Longer data than the saved buffer is not kept (nothing stale is returned either).
    std::lock_guard<std::mutex> l(savedLock_);
    // Data longer than saved_ sets the saved length to 0, so stale bytes are not returned.
    savedLen_ = n <= sizeof saved_ ? n : 0;
    if (savedLen_) std::memcpy(saved_, data, savedLen_);
  }
  if (sink_) sink_->OnTransmitData(target, sender, type, data, n);
}

void CConfManager::OnUserLeave(uint16_t user, uint8_t reason) { users_.RemoveUser(user, reason); }

void CConfManager::OnUserStatus(uint16_t user, uint16_t result, uint8_t status, uint32_t value) {
  if (result == 0) users_.SetStatus(user, status);
  if (sink_) sink_->OnUserStatus(user, result, status, value);
}

void CConfManager::OnSpeekStatus(uint16_t user, uint8_t status, uint8_t value, uint32_t value2) {
  users_.SetSpeakStatus(user, status);
  if (sink_) sink_->OnSpeekStatus(user, status, value, value2);
  char text[128];
  // snprintf cuts the text at 127 characters.
  snprintf(text, sizeof text, kTextSpeekStatus, int(status), int(value));
  qv::os::DebugOutput(text);
}

void CConfManager::OnNotify0557(uint16_t result, uint8_t value) {
  // A non-zero result drops the notice entirely: nothing is stored and the sink is not told.
  if (result != 0) return;
  confInfo_[kCiNotify0557] = value;
  if (sink_) sink_->OnNotify0557(value);
}

void CConfManager::OnNotify0558(uint16_t result, uint8_t value) {
  if (result != 0) return;
  confInfo_[kCiNotify0558] = value;
  if (sink_) sink_->OnNotify0558(value);
}

// ---- requests that only send ----

int32_t CConfManager::GetSavedTransmitData(uint8_t* dst, int32_t capacity) {
  if (!dst) return 0;
  // One length, read once under the lock the receiving thread writes under.
  std::lock_guard<std::mutex> l(savedLock_);
  const int32_t len = int32_t(savedLen_);
  // Returns 0 with nothing copied when the buffer is smaller than the saved data, the same result
  // as when nothing is saved.
  if (capacity < len) return 0;
  if (len) std::memcpy(dst, saved_, size_t(len));
  return len;
}

int32_t CConfManager::UpdateDeviceInfo(uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5) {
  const uint8_t device[6] = {d0, d1, d2, d3, d4, d5};
  // The local user table changes even if the send below fails.
  users_.UpdateDeviceInfo(OwnUserId(), device);
  return SendData(BuildUpdateDeviceInfo(OwnUserId(), device));
}

int32_t CConfManager::Request0108() { return SendData(BuildEmptyRequest(REQUEST_0108)); }
int32_t CConfManager::Request0109() { return SendData(BuildEmptyRequest(REQUEST_0109)); }
int32_t CConfManager::Request010A(uint16_t a, uint8_t b) { return SendData(BuildU16U8(REQUEST_010A, a, b)); }
int32_t CConfManager::ObtainChair(const uint8_t data[32]) { return SendData(BuildObtainChair(data)); }
int32_t CConfManager::Request0112() { return SendData(BuildEmptyRequest(REQUEST_0112)); }

int32_t CConfManager::LockConf(int32_t lock) {
  // Only own user type 0 may lock or unlock. Other types get 0 and nothing is sent.
  if (confInfo_[kCiOwnUserType] != 0) return 0;
  return SendData(BuildEmptyRequest(lock ? REQUEST_LOCK_CONF : REQUEST_UNLOCK_CONF));
}

int32_t CConfManager::KickUser(uint16_t target, uint16_t value, const char* text) {
  // Same user-type rule as LockConf.
  if (confInfo_[kCiOwnUserType] != 0) return 0;
  return SendData(BuildKickUser(target, value, text));
}

int32_t CConfManager::TransmitData(uint16_t target, uint16_t type, const uint8_t* data, uint16_t n) {
  // The size is checked before anything is built, so oversized data sends nothing.
  if (n > kMaxTransmitData) {
    LogPrint("TransmitData data too big!");
    return 0;
  }
  return SendData(BuildTransmitData(target, OwnUserId(), type, data, n));
}

int32_t CConfManager::Request0151(uint16_t a) { return SendData(BuildU16(REQUEST_0151, a)); }
int32_t CConfManager::SetUserStatus(uint16_t user, uint8_t status) {
  return SendData(BuildU16U8(REQUEST_SET_USER_STATUS, user, status));
}
int32_t CConfManager::SetSpeekStatus(int32_t start) {
  return SendData(BuildEmptyRequest(start ? REQUEST_SPEEK_START : REQUEST_SPEEK_STOP));
}
int32_t CConfManager::Request0157(uint16_t a, uint8_t b) { return SendData(BuildU16U8(REQUEST_0157, a, b)); }
int32_t CConfManager::Request0160(uint8_t a) { return SendData(BuildU8(REQUEST_0160, a)); }
int32_t CConfManager::Request0161(uint8_t a) { return SendData(BuildU8(REQUEST_0161, a)); }
int32_t CConfManager::Request0164() { return SendData(BuildEmptyRequest(REQUEST_0164)); }

int32_t CConfManager::GetConfPrivateData(uint16_t offset, uint16_t size) {
  return SendData(BuildGetConfPrivateData(offset, size));
}

int32_t CConfManager::SetConfPrivateData(uint16_t offset, uint16_t n, const uint8_t* data, uint8_t value) {
  // Payloads above kMaxConfPrivateData return 0 without sending.
  if (n > kMaxConfPrivateData) return 0;
  return SendData(BuildSetConfPrivateData(value, offset, data, n));
}

int32_t CConfManager::GetUserPrivateData(uint16_t user, uint16_t offset, uint16_t size) {
  return SendData(BuildGetUserPrivateData(user, offset, size));
}

int32_t CConfManager::SetUserPrivateData(uint16_t user, uint16_t offset, uint16_t n, const uint8_t* data,
                                         uint8_t value) {
  // Payloads above kMaxUserPrivateData return 0 without sending.
  if (n > kMaxUserPrivateData) return 0;
  return SendData(BuildSetUserPrivateData(user, value, offset, data, n));
}

int32_t CConfManager::ModUserPwd(const char* text, const ST_USER_PWD* pwd1, const ST_USER_PWD* pwd2,
                                 const ST_USER_PWD* pwd3) {
  // A missing password record is passed on as null data.
  return SendData(BuildModUserPwd(text, pwd1 ? pwd1->data : nullptr, pwd2 ? pwd2->data : nullptr,
                                  pwd3 ? pwd3->data : nullptr));
}

int32_t CConfManager::SetExtraInfo(const ST_CONF_EXTRA_INFO* info) {
  // Only stores the info locally. It sends nothing and returns 0 whether or not info is given.
  if (info) std::memcpy(extraInfo_, info->data, sizeof extraInfo_);
  return 0;
}
