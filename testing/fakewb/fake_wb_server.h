// Fake whiteboard server for loopback tests, on the server kit: answers logins (with a status
// the test chooses) and heartbeats, relays whiteboard records from one logged-in client to the
// other clients of the same meeting, and lets tests push any server message. It can be stopped
// and started again on the same port to play a server restart.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "testing/serverkit/loopback_server.h"

namespace qv::testing {

class FakeWbServer {
 public:
  static constexpr uint16_t kLogin = 0x8108, kLoginAnswer = 0x8208, kHeartbeat = 0x8338;
  static constexpr uint16_t kWbData = 0x8101, kRelay = 0x8201, kRelayEx = 0x8213;

  struct Login {
    int client;  // server kit index in the current run
    uint32_t meetingId, userId, reserved;
  };

  FakeWbServer();
  ~FakeWbServer();

  // Listens on 127.0.0.1:port (0: an ephemeral port). Starting again after Stop keeps the
  // port when 0 is given; logins and recorded messages of the earlier run are forgotten.
  bool Start(uint16_t port = 0);
  void Stop();
  uint16_t Port() const { return port_; }
  // The server kit of the current run (its faults: stop reading, silence, cut messages).
  LoopbackServer& Kit() { return *kit_; }

  // Status of the login answers (0 accepts).
  void SetLoginStatus(uint16_t status);
  void SetAnswerHeartbeats(bool on);
  // Relay as CMD_STOC_WBDATA_EX (8 leading bytes: sender's user id and meeting id) instead of
  // CMD_STOC_WBDATA.
  void SetRelayExtended(bool on);

  std::vector<Login> Logins();
  // Messages of one command received in this run (any client: client -1).
  std::vector<Message> ReceivedOf(uint16_t command, int client = -1);
  // Waits (real time) until count messages of the command arrived in this run.
  bool WaitForCommand(uint16_t command, size_t count, uint32_t timeoutMs = 5000);
  // Pushes a message to one client of this run.
  bool Push(int client, const Message& m);
  // Closes one client's connection.
  void Drop(int client);

  // A server message: header {0x8801, command, status, payload length} and the payload.
  static Message Build(uint16_t command, uint16_t status, const std::vector<uint8_t>& payload);

 private:
  void OnMessage(ServerClient& client, const Message& msg);

  std::unique_ptr<LoopbackServer> kit_;
  uint16_t port_ = 0;
  std::mutex mu_;
  uint16_t loginStatus_ = 0;
  bool answerHeartbeats_ = true;
  bool relayExtended_ = false;
  std::vector<Login> logins_;
};

}  // namespace qv::testing
