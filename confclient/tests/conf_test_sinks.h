// Recording sinks for the conference manager tests: every event becomes a line of text with
// the thread it arrived on, and tests wait for a line to appear.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "confclient/qvconf.h"
#include "platform/os/sync.h"

// events_ and threads_ are parallel vectors guarded by mu_. Entry i of threads_ is the thread that
// added event i, so both are appended and cleared together.
class EventLog {
 public:
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> l(mu_);
    events_.push_back(e);
    threads_.push_back(qv::os::CurrentThreadId());
    // Wakes every waiter, and each one rechecks its own event under the lock.
    cv_.notify_all();
  }
  // Returns true at once if the event is already recorded, otherwise false once ms passes without
  // it appearing.
  bool WaitFor(const std::string& e, int ms = 5000) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return IndexLocked(e) >= 0; });
  }
  bool Has(const std::string& e) {
    std::lock_guard<std::mutex> l(mu_);
    return IndexLocked(e) >= 0;
  }
  int CountOf(const std::string& e) {
    std::lock_guard<std::mutex> l(mu_);
    int n = 0;
    // Counts every duplicate, while Has, WaitFor and ThreadOf only look for the first match.
    for (auto& x : events_) n += x == e;
    return n;
  }
  uint32_t ThreadOf(const std::string& e) {
    std::lock_guard<std::mutex> l(mu_);
    int i = IndexLocked(e);
    // Gives the thread of the first matching event, or 0 when the event was never recorded.
    return i < 0 ? 0 : threads_[size_t(i)];
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> l(mu_);
    // Returns a copy, so the caller can iterate without holding the lock.
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(mu_);
    events_.clear();
    threads_.clear();
  }

 private:
  // The caller must already hold mu_.
  int IndexLocked(const std::string& e) {
    for (size_t i = 0; i < events_.size(); ++i)
      if (events_[i] == e) return int(i);
    return -1;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<uint32_t> threads_;
};

inline std::string S(long v) { return std::to_string(v); }

// Turns each conference event and user-list event into one text line in the same EventLog, so
// tests can wait on both kinds the same way.
class RecordingSink : public IConfEventSink, public IConfUserListSink {
 public:
  explicit RecordingSink(EventLog& log) : log_(log) {}
  void OnLockConf(uint8_t s) override { log_.Add("lock " + S(s)); }
  void OnKickUser(uint16_t v, const char* text) override { log_.Add("kick " + S(v) + " " + text); }
  void OnTransmitData(uint16_t t, uint16_t s, uint16_t ty, const uint8_t* d, uint16_t n) override {
    // The data is appended as exactly n raw bytes, so it need not be NUL-terminated.
    log_.Add("transmit " + S(t) + " " + S(s) + " " + S(ty) + " " + std::string(reinterpret_cast<const char*>(d), n));
  }
  void OnResponse0351(uint16_t v, uint16_t r, uint32_t v2) override { log_.Add("0351 " + S(v) + " " + S(r) + " " + S(v2)); }
  void OnUserStatus(uint16_t u, uint16_t r, uint8_t s, uint32_t v) override {
    log_.Add("status " + S(u) + " " + S(r) + " " + S(s) + " " + S(v));
  }
  void OnSpeekStatus(uint16_t u, uint8_t s, uint8_t v, uint32_t v2) override {
    log_.Add("speek " + S(u) + " " + S(s) + " " + S(v) + " " + S(v2));
  }
  void OnObtainChair() override { log_.Add("chair"); }
  void OnNotify0557(uint8_t v) override { log_.Add("0557 " + S(v)); }
  void OnNotify0558(uint8_t v) override { log_.Add("0558 " + S(v)); }
  void OnConfPrivateData(uint16_t o, uint16_t s, const uint8_t*) override { log_.Add("confdata " + S(o) + " " + S(s)); }
  void OnUserPrivateData(uint16_t u, uint16_t o, uint16_t s, const uint8_t*) override {
    log_.Add("userdata " + S(u) + " " + S(o) + " " + S(s));
  }
  void OnDisconnected() override { log_.Add("disconnected"); }
  void OnModUserPwd(uint16_t r) override { log_.Add("modpwd " + S(r)); }

  void OnUserAdd(const ST_CONF_USER* u) override { log_.Add("add " + S(ConfUserId(u)) + " " + ConfUserName(u)); }
  void OnUserRemove(uint16_t id, uint8_t reason) override { log_.Add("remove " + S(id) + " " + S(reason)); }
  void OnUserDeviceInfo(const ST_CONF_USER* u) override {
    // Only the first device byte is recorded.
    log_.Add("device " + S(ConfUserId(u)) + " " + S(ConfUserDevice(u)[0]));
  }
  void OnUserLeadingStatus(uint16_t id, uint8_t s, uint8_t e) override {
    log_.Add("leading " + S(id) + " " + S(s) + " " + S(e));
  }
  void OnUserType(uint16_t id, uint8_t t) override { log_.Add("type " + S(id) + " " + S(t)); }

 private:
  // A reference only, so the EventLog must outlive the sink.
  EventLog& log_;
};
