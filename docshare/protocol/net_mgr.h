// CNetMgr: one client connection to one server over tvtcpc. Its receive thread connects (again
// every 8,000 ms until it succeeds), then receives every message whole into a buffer of its
// receive pool and puts it on the busy list. When the connection breaks it leaves one
// zero-length buffer (the disconnect marker) on the busy list and ends; the owner deletes the
// object and makes a new one to reconnect. The owner drains the busy list on its own thread
// (GetBusyBuffer / PutFreeBuffer on this object) and may send from any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "foundation/buffer_pool.h"
#include "foundation/thread_base.h"
#include "platform/os/sync.h"

// The two configurations of the class: the whiteboard client and the media-server client.
struct NetMgrConfig {
  uint32_t bufferCount;
  uint32_t bufferSize;
  std::vector<uint8_t> firstMessage;  // sent after connecting, before the connection counts
  uint32_t freeBufferWaitMs;          // qv::os::kInfinite: a stopped pool ends the thread
  int shortestMessage;                // a shorter receive result counts as a broken connection
  bool logErrorCodes;                 // failure lines carry the system error code

  static NetMgrConfig Whiteboard();
  static NetMgrConfig MediaServer();
};

class CNetMgr : public CThreadBase, public CBufferPool {
 public:
  static constexpr uint32_t kRetryMs = 8000;
  static constexpr uint32_t kMaxAttempts = 999999;
  static constexpr size_t kMaxHost = 259;
  // Time limit of one send (process clock).
  static constexpr unsigned kSendLimitMs = 10000;

  explicit CNetMgr(const NetMgrConfig& config = NetMgrConfig::Whiteboard());
  // Closes the connection (CloseConnect) and frees the pool with its buffers.
  ~CNetMgr() override;

  // Starts connecting to host:port on the receive thread; does not wait for the connection.
  // 0 for a null host, a host longer than kMaxHost characters or port 0. A second call while
  // the thread exists only updates host and port and resets the events.
  int Start(const char* host, uint32_t port);
  // Sends one whole message while connected: 1 on success, 0 (and a log line) otherwise.
  // Safe from any thread, also while another thread closes the connection. A send the server
  // does not take within kSendLimitMs fails and breaks the connection.
  int SendData(const void* data, int size);
  // Ends the connection and the receive thread (waits for it); always 1. Not from the
  // receive thread.
  int CloseConnect();

  // 1 from a successful connect until the connection is seen broken or closed.
  int IsStarted() const { return m_bStart.load(); }

  uint32_t Run() override { return ThreadProc(); }

 private:
  uint32_t ThreadProc();
  int ConnectServer();
  int OpenConnect();

  const NetMgrConfig config_;
  std::mutex addressLock_;  // host and port: a second Start may change them while connecting
  std::string host_;
  uint16_t port_ = 0;
  qv::os::Event evStop_{true, false};
  qv::os::Event evWake_{true, false};
  std::atomic<int> m_bStart{0};
  std::atomic<int> handle_{0};
  // Senders hold it shared; freeing the handle holds it exclusively, so no send reaches a
  // freed handle.
  std::shared_mutex handleGate_;
};
