// Loopback server kit for tests: listens on 127.0.0.1 at an ephemeral port, accepts any number
// of clients, and speaks the transport's framing through the transport itself (each accepted
// socket is a tvtcpc handle). Every received message is recorded; a handler scripts answers on
// the client's own thread; tests can push messages and drop connections, and turn on the faults
// of a broken or hostile server (a server that stops reading, a silent one, a message cut in
// its frame), so every fake server built on the kit has them.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/socket.h"
#include "platform/net/wait.h"

namespace qv::testing {

using Message = std::vector<uint8_t>;

class LoopbackServer;

// One accepted client as the handler sees it.
class ServerClient {
 public:
  int Index() const { return index_; }
  // Sends one message to this client; false when the connection is gone. While the server is
  // silent the message is dropped and the call reports success.
  bool Send(const void* data, size_t len);
  bool Send(const Message& m) { return Send(m.data(), m.size()); }
  // Closes the connection from the server side.
  void Drop();

 private:
  friend class LoopbackServer;
  ServerClient(LoopbackServer* server, int index, int handle, net::TcpSocket raw)
      : server_(server), index_(index), handle_(handle), raw_(std::move(raw)) {}
  LoopbackServer* const server_;
  const int index_;
  int handle_;
  net::TcpSocket raw_;  // a second descriptor of the handle's socket, for writes past the framing
  std::thread thread_;
  bool closed_ = false;  // the client's connection ended (peer close or Drop)
};

class LoopbackServer {
 public:
  // Called on the client's receive thread for every message it sends.
  using Handler = std::function<void(ServerClient& client, const Message& msg)>;
  // Called on the client's receive thread right after accept.
  using ConnectHandler = std::function<void(ServerClient& client)>;

  LoopbackServer();
  ~LoopbackServer();  // stops
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Listens on 127.0.0.1:port (0 = ephemeral). False when the port cannot be bound.
  bool Start(uint16_t port = 0);
  uint16_t Port() const { return port_; }
  // Closes the listener and every connection; joins all threads. Repeatable.
  void Stop();

  // Set before Start (or while no client talks).
  void SetHandler(Handler h);
  void SetConnectHandler(ConnectHandler h);
  // Whether received messages are kept for Received/AllReceived (on by default; benchmarks
  // turn it off).
  void SetRecording(bool on);

  size_t ClientCount();
  // Waits (real time) until at least n clients were accepted.
  bool WaitForClients(size_t n, uint32_t timeoutMs = 5000);
  // Messages received from one client, in order.
  std::vector<Message> Received(int client);
  // Every received message with the client index, in arrival order.
  std::vector<std::pair<int, Message>> AllReceived();
  // Waits (real time) until at least n messages arrived in total (recorded or not).
  bool WaitForMessages(size_t n, uint32_t timeoutMs = 5000);
  // Waits (real time) until a message matching pred arrived; returns it through out.
  bool WaitForMessage(const std::function<bool(const Message&)>& pred, uint32_t timeoutMs = 5000,
                      Message* out = nullptr);
  // Waits until the given client's connection ended.
  bool WaitForClosed(int client, uint32_t timeoutMs = 5000);

  // Sends a message to one client / every connected client.
  bool Push(int client, const void* data, size_t len);
  bool Push(int client, const Message& m) { return Push(client, m.data(), m.size()); }
  void PushAll(const Message& m);
  // Closes one client's connection from the server side.
  void Drop(int client);

  // Faults.
  // The server stops reading: every client's loop takes at most the message it is already
  // receiving, then nothing more (clients accepted later too); a peer's close goes unnoticed
  // until reading resumes. Called before Start, it also gives every connection the smallest
  // receive window, so a client's sends block after a few KiB instead of several MiB (a window
  // cannot shrink safely once data flows, so a later call leaves windows as they are).
  void StopReading();
  void ResumeReading();
  // A silent server: connections stay open and messages are still read and recorded, but no
  // handler runs (connect handler included) and nothing is sent (ServerClient::Send, Push and
  // PushAll drop their message and report success), so a client hears nothing at all.
  void SetSilent(bool on);
  bool Silent();
  // Sends the frame head of m and its first `keep` bytes to one client, then closes the
  // connection: a message cut in the middle of its frame. PushCut and PushRaw write past the
  // transport: no other send to that client may be under way.
  bool PushCut(int client, const Message& m, size_t keep);
  // Raw bytes on a client's connection, outside the framing (for example a frame head that
  // announces more than the transport carries). Ignores silence.
  bool PushRaw(int client, const void* data, size_t len);

 private:
  friend class ServerClient;
  void AcceptLoop();
  void ClientLoop(ServerClient* c);
  ServerClient* Client(int index);

  net::TcpListener listener_;
  net::WakeEvent wake_;
  uint16_t port_ = 0;
  std::thread acceptThread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<ServerClient>> clients_;
  std::vector<std::pair<int, Message>> received_;
  Handler handler_;
  ConnectHandler onConnect_;
  bool stopping_ = false;
  bool recording_ = true;
  bool reading_ = true;
  bool silent_ = false;
  size_t receivedCount_ = 0;
};

// A loopback port on which nothing listens: one a server was started on and stopped again.
uint16_t ClosedPort();

}  // namespace qv::testing
