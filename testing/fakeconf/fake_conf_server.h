// A fake conference server on the loopback server kit: it answers logins (conference
// information, MCU list, user list), keep-alives, the list and version requests, relays
// transmitted data and lock changes, and tells the others when a participant joins or leaves.
// Tests replace any answer per request id and push notifications themselves.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/fakeconf/conf_server_messages.h"
#include "testing/serverkit/loopback_server.h"

namespace qv::testing {

class FakeConfServer {
 public:
  // Answers one request with any number of messages (none: no answer).
  using Answer = std::function<std::vector<conf::Bytes>(int client, const conf::Bytes& request)>;

  FakeConfServer();
  ~FakeConfServer();
  bool Start(uint16_t port = 0);
  void Stop();
  uint16_t Port() const { return kit_.Port(); }
  LoopbackServer& Kit() { return kit_; }

  // Set-up, before clients log in.
  void SetConferenceName(const std::string& name) { name_ = name; }
  void AddParticipant(const conf::Participant& p);
  void SetUsersPerPacket(size_t n) { usersPerPacket_ = n; }
  void SetMcuRecords(size_t count, size_t perPacket);
  // A login answered with result (4096: followed by RESPONSE_KICK_LEFT_TIME kickLeftTime).
  void SetLoginResult(uint16_t result, uint16_t kickLeftTime = 0);
  void SetOwnUserType(uint8_t type) { ownType_ = type; }
  // Replaces the answer to one request id.
  void SetAnswer(uint16_t requestId, Answer a);

  // The user id given to client i at login.
  static uint16_t OwnId(int client) { return uint16_t(100 + client); }
  // Number of requests of an id received so far; waits (real time) for n of them.
  size_t Count(uint16_t id);
  bool WaitForRequest(uint16_t id, size_t n = 1, uint32_t timeoutMs = 5000);
  bool Push(int client, const conf::Bytes& m) { return kit_.Push(client, m); }
  void PushAll(const conf::Bytes& m) { kit_.PushAll(m); }
  void Drop(int client) { kit_.Drop(client); }

 private:
  void Handle(ServerClient& c, const conf::Bytes& m);
  std::vector<conf::Bytes> DefaultAnswer(ServerClient& c, uint16_t id, const conf::Bytes& m);
  std::vector<conf::Bytes> LoginAnswer(int client, const conf::Bytes& m);
  void SendToOthers(int client, const conf::Bytes& m);

  LoopbackServer kit_;
  std::mutex mu_;
  std::string name_ = "Fake Conference";
  std::vector<conf::Participant> participants_;
  std::map<int, conf::Participant> loggedIn_;
  size_t usersPerPacket_ = 3;
  size_t mcuCount_ = 2;
  size_t mcuPerPacket_ = 1;
  uint16_t loginResult_ = 0;
  uint16_t kickLeftTime_ = 0;
  uint8_t ownType_ = 0;
  std::map<uint16_t, Answer> answers_;
  std::map<uint16_t, size_t> counts_;
  conf::Bytes confPrivate_ = conf::Bytes(2048, 0);
};

}  // namespace qv::testing
