// CMediaSession: the TCP session with a media server. Its thread connects, sends the connect
// tag and the login, dispatches the server's answers, sends heartbeats, reconnects every 2 s
// after a break and then asks again for every stream it was receiving, repeating the requests
// every 5 s until the server acknowledges them. Datagrams that arrive inside the connection
// go to the datagram transport; the first login answer of a session starts that transport.
//
// Faults of the server are the session's own business, so every media control built on it
// inherits them: a message longer than the receive buffer is logged and skipped (the
// connection is fine); a send the server does not take within 10 s fails and breaks the
// connection; a connection on which nothing came from the server for three heartbeat periods
// (60 s) counts as lost. Both take the reconnect road. Every stop path disconnects before it
// joins a thread, so no thread stays blocked in a send.
//
// The session does not know the streams, views or host events: it reports to its owner
// through IMediaSessionOwner and reads the audio receive list through IAudioReceiveList (both
// implemented by the media control). Waits follow the process clock.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/thread_base.h"
#include "platform/os/sync.h"

class CStreamControl;
class IStreamControlSink;

// Events of the session for its owner (the media control forwards them to the host's
// IMediaControlNotify and starts or stops its own streams). Called on the session thread.
class IMediaSessionOwner {
 public:
  virtual ~IMediaSessionOwner() = default;
  // After each login answer (success = result 0); false when a connect, a reconnect or the
  // connection fails (never while the session is stopping).
  virtual void OnLoginMediaServer(bool success) = 0;
  // The server asks for, or no longer wants, the own video / audio.
  virtual void OnStartSendVideo(bool ok) = 0;
  virtual void OnStopSendVideo(bool ok) = 0;
  virtual void OnChangeVideoSize(uint16_t value) = 0;
  virtual void OnStartSendAudio(bool ok) = 0;
  virtual void OnStopSendAudio(bool ok) = 0;
};

// The audio stream's receive list and private speech marks, as the session needs them.
class IAudioReceiveList {
 public:
  virtual ~IAudioReceiveList() = default;
  // Adds / removes a received stream (the audio engine's stream too).
  virtual void AddRecvStream(uint16_t wMediaID, uint32_t dwParam) = 0;
  virtual void RemoveRecvStream(uint16_t wMediaID) = 0;
  // True when the stream is received; its dwParam through the pointer.
  virtual bool FindRecvStream(uint16_t wMediaID, uint32_t* dwParam) = 0;
  // Every received stream in id order (the reconnect copy).
  virtual std::vector<std::pair<uint16_t, uint32_t>> RecvStreams() = 0;
  // A start request for the stream went out: a private speech member loses its group-start mark.
  virtual void OnStartRecvRequested(uint16_t wMediaID) = 0;
  // True when the stream belongs to a private speech group (its group-start mark is then set
  // and the stream must keep running).
  virtual bool KeepForPrivateGroup(uint16_t wMediaID) = 0;
};

class CMediaSession : public CMediaThread {
 public:
  static constexpr int kReceiveSize = 64000;
  static constexpr uint32_t kReconnectWaitMs = 2000;
  static constexpr int kReceiveSeconds = 5;
  static constexpr uint32_t kHeartbeatAfterMs = 20000;
  static constexpr uint32_t kHeartbeatGapMs = 1000;
  static constexpr uint32_t kResendGapMs = 5000;
  // Time limit of every send on the connection (process clock).
  static constexpr uint32_t kSendLimitMs = 10000;
  // Nothing from the server for this long: the connection is half-open and counts as lost.
  static constexpr uint32_t kSilenceLimitMs = 3 * kHeartbeatAfterMs;

  // transport and its sink may be null (the session then starts no transport); owner and
  // audio may be null (events are then skipped).
  CMediaSession(IMediaSessionOwner* owner, IAudioReceiveList* audio, CStreamControl* transport,
                IStreamControlSink* transportSink);
  ~CMediaSession() override;  // CloseSocket

  // Ends an earlier connection, stores the login values and starts the session thread.
  bool LoginMediaServer(uint16_t wLocalMediaID, const char* server, uint16_t port, uint32_t dwParam1,
                        uint32_t dwParam2);
  // Disconnects (freeing every blocked send), stops the transport and the thread and empties
  // the request lists; 1.
  int LogoutMediaServer();
  // Disconnects (waking the thread's receive and any blocked send), joins the thread and frees
  // the connection.
  void CloseSocket();

  // Requests (nonzero when sent or tried; see each).
  int StartRecvAudio(uint16_t wMediaID, uint32_t dwParam);
  int StopRecvAudio(uint16_t wMediaID);
  int SendStartRecvVideo(uint16_t wMediaID, uint32_t dwParam);
  int SendStopRecvVideo(uint16_t wMediaID);
  int SendStartRecvAudio(uint16_t wMediaID, uint32_t dwParam);
  int SendStopRecvAudio(uint16_t wMediaID);
  int SendPauseRecvVideo(uint16_t wMediaID, uint8_t bPause);
  // The own id sends nothing and returns 1.
  int SendChangeVideoSize(uint16_t wMediaID, uint16_t value, int16_t height);
  int SendHeartbeat();
  // Sends one message on the connection: 0 (nothing sent) when down and stopping; else 1.
  int SendData(const void* message, int length);
  // Removes a stream from the video receive list and the pending video list.
  void ForgetRecvVideo(uint16_t wMediaID);

  // The dispatcher for one received message (the session thread's; public for tests).
  void ProcessRecvData(const uint8_t* data, int length);

  uint16_t LocalMediaID() const { return localId_; }
  bool Connected() const { return connected_.load(); }
  bool ResendPending() const { return resendPending_.load(); }
  std::map<uint16_t, uint32_t> PendingVideo();
  std::map<uint16_t, uint32_t> PendingAudio();
  std::map<uint16_t, uint32_t> VideoRecvList();

 private:
  uint32_t Run() override;  // ThreadPro
  bool ConnectServer();
  // The connection broke or went silent: unless stopping, the owner hears it; then the 2 s
  // wait before the reconnect.
  void ConnectionLost();
  int ResendAVList();
  void OnLoginAnswer(uint16_t result, const uint16_t* ports, size_t portCount);

  IMediaSessionOwner* const owner_;
  IAudioReceiveList* const audio_;
  CStreamControl* const transport_;
  IStreamControlSink* const transportSink_;

  std::mutex listLock_;
  std::map<uint16_t, uint32_t> videoRecv_;
  std::map<uint16_t, uint32_t> pendingVideo_;
  std::map<uint16_t, uint32_t> pendingAudio_;

  std::atomic<int> handle_{0};
  uint16_t localId_ = 0;
  char host_[16] = {};
  uint16_t port_ = 0;
  uint32_t dwParam1_ = 0, dwParam2_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> connected_{false};
  bool firstLogin_ = true;
  std::atomic<bool> resendPending_{false};
  std::atomic<uint32_t> lastHeard_{0};
  qv::os::Event stop_{true, false};
};
