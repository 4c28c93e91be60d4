/*
 * Runs the fake whiteboard server on a LoopbackServer. Start builds a fresh kit for each run and
 * sets OnMessage as its handler. OnMessage checks the 10-byte header, then answers logins and
 * heartbeats and relays whiteboard data to peers in the same meeting. The settings and the login
 * list are shared between test code and the handler under mu_, and the handler releases that lock
 * before sending anything. ReceivedOf and WaitForCommand read what the current kit has recorded,
 * so they only see messages from the current run.
 */
#include "testing/fakewb/fake_wb_server.h"

#include <chrono>
#include <thread>

#include "foundation/byte_io.h"

namespace qv::testing {

FakeWbServer::FakeWbServer() = default;

FakeWbServer::~FakeWbServer() { Stop(); }

bool FakeWbServer::Start(uint16_t port) {
  // Stopping first shuts down the earlier run's kit before it is replaced. The logins are cleared
  // because their client indexes belong to that old run.
  Stop();
  {
    std::lock_guard<std::mutex> l(mu_);
    logins_.clear();
  }
  kit_ = std::make_unique<LoopbackServer>();
  kit_->SetHandler([this](ServerClient& c, const Message& m) { OnMessage(c, m); });
  // A port of 0 reuses port_, which is still 0 on the first run and so asks for an ephemeral port.
  // This lets a restart keep the address that clients reconnect to.
  if (!kit_->Start(port ? port : port_)) return false;
  // Stored so that a later Start() rebinds the same port: if the first run got port 40123, Start()
  // after Stop listens on 40123 again.
  port_ = kit_->Port();
  return true;
}

void FakeWbServer::Stop() {
  if (kit_) kit_->Stop();
}

void FakeWbServer::SetLoginStatus(uint16_t status) {
  std::lock_guard<std::mutex> l(mu_);
  loginStatus_ = status;
}

void FakeWbServer::SetAnswerHeartbeats(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  answerHeartbeats_ = on;
}

void FakeWbServer::SetRelayExtended(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  relayExtended_ = on;
}

std::vector<FakeWbServer::Login> FakeWbServer::Logins() {
  std::lock_guard<std::mutex> l(mu_);
  return logins_;
}

// The command is the u16 that follows the 4-byte magic. Messages shorter than 6 bytes count as
// command 0 and never match.
static uint16_t CommandOf(const Message& m) { return m.size() >= 6 ? LoadU16(m.data() + 4) : 0; }

std::vector<Message> FakeWbServer::ReceivedOf(uint16_t command, int client) {
  std::vector<Message> out;
  // Before the first Start there is no kit, so the result is empty.
  if (!kit_) return out;
  for (auto& [index, m] : kit_->AllReceived())
    if ((client < 0 || index == client) && CommandOf(m) == command) out.push_back(m);
  return out;
}

bool FakeWbServer::WaitForCommand(uint16_t command, size_t count, uint32_t timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Counts the command across all clients and polls every millisecond until the deadline.
  while (ReceivedOf(command).size() < count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool FakeWbServer::Push(int client, const Message& m) { return kit_ && kit_->Push(client, m); }

void FakeWbServer::Drop(int client) {
  if (kit_) kit_->Drop(client);
}

Message FakeWbServer::Build(uint16_t command, uint16_t status, const std::vector<uint8_t>& payload) {
  // The 10-byte header is a u32 magic, u16 command, u16 status and u16 payload length, followed by
  // the payload.
  ByteWriter w(10 + payload.size());
  w.U32(0x8801).U16(command).U16(status).U16(uint16_t(payload.size())).Bytes(payload.data(), payload.size());
  return w.Take();
}

void FakeWbServer::OnMessage(ServerClient& client, const Message& msg) {
  ByteReader r(msg.data(), msg.size());
  r.U32();
  const uint16_t command = r.U16();
  r.U16();
  const uint16_t length = r.U16();
  // Messages whose header cannot be read, or whose length field disagrees with the real size, are
  // ignored. For example, a 22-byte message must carry length 12.
  if (!r.Ok() || msg.size() != size_t(length) + 10) return;

  std::unique_lock<std::mutex> l(mu_);
  // A login with fewer than 12 payload bytes gets no answer at all.
  if (command == kLogin && length >= 12) {
    // A braced initializer evaluates left to right, so the three u32 values fill meetingId, userId
    // and reserved in wire order.
    Login login{client.Index(), r.U32(), r.U32(), r.U32()};
    const uint16_t status = loginStatus_;
    // Only accepted logins are recorded. A refused client still gets the answer with its status
    // but can never relay.
    if (status == 0) logins_.push_back(login);
    l.unlock();
    client.Send(Build(kLoginAnswer, status, {}));
  } else if (command == kHeartbeat) {
    const bool answer = answerHeartbeats_;
    l.unlock();
    if (answer) client.Send(Build(kHeartbeat, 0, {}));
  } else if (command == kWbData) {
    // Whiteboard data starts with its own u16 record length n, which must fit in the rest of the
    // message.
    const uint16_t n = r.U16();
    if (!r.Has(n)) return;
    const Login* sender = nullptr;
    // If a client index appears more than once, the last matching login is used.
    for (const Login& login : logins_)
      if (login.client == client.Index()) sender = &login;
    if (!sender) return;
    ByteWriter payload(10 + n);
    // The extended form prefixes the user id and meeting id, giving 8 + 2 + n payload bytes
    // instead of 2 + n.
    if (relayExtended_) payload.U32(sender->userId).U32(sender->meetingId);
    payload.U16(n).Bytes(r.Current(), n);
    const Message relay = Build(relayExtended_ ? kRelayEx : kRelay, 0, payload.Buffer());
    std::vector<int> targets;
    // Targets are all other logged-in clients of the sender's meeting; the sender never gets its
    // own data back.
    for (const Login& login : logins_)
      if (login.client != client.Index() && login.meetingId == sender->meetingId) targets.push_back(login.client);
    // The target list is copied under the lock so the pushes can run without it.
    l.unlock();
    for (int target : targets) kit_->Push(target, relay);
  }
}

}  // namespace qv::testing
