/*
 * Keeps the conference's participants as fixed-size byte records, each owned by a map entry under
 * its user id, behind one lock that all reads and changes take. Methods that report to the sink
 * gather what the event needs while holding the lock: the sink pointer, a copy of the record, or
 * the removed record itself. They call the sink only after leaving, so a sink may call back into
 * the list. Clear, SetSpeakStatus, SetStatus and SetPrivateData change records without any event.
 */
#include "confclient/conf_user_list.h"

#include <cstring>
#include <mutex>

#include "confclient/conf_protocol.h"
#include "foundation/log.h"

using namespace qv::conf;

// Clear raises no sink events, so destroying the list notifies nobody of the users it frees.
CConfUserList::~CConfUserList() { Clear(); }

void CConfUserList::SetSink(IConfUserListSink* sink) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  sink_ = sink;
}

IConfUserListSink* CConfUserList::Sink() {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  return sink_;
}

// The lock is left on return, so RemoveUser or Clear on another thread may free the returned
// record unless the caller holds Lock around its use.
ST_CONF_USER* CConfUserList::FindUser(uint16_t id) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  auto it = users_.find(id);
  return it == users_.end() ? nullptr : it->second.get();
}

int32_t CConfUserList::GetUserCount() {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  return int32_t(users_.size());
}

int32_t CConfUserList::GetAllUsers(ST_CONF_USER* dst, int32_t capacity) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  // The capacity is checked against the count under the same lock, so nothing is partly copied:
  // with 3 users and capacity 2 the result is -1 and dst is untouched.
  if (!dst || capacity < int32_t(users_.size())) return -1;
  int32_t i = 0;
  for (auto& [id, rec] : users_) dst[i++] = *rec;
  return i;
}

int32_t CConfUserList::GetUserName(uint16_t id, char* buf, int32_t size) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  auto it = users_.find(id);
  if (it == users_.end()) return 0;
  const char* name = reinterpret_cast<const char*>(it->second->data + kCuName);
  // The name field need not hold a terminator, so its length is bounded by the field size.
  size_t len = strnlen(name, kCuNameSize);
  // The buffer must also hold the terminator: a 5-character name needs size 6 and returns 5, while
  // size 5 gives -1. An empty name returns 0, the same as an unknown id.
  if (!buf || size <= 0 || len >= size_t(size)) return -1;
  std::memcpy(buf, name, len);
  buf[len] = 0;
  return int32_t(len);
}

uint8_t CConfUserList::GetUserStatus(uint16_t id) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  auto it = users_.find(id);
  // An unknown id gives 0, which cannot be told apart from a stored status of 0.
  return it == users_.end() ? 0 : it->second->data[kCuStatus];
}

// The sink gets a copy of the record: once the lock is left, another thread may remove the
// user (or a Stop empty the list) and free the list's own record.
void CConfUserList::AddUser(const uint8_t record[124]) {
  ST_CONF_USER added;
  IConfUserListSink* sink;
  {
    std::lock_guard<qv::os::CriticalSection> l(lock_);
    // The id is the little-endian u16 in the first two bytes: bytes 0x07, 0x01 give 0x0107 = 263.
    uint16_t id = uint16_t(record[0] | (record[1] << 8));
    if (users_.count(id)) {
      LogPrint("AddUser False! already exist user!");
      return;
    }
    auto rec = std::make_unique<ST_CONF_USER>();
    std::memcpy(rec->data, record, sizeof rec->data);
    added = *rec;
    users_.emplace(id, std::move(rec));
    sink = sink_;
  }
  if (sink) sink->OnUserAdd(&added);
}

void CConfUserList::RemoveUser(uint16_t id, uint8_t reason) {
  std::unique_ptr<ST_CONF_USER> removed;
  IConfUserListSink* sink;
  {
    std::lock_guard<qv::os::CriticalSection> l(lock_);
    auto it = users_.find(id);
    if (it == users_.end()) return;
    // Moving the record out keeps it alive past the erase and the event.
    removed = std::move(it->second);
    users_.erase(it);
    sink = sink_;
  }
  if (sink) sink->OnUserRemove(id, reason);
  // The record is freed here, after the event returned.
}

void CConfUserList::UpdateDeviceInfo(uint16_t id, const uint8_t device[6]) {
  ST_CONF_USER rec;  // a copy, as for AddUser
  IConfUserListSink* sink;
  {
    std::lock_guard<qv::os::CriticalSection> l(lock_);
    auto it = users_.find(id);
    if (it == users_.end()) return;
    std::memcpy(it->second->data + kCuDevice, device, 6);
    rec = *it->second;
    sink = sink_;
  }
  if (sink) sink->OnUserDeviceInfo(&rec);
}

void CConfUserList::SetLeadingStatus(uint16_t id, uint8_t status, uint8_t extra) {
  IConfUserListSink* sink;
  {
    std::lock_guard<qv::os::CriticalSection> l(lock_);
    auto it = users_.find(id);
    // An unchanged status returns without an event; extra is only passed to the sink, never
    // stored.
    if (it == users_.end() || it->second->data[kCuLeading] == status) return;
    it->second->data[kCuLeading] = status;
    sink = sink_;
  }
  if (sink) sink->OnUserLeadingStatus(id, status, extra);
}

void CConfUserList::SetUserType(uint16_t id, uint8_t type) {
  IConfUserListSink* sink;
  {
    std::lock_guard<qv::os::CriticalSection> l(lock_);
    auto it = users_.find(id);
    // As with the leading status, an unchanged type raises no event.
    if (it == users_.end() || it->second->data[kCuUserType] == type) return;
    it->second->data[kCuUserType] = type;
    sink = sink_;
  }
  if (sink) sink->OnUserType(id, type);
}

void CConfUserList::SetSpeakStatus(uint16_t id, uint8_t status) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  auto it = users_.find(id);
  if (it != users_.end()) it->second->data[kCuSpeakStatus] = status;
}

void CConfUserList::SetStatus(uint16_t id, uint8_t status) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  auto it = users_.find(id);
  if (it != users_.end()) it->second->data[kCuStatus] = status;
}

bool CConfUserList::SetPrivateData(uint16_t id, uint16_t offset, const uint8_t* data, uint16_t n) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  auto it = users_.find(id);
  // The sum is taken in size_t so two u16 values cannot wrap. With kUserPrivateDataSize 32, offset
  // 30 and n 2 fit, while n 3 is refused.
  if (it == users_.end() || size_t(offset) + n > kUserPrivateDataSize) return false;
  // With n 0 nothing is read from data, and a known id still gives true.
  if (n) std::memcpy(it->second->data + kCuPrivateData + offset, data, n);
  return true;
}

void CConfUserList::Clear() {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  users_.clear();
}
