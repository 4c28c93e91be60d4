/*
 * Runs the loopback test server. Start binds the listener and spawns AcceptLoop, which turns each
 * accepted socket into a tvtcpc handle plus a duplicated raw descriptor and gives every client its
 * own ClientLoop thread. A client loop reads whole messages, counts and optionally records them,
 * then calls the handler outside the lock. One mutex guards the client list, the recorded
 * messages, the handlers and the stopping, reading, silent and recording flags. One condition
 * variable wakes both the client loops (reading resumed, stop) and the test-side Wait calls (new
 * client, new message, closed connection).
 */
#include "testing/serverkit/loopback_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "outside/tvtcpc/tvtcpc.h"

namespace qv::testing {

namespace {

// The smallest receive buffer the system grants: a client's window fills after a few KiB.
constexpr int kSmallestReceiveBuffer = 1;

// Writes through the raw descriptor, past the transport's framing, and loops because one send may
// take only part of the buffer; a zero or negative return ends with false, possibly after part of
// the data went out.
bool SendAll(net::TcpSocket& s, const void* data, size_t len) {
  auto p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    const long n = s.Send(p, len, false);
    if (n <= 0) return false;
    p += n;
    len -= size_t(n);
  }
  return true;
}

}  // namespace

// Silence is read under the mutex on each call; a send counts as successful only when the
// transport reports the full length taken.
bool ServerClient::Send(const void* data, size_t len) {
  if (server_->Silent()) return true;
  return tvtcpc_send(handle_, data, int(len)) == int(len);
}

// Only disconnects: the handle stays allocated until Stop frees it, so a later Send on this client
// fails instead of touching a freed handle.
void ServerClient::Drop() { tvtcpc_disconnect(handle_); }

// Pairs with tvtcpc_cleanup in the destructor, which runs only after Stop has joined every thread
// that uses the transport.
LoopbackServer::LoopbackServer() { tvtcpc_startup(); }

LoopbackServer::~LoopbackServer() {
  Stop();
  tvtcpc_cleanup();
}

// Calling Start on a server that is already listening returns true without rebinding. The
// receive-buffer size is chosen before listening because accepted sockets inherit it from the
// listener.
bool LoopbackServer::Start(uint16_t port) {
  if (listener_.Valid()) return true;
  int receiveBuffer = 0;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!reading_) receiveBuffer = kSmallestReceiveBuffer;  // inherited from the handshake on
  }
  if (!wake_.Valid() || !listener_.Listen({net::kLoopbackAddress, port}, 64, receiveBuffer)) return false;
  // With port 0 the listener picks an ephemeral port, so the actual port is read back here for
  // Port().
  port_ = listener_.Port();
  // Resetting the wake event and the stopping flag lets a server that was stopped start again.
  wake_.Reset();
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// Returns at once when not listening, so repeated calls, and the destructor after an explicit
// Stop, do nothing.
void LoopbackServer::Stop() {
  if (!listener_.Valid()) return;
  {
    std::lock_guard<std::mutex> l(mu_);
    // With stopping_ set under the mutex, the accept loop discards any connection it adopts from
    // now on. Disconnecting each handle unblocks the client loops waiting in receive.
    stopping_ = true;
    for (auto& c : clients_) tvtcpc_disconnect(c->handle_);
    cv_.notify_all();  // loops that stopped reading end too
  }
  // Interrupts the accept loop's wait so that it returns.
  wake_.Set();
  if (acceptThread_.joinable()) acceptThread_.join();
  // No new client appears now; join each client thread, then free its handle.
  for (auto& c : clients_) {
    if (c->thread_.joinable()) c->thread_.join();
    // A handle is freed only after the thread that uses it has exited.
    tvtcpc_closesocket(&c->handle_);
    c->raw_.Close();
  }
  listener_.Close();
}

void LoopbackServer::SetHandler(Handler h) {
  std::lock_guard<std::mutex> l(mu_);
  handler_ = std::move(h);
}

void LoopbackServer::SetConnectHandler(ConnectHandler h) {
  std::lock_guard<std::mutex> l(mu_);
  onConnect_ = std::move(h);
}

void LoopbackServer::SetRecording(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  recording_ = on;
}

void LoopbackServer::AcceptLoop() {
  for (;;) {
    net::PollItem item{listener_.Fd(), net::kReadable};
    // Blocks until the listener is readable or the wake event fires. A failed wait with the event
    // set means Stop; any other failure is retried.
    if (net::WaitReady(&item, 1, -1, &wake_) < 0) {
      if (wake_.IsSet()) return;
      continue;
    }
    net::TcpSocket s = listener_.Accept();
    if (!s.Valid()) continue;
    // The duplicate is taken before tvtcpc_adopt takes over the released descriptor; it becomes
    // raw_, which PushCut and PushRaw write to.
    net::Socket dup = s.Duplicate();
    int handle = tvtcpc_adopt(s.Release());
    // A zero handle means adoption failed; the connection is skipped and accepting goes on.
    if (!handle) continue;
    std::lock_guard<std::mutex> l(mu_);
    // A connection adopted after Stop set stopping_ missed Stop's disconnect pass, so it is closed
    // here and the loop ends.
    if (stopping_) {
      tvtcpc_closesocket(&handle);
      return;
    }
    // The index is the client's position in clients_. Entries are never removed, so indices count
    // accepts from 0 and are never reused.
    auto c = std::unique_ptr<ServerClient>(
        new ServerClient(this, int(clients_.size()), handle, net::TcpSocket(dup.Release())));
    ServerClient* raw = c.get();
    clients_.push_back(std::move(c));
    // raw stays valid when clients_ grows because the vector holds unique_ptrs.
    raw->thread_ = std::thread([this, raw] { ClientLoop(raw); });
    cv_.notify_all();
  }
}

// Handlers are copied under the lock and called outside it, so a handler may call Send, Push or
// other locking members without deadlock.
void LoopbackServer::ClientLoop(ServerClient* c) {
  ConnectHandler onConnect;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!silent_) onConnect = onConnect_;
  }
  if (onConnect) onConnect(*c);
  // Room for the largest message; pages are touched only as messages fill them.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[TVTCPC_MAX_MESSAGE]);
  for (;;) {
    {
      std::unique_lock<std::mutex> l(mu_);
      // While reading is off, the loop parks here before its next receive, so at most the message
      // already being received gets through; Stop's notify also releases it.
      cv_.wait(l, [&] { return reading_ || stopping_; });
      if (stopping_) break;
    }
    int n = tvtcpc_receive(c->handle_, buf.get(), TVTCPC_MAX_MESSAGE);
    // Zero or negative means the peer closed, Drop or Stop disconnected, or the receive failed;
    // each ends the loop.
    if (n <= 0) break;
    Message m(buf.get(), buf.get() + n);
    Handler h;
    {
      std::lock_guard<std::mutex> l(mu_);
      // The count grows even when recording is off, which is what WaitForMessages waits on.
      ++receivedCount_;
      if (recording_) received_.emplace_back(c->index_, m);
      if (!silent_) h = handler_;
      cv_.notify_all();
    }
    if (h) h(*c, m);
  }
  std::lock_guard<std::mutex> l(mu_);
  // Written under the mutex because WaitForClosed reads it in its predicate.
  c->closed_ = true;
  cv_.notify_all();
}

// Returns nullptr for an index out of range. The pointer stays valid for the server's lifetime
// because entries are never removed.
ServerClient* LoopbackServer::Client(int index) {
  std::lock_guard<std::mutex> l(mu_);
  if (index < 0 || size_t(index) >= clients_.size()) return nullptr;
  return clients_[size_t(index)].get();
}

size_t LoopbackServer::ClientCount() {
  std::lock_guard<std::mutex> l(mu_);
  return clients_.size();
}

// Counts every client accepted so far, closed ones included.
bool LoopbackServer::WaitForClients(size_t n, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return clients_.size() >= n; });
}

// Filters the recorded list by client index, keeping arrival order; the result is empty when
// recording was off.
std::vector<Message> LoopbackServer::Received(int client) {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Message> out;
  for (auto& [i, m] : received_)
    if (i == client) out.push_back(m);
  return out;
}

std::vector<std::pair<int, Message>> LoopbackServer::AllReceived() {
  std::lock_guard<std::mutex> l(mu_);
  return received_;
}

bool LoopbackServer::WaitForMessages(size_t n, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return receivedCount_ >= n; });
}

// pred runs under the mutex on every wake-up, against all recorded messages from the first one. It
// must not call back into the server, and a match that arrived before this call wins at once.
bool LoopbackServer::WaitForMessage(const std::function<bool(const Message&)>& pred, uint32_t timeoutMs,
                                    Message* out) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
    for (auto& [i, m] : received_) {
      if (pred(m)) {
        if (out) *out = m;
        return true;
      }
    }
    return false;
  });
}

// An index not yet accepted keeps the wait going until that client appears and closes, or the time
// runs out.
bool LoopbackServer::WaitForClosed(int client, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
    return client >= 0 && size_t(client) < clients_.size() && clients_[size_t(client)]->closed_;
  });
}

bool LoopbackServer::Push(int client, const void* data, size_t len) {
  ServerClient* c = Client(client);
  return c && c->Send(data, len);
}

// The count is taken once, so clients accepted during the loop are skipped; failed pushes to
// closed clients are ignored.
void LoopbackServer::PushAll(const Message& m) {
  size_t n = ClientCount();
  for (size_t i = 0; i < n; ++i) Push(int(i), m);
}

void LoopbackServer::Drop(int client) {
  if (ServerClient* c = Client(client)) c->Drop();
}

void LoopbackServer::StopReading() {
  std::lock_guard<std::mutex> l(mu_);
  reading_ = false;
}

void LoopbackServer::ResumeReading() {
  std::lock_guard<std::mutex> l(mu_);
  reading_ = true;
  cv_.notify_all();
}

void LoopbackServer::SetSilent(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  silent_ = on;
}

bool LoopbackServer::Silent() {
  std::lock_guard<std::mutex> l(mu_);
  return silent_;
}

// Builds a frame whose 4-byte little-endian head announces the full size of m but carries at most
// keep body bytes, writes it on the raw descriptor and drops the connection. Example: m of 1000
// bytes with keep 300 gives a 304-byte write whose head says 1000.
bool LoopbackServer::PushCut(int client, const Message& m, size_t keep) {
  ServerClient* c = Client(client);
  if (!c) return false;
  Message cut(4 + std::min(keep, m.size()));
  const uint32_t n = uint32_t(m.size());
  for (int i = 0; i < 4; ++i) cut[size_t(i)] = uint8_t(n >> (8 * i));  // little-endian length
  // cut.size() - 4 equals min(keep, m.size()), so the copy never reads past m.
  std::copy(m.begin(), m.begin() + ptrdiff_t(cut.size() - 4), cut.begin() + 4);
  const bool sent = SendAll(c->raw_, cut.data(), cut.size());
  // Drops even when the write failed; the result reports only the write.
  c->Drop();
  return sent;
}

bool LoopbackServer::PushRaw(int client, const void* data, size_t len) {
  ServerClient* c = Client(client);
  return c && SendAll(c->raw_, data, len);
}

// Reads the ephemeral port the system assigned, then stops, so nothing listens on it afterwards.
uint16_t ClosedPort() {
  LoopbackServer s;
  s.Start();
  const uint16_t port = s.Port();
  s.Stop();
  return port;
}

}  // namespace qv::testing
