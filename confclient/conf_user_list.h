// CConfUserList: the participants as 124-byte ST_CONF_USER records keyed by user id, with a
// re-entrant lock. Every change runs under the lock; its sink event comes after the lock was left.
#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "confclient/qvconf.h"
#include "platform/os/sync.h"

class CConfUserList : public IConfUserList {
 public:
  CConfUserList() = default;
  ~CConfUserList() override;

  void SetSink(IConfUserListSink* sink) override;
  void Lock() override { lock_.Enter(); }
  void Unlock() override { lock_.Leave(); }
  ST_CONF_USER* FindUser(uint16_t id) override;
  int32_t GetUserCount() override;
  int32_t GetAllUsers(ST_CONF_USER* dst, int32_t capacity) override;
  int32_t GetUserName(uint16_t id, char* buf, int32_t size) override;
  uint8_t GetUserStatus(uint16_t id) override;

  // Adds a copy of the record; an id already present is logged and changes nothing.
  void AddUser(const uint8_t record[124]);
  void RemoveUser(uint16_t id, uint8_t reason);
  void UpdateDeviceInfo(uint16_t id, const uint8_t device[6]);
  void SetLeadingStatus(uint16_t id, uint8_t status, uint8_t extra);
  void SetUserType(uint16_t id, uint8_t type);
  void SetSpeakStatus(uint16_t id, uint8_t status);
  void SetStatus(uint16_t id, uint8_t status);
  // Copies data into the user's private data at offset when offset + n <= 32; false otherwise.
  bool SetPrivateData(uint16_t id, uint16_t offset, const uint8_t* data, uint16_t n);
  // Empties the list without events.
  void Clear();

 private:
  IConfUserListSink* Sink();
  qv::os::CriticalSection lock_;
  IConfUserListSink* sink_ = nullptr;
  std::map<uint16_t, std::unique_ptr<ST_CONF_USER>> users_;
};
