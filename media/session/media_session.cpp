/*
 * Runs the client side of the media-server TCP session on its own thread. Run connects through
 * ConnectServer, receives one message at a time and passes it to ProcessRecvData, which decodes it
 * with ReadServerMessage and then reports to the owner, updates the request lists or hands a
 * datagram to the transport. Requests from other threads go out through SendData on the same
 * handle. The three request maps share listLock_: videoRecv_ holds every video stream requested
 * and not forgotten, while pendingVideo_ and pendingAudio_ hold requests that ResendAVList repeats
 * until their start answers remove them. Stopping uses stopping_ and stop_, and CloseSocket
 * disconnects before it joins the thread.
 */
#include "media/session/media_session.h"

#include <cstdio>
#include <cstring>

#include "foundation/log.h"
#include "media/session/media_protocol.h"
#include "media/session/stream_control.h"
#include "outside/tvtcpc/tvtcpc.h"
#include "platform/os/clock.h"
#include "platform/os/debug_output.h"
#include "platform/os/text.h"

using qv::os::GetTickCount;
namespace proto = qv::media;

namespace {

// A debugger line given in UTF-8 source text, written as GBK.
void DebugLine(const char* utf8) {
  // The GBK conversion is done only while a debugger listens, so it costs nothing otherwise.
  if (qv::os::DebugOutputListening()) qv::os::DebugOutput(qv::os::Utf8ToGbk(utf8).c_str());
}

}  // namespace

// Only stores the pointers; nothing connects until LoginMediaServer starts the thread.
CMediaSession::CMediaSession(IMediaSessionOwner* owner, IAudioReceiveList* audio, CStreamControl* transport,
                             IStreamControlSink* transportSink)
    : owner_(owner), audio_(audio), transport_(transport), transportSink_(transportSink) {}

// Destruction goes through CloseSocket, so the thread is joined and the handle freed before the
// members go away.
CMediaSession::~CMediaSession() { CloseSocket(); }

bool CMediaSession::LoginMediaServer(uint16_t wLocalMediaID, const char* server, uint16_t port, uint32_t dwParam1,
                                     uint32_t dwParam2) {
  // Any earlier thread is joined here first, so the fields below are written while no thread reads
  // them.
  CloseSocket();
  stopping_ = false;
  connected_ = false;
  // With this set, the next login answer starts the transport instead of re-requesting streams.
  firstLogin_ = true;
  localId_ = wLocalMediaID;
  // The host is cut to 15 characters so the terminating zero always fits in host_; a 20-character
  // name keeps its first 15, and a null server gives an empty host.
  size_t n = server ? strnlen(server, sizeof(host_) - 1) : 0;
  std::memcpy(host_, server ? server : "", n);
  host_[n] = 0;
  port_ = port;
  dwParam1_ = dwParam1;
  dwParam2_ = dwParam2;
  // stop_ may still be set from an earlier logout or close; without this reset the new thread
  // would leave Run at its first check.
  stop_.Reset();
  return Start();
}

int CMediaSession::LogoutMediaServer() {
  // Set first, so failures caused by the disconnect below are not reported to the owner as a lost
  // login (ConnectionLost checks it).
  stopping_ = true;
  LogPrintLevel(3, "CMediaControl::LogoutMediaServer 1\n");
  // Disconnect before joining anything: the transport thread may sit in a TCP-path send to a
  // server that stopped reading, and only the disconnect frees it.
  if (int h = handle_.load()) {
    connected_ = false;
    tvtcpc_disconnect(h);
  }
  if (transport_) transport_->DeconnectStreamServer();
  // Wakes the session thread from a reconnect wait, so the join in CloseSocket does not sit out
  // the 2 s.
  stop_.Set();
  LogPrintLevel(3, "CMediaControl::LogoutMediaServer 2\n");
  CloseSocket();
  // A login answer handled just before the thread stopped may have started the transport again.
  if (transport_) transport_->DeconnectStreamServer();
  {
    std::lock_guard<std::mutex> l(listLock_);
    // Cleared only after the thread is joined, so no late answer refills them.
    pendingVideo_.clear();
    pendingAudio_.clear();
    videoRecv_.clear();
  }
  resendPending_ = false;
  LogPrintLevel(3, "CMediaControl::LogoutMediaServer 3\n");
  return 1;
}

void CMediaSession::CloseSocket() {
  // Stopping is visible before the handle is read: a thread storing a new handle after this
  // read sees it and gives up (ConnectServer).
  if (HasThread()) stopping_ = true;
  // The disconnect only wakes a blocked receive or send; the handle stays stored until after the
  // join, so the thread never uses a freed handle.
  if (handle_.load() != 0) {
    connected_ = false;
    stopping_ = true;
    LogPrintLevel(3, "CMediaControl::CloseSocket\n");
    tvtcpc_disconnect(handle_.load());
    LogPrintLevel(3, "CMediaControl::CloseSocket tvtcpc_disconnect\n");
  }
  if (HasThread()) {
    // The thread may sit in its reconnect wait without a connection: wake that wait too.
    stopping_ = true;
    stop_.Set();
    Stop();
    LogPrintLevel(3, "CMediaControl::CloseSocket StopThread\n");
  }
  if (handle_.load() != 0) {
    // exchange takes the handle and leaves 0 in one step, so from here on handle_ reads 0 and a
    // repeated CloseSocket skips the close.
    int h = handle_.exchange(0);
    tvtcpc_closesocket(&h);
    LogPrintLevel(3, "CMediaControl::CloseSocket tvtcpc_closesocket\n");
  }
}

int CMediaSession::SendData(const void* message, int length) {
  // Sends are refused only when the connection is down and stopping; while down but not stopping
  // the send is still tried, e.g. the login on a handle ConnectServer has just connected.
  if (!connected_ && stopping_) return 0;
  int sent = tvtcpc_send(handle_.load(), message, length);
  // A short send marks the connection down; Run reconnects on its next turn, after its current
  // receive returns.
  if (sent != length) {
    connected_ = false;
    LogPrintLevel(3, "CMediaControl::SendData failed size=%d\r\n", length);
  }
  // The result is 1 whenever a send was tried, whatever it achieved, so ResendAVList goes on after
  // a failed send.
  return 1;
}

namespace {
int Send(CMediaSession* s, const proto::Bytes& m) { return s->SendData(m.data(), int(m.size())); }
}  // namespace

int CMediaSession::StartRecvAudio(uint16_t wMediaID, uint32_t dwParam) {
  int r = SendStartRecvAudio(wMediaID, dwParam);
  // The audio list hears of the request only when SendStartRecvAudio returned nonzero: the id was
  // nonzero and the send was tried.
  if (r && audio_) audio_->OnStartRecvRequested(wMediaID);
  return r;
}

int CMediaSession::StopRecvAudio(uint16_t wMediaID) {
  // A stream kept for a private speech group stays received, and the call reports success without
  // sending a request.
  if (audio_ && audio_->KeepForPrivateGroup(wMediaID)) return 1;
  return SendStopRecvAudio(wMediaID);
}

int CMediaSession::SendStartRecvVideo(uint16_t wMediaID, uint32_t dwParam) {
  {
    std::lock_guard<std::mutex> l(listLock_);
    // Recorded before sending, so a reconnect re-requests the stream even when this send is lost;
    // a repeated id only replaces its dwParam.
    videoRecv_[wMediaID] = dwParam;
  }
  return Send(this, proto::BuildStartRecvVideo(wMediaID, dwParam));
}

// Leaves videoRecv_ and pendingVideo_ unchanged; ForgetRecvVideo drops the stream from both.
int CMediaSession::SendStopRecvVideo(uint16_t wMediaID) { return Send(this, proto::BuildStopRecvVideo(wMediaID)); }

void CMediaSession::ForgetRecvVideo(uint16_t wMediaID) {
  std::lock_guard<std::mutex> l(listLock_);
  videoRecv_.erase(wMediaID);
  pendingVideo_.erase(wMediaID);
}

int CMediaSession::SendStartRecvAudio(uint16_t wMediaID, uint32_t dwParam) {
  // Id 0 is refused before the audio list or the server hears of it.
  if (wMediaID == 0) return 0;
  if (audio_) audio_->AddRecvStream(wMediaID, dwParam);
  return Send(this, proto::BuildStartRecvAudio(wMediaID, dwParam));
}

int CMediaSession::SendStopRecvAudio(uint16_t wMediaID) {
  if (wMediaID == 0) return 0;
  if (audio_) audio_->RemoveRecvStream(wMediaID);
  {
    std::lock_guard<std::mutex> l(listLock_);
    // Removing the stream from pendingAudio_ keeps ResendAVList from starting a stream that was
    // just stopped.
    pendingAudio_.erase(wMediaID);
  }
  return Send(this, proto::BuildStopRecvAudio(wMediaID));
}

int CMediaSession::SendPauseRecvVideo(uint16_t wMediaID, uint8_t bPause) {
  LogPrintLevel(3, "CMediaControl::SendPauseRecvVideo wMediaID=%d bPause=%d\n", wMediaID, bPause);
  return Send(this, proto::BuildPauseRecvVideo(wMediaID, bPause));
}

int CMediaSession::SendChangeVideoSize(uint16_t wMediaID, uint16_t value, int16_t height) {
  // The local id is the own video, so no request goes out for it, yet the call still reports
  // success.
  if (wMediaID == localId_) return 1;
  // VideoSizeClass maps the view height to a class from 1 to 7, sent as bVideoSizeType.
  const uint16_t sizeType = proto::VideoSizeClass(height);
  char line[160];
  std::snprintf(line, sizeof(line), "wMediaId :%d改变的宽度为%d,发送给服务器的数据大小为%d", wMediaID, height, sizeType);
  DebugLine(line);
  LogPrintLevel(3, "CMediaControl::SendChangeVideoSize wMediaID=%d bVideoSizeType=%d\n", wMediaID, sizeType);
  return Send(this, proto::BuildChangeVideoSize(wMediaID, value, sizeType));
}

int CMediaSession::SendHeartbeat() { return Send(this, proto::BuildHeartbeat()); }

bool CMediaSession::ConnectServer() {
  // A handle left by a lost connection is taken out and closed before a new one is made.
  int h = handle_.exchange(0);
  if (h) tvtcpc_closesocket(&h);
  h = tvtcpc_socket();
  handle_ = h;
  if (stopping_) return false;  // CloseSocket missed this handle; it is freed with the others
  // A server that stops reading must not hold a sender for ever.
  tvtcpc_setsendtimeout(h, kSendLimitMs);
  if (h == 0 || !tvtcpc_connect(h, host_, port_)) {
    LogPrintLevel(3, "CMediaControl  connect mediaserver=%s, port=%d failed\r\n", host_, port_);
    return false;
  }
  connected_ = true;
  const proto::Bytes tag = proto::BuildConnectTag();
  // The connect tag goes straight to tvtcpc_send, without a command header and without SendData's
  // failure handling; the login follows as the first message.
  tvtcpc_send(h, tag.data(), int(tag.size()));
  LogPrintLevel(3, "CMediaControl connect success %s, port=%d Send login packet\r\n", host_, port_);
  // True whenever the login was tried, since SendData returns 1; the login answer arrives later
  // through ProcessRecvData.
  return Send(this, proto::BuildLogin(localId_, dwParam1_, dwParam2_)) != 0;
}

void CMediaSession::ConnectionLost() {
  connected_ = false;
  if (!stopping_ && owner_) owner_->OnLoginMediaServer(false);
}

uint32_t CMediaSession::Run() {
  std::vector<uint8_t> buffer(kReceiveSize);
  // All timers are GetTickCount milliseconds compared by unsigned subtraction, so the differences
  // stay right when the counter wraps.
  uint32_t lastHeartbeat = 0, lastResend = 0;
  uint32_t lastTraffic = 0;  // anything from the server
  LogPrintLevel(3, "CMediaControl::ThreadPro Begin\r\n");
  for (;;) {
    if (stopping_ || stop_.IsSet()) break;
    if (!connected_) {
      if (!ConnectServer()) {
        if (!stopping_ && owner_) owner_->OnLoginMediaServer(false);
        LogPrintLevel(3, "CMediaControl::ThreadPro media=%d Disconnect from server and reconnect failed\r\n", localId_);
        stop_.Wait(kReconnectWaitMs);
        continue;
      }
      LogPrintLevel(3, "CMediaControl  connect media=%d server success\r\n", localId_);
      // The silence timer restarts with each new connection; otherwise reconnect time would count
      // as silence, e.g. a 70 s outage would drop the new connection at once.
      lastTraffic = GetTickCount();
    }
    // Waits up to 5 s for one message; 0 means the wait ran out, and the silence, heartbeat and
    // resend checks below still run.
    const int n = tvtcpc_receivetimeout(handle_.load(), buffer.data(), kReceiveSize, kReceiveSeconds);
    if (n == TVTCPC_ERR_TOO_LONG) {
      // Drained by the transport; the connection is sound.
      LogPrintLevel(1, "CMediaControl::ThreadPro media=%d message longer than %d bytes dropped\r\n", localId_,
                    kReceiveSize);
      lastTraffic = GetTickCount();
      continue;
    }
    // Any other negative result is a broken connection.
    if (n < 0) {
      ConnectionLost();
      LogPrintLevel(3, "CMediaControl::ThreadPro media=%d Disconnect from server tvtcpc_receivetimeout=%d\r\n", localId_, n);
      stop_.Wait(kReconnectWaitMs);
      continue;
    }
    const uint32_t now = GetTickCount();
    if (n > 0) {
      lastTraffic = now;
      ProcessRecvData(buffer.data(), n);
    } else if (now - lastTraffic > kSilenceLimitMs) {
      // Half-open: heartbeats went unanswered and nothing else came either.
      LogPrintLevel(3, "CMediaControl::ThreadPro media=%d nothing from server for %u ms\r\n", localId_,
                    now - lastTraffic);
      tvtcpc_disconnect(handle_.load());
      ConnectionLost();
      stop_.Wait(kReconnectWaitMs);
      continue;
    }
    // Only heartbeat answers move lastHeard_, so a heartbeat goes out once 20 s have passed
    // without one, then at most once a second for as long as no answer comes.
    if (now - lastHeard_ > kHeartbeatAfterMs && now - lastHeartbeat > kHeartbeatGapMs) {
      lastHeartbeat = now;
      SendHeartbeat();
    }
    // Pending requests are repeated every 5 s until ResendAVList finds both lists empty and clears
    // the flag.
    if (resendPending_ && now - lastResend > kResendGapMs) {
      ResendAVList();
      lastResend = now;
    }
  }
  LogPrintLevel(3, "CMediaControl::ThreadPro End\r\n");
  return 0;
}

void CMediaSession::OnLoginAnswer(uint16_t result, const uint16_t* ports, size_t portCount) {
  // The sink is set before the transport starts or reannounces, because SendChangeNetType and
  // ReportNetType do nothing without it.
  if (transport_ && transportSink_) transport_->SetOwner(transportSink_);
  // Only the first answer after LoginMediaServer starts the transport with the server's port list;
  // later answers follow reconnects.
  if (firstLogin_) {
    if (transport_) transport_->ConnectStreamServer(localId_, host_, ports, portCount);
    firstLogin_ = false;
    LogPrintLevel(3, "First login media server success \n");
  } else {
    // After a reconnect the server hears the current datagram path again, then every received
    // stream becomes pending and is requested anew.
    if (transport_) transport_->ReannounceNetType();
    std::vector<std::pair<uint16_t, uint32_t>> audio;
    if (audio_) audio = audio_->RecvStreams();
    {
      std::lock_guard<std::mutex> l(listLock_);
      pendingAudio_.clear();
      // Pending audio is rebuilt from the audio list, so streams stopped meanwhile are not
      // requested; pending video copies every requested video stream.
      for (const auto& [id, param] : audio) pendingAudio_[id] = param;
      pendingVideo_ = videoRecv_;
    }
    resendPending_ = true;
    LogPrintLevel(3, "Reconnect login media server success \n");
    // The first resend goes out at once; Run repeats it every 5 s while resendPending_ stays set.
    ResendAVList();
  }
  if (owner_) owner_->OnLoginMediaServer(result == 0);
}

void CMediaSession::ProcessRecvData(const uint8_t* data, int length) {
  if (!data || length <= 0) return;
  // ReadServerMessage checks length and version, so each case below reads its fields without
  // further checks; datagram points into data and is used before returning.
  const proto::ServerMessage m = proto::ReadServerMessage(data, size_t(length));
  const uint16_t result = m.head.wResult;
  switch (m.kind) {
    case proto::ServerMessage::kShort:
    // Short and wrong-length messages are dropped; only a wrong-length size-change answer writes a
    // debugger line.
    case proto::ServerMessage::kWrongLength:
      if (m.head.wCmdID == proto::RESPONSE_MD_CHANGE_VIDEO_SIZE && m.kind == proto::ServerMessage::kWrongLength)
        DebugLine("数据大小出错！！！！！！！！！！！！！！！！！！！！！！！！！！！！");
      return;
    case proto::ServerMessage::kBadVersion:
      LogPrintLevel(1, "CMediaControl::ProcessRecvData pHeader->wCmdID=%d pHeader->nVersion=%d LUMORA_CMD_VERSION=%d\n",
                    m.head.wCmdID, int(m.head.nVersion), int(proto::LUMORA_CMD_VERSION));
      return;
    case proto::ServerMessage::kLogin:
      OnLoginAnswer(result, m.ports, m.portCount);
      return;
    case proto::ServerMessage::kStartRecvVideo:
      // Only a successful answer clears the pending entry; a failed one leaves it for the next
      // resend.
      if (result == 0) {
        {
          std::lock_guard<std::mutex> l(listLock_);
          pendingVideo_.erase(m.wMediaID);
        }
        LogPrintLevel(3, "RESPONSE_MD_START_RECV_VIDEO wResult = %d wMediaID=%d\n", result, m.wMediaID);
      }
      return;
    case proto::ServerMessage::kStartSendVideo:
      if (owner_) owner_->OnStartSendVideo(result == 0);
      return;
    case proto::ServerMessage::kStopSendVideo:
      if (owner_) owner_->OnStopSendVideo(result == 0);
      return;
    case proto::ServerMessage::kChangeVideoSize:
      if (owner_) {
        owner_->OnChangeVideoSize(m.value);
        char line[96];
        std::snprintf(line, sizeof(line), "视频%d接收到的服务器端数据的大小为%d", localId_, m.value);
        DebugLine(line);
      }
      return;
    case proto::ServerMessage::kStartRecvAudio:
      if (result == 0) {
        {
          std::lock_guard<std::mutex> l(listLock_);
          pendingAudio_.erase(m.wMediaID);
        }
        LogPrintLevel(3, "RESPONSE_MD_START_RECV_AUDIO wResult = %d wMediaID=%d\n", result, m.wMediaID);
      }
      return;
    case proto::ServerMessage::kStartSendAudio:
      if (owner_) owner_->OnStartSendAudio(result == 0);
      return;
    case proto::ServerMessage::kStopSendAudio:
      if (owner_) owner_->OnStopSendAudio(result == 0);
      return;
    case proto::ServerMessage::kHeartbeat:
      // This is the only place lastHeard_ moves, and it decides when Run sends the next heartbeat.
      lastHeard_ = GetTickCount();
      return;
    case proto::ServerMessage::kResendAV: {
      uint32_t param = 0;
      // Kind 1 asks for audio, any other kind for video; a stream is queued again only while still
      // received, with its stored dwParam.
      if (m.resendKind == 1) {
        if (audio_ && audio_->FindRecvStream(m.wMediaID, &param)) {
          std::lock_guard<std::mutex> l(listLock_);
          pendingAudio_[m.wMediaID] = param;
        }
      } else {
        std::lock_guard<std::mutex> l(listLock_);
        auto it = videoRecv_.find(m.wMediaID);
        if (it != videoRecv_.end()) pendingVideo_[m.wMediaID] = it->second;
      }
      // Set even when nothing was queued; if both lists are then empty, ResendAVList clears it.
      resendPending_ = true;
      return;
    }
    case proto::ServerMessage::kUdpData:
      if (transport_) transport_->OnDatagram(m.datagram, int(m.datagramLen));
      return;
    case proto::ServerMessage::kBadUdpData:
      LogPrintLevel(1, "sizeof(ST_NOTIFY_MD_UDP_DATA) nSize=%d pNotify->Head.wDataLen = %d \n", length, m.head.wDataLen);
      return;
    case proto::ServerMessage::kUnknown:
      LogPrintLevel(1, "CMediaControl::ProcessRecvData Unknown wCmdID=%d \n", m.head.wCmdID);
      return;
  }
}

int CMediaSession::ResendAVList() {
  LogPrintLevel(3, "CMediaControl::ResendAVList -----------------------------\n");
  int ok = 1;
  std::map<uint16_t, uint32_t> audio, video;
  {
    std::lock_guard<std::mutex> l(listLock_);
    if (pendingAudio_.empty() && pendingVideo_.empty()) {
      resendPending_ = false;
      return 1;
    }
    // Copies are taken so the requests go out without listLock_ held; SendStartRecvVideo takes
    // that lock itself, and std::mutex is not recursive.
    audio = pendingAudio_;
    video = pendingVideo_;
  }
  // Audio is requested before video; the first request returning 0 (a zero id, or down while
  // stopping) ends the loop and skips the video.
  for (auto it = audio.begin(); it != audio.end() && ok; ++it) {
    LogPrintLevel(3, "Reconnect Audio =%d \n", it->first);
    // Entries stay pending here; only the start answers remove them, so an unanswered request is
    // sent again 5 s later.
    ok = StartRecvAudio(it->first, it->second);
  }
  LogPrintLevel(3, "CMediaControl::ResendAVList +++++++++++++++++++++++++++++++++\n");
  for (auto it = video.begin(); it != video.end() && ok; ++it) {
    LogPrintLevel(3, "Reconnect video =%d \n", it->first);
    ok = SendStartRecvVideo(it->first, it->second);
  }
  LogPrintLevel(3, "CMediaControl::ResendAVList *********************************\n");
  return ok;
}

// A copy taken under the lock, so callers can read it while the session thread changes the lists.
std::map<uint16_t, uint32_t> CMediaSession::PendingVideo() {
  std::lock_guard<std::mutex> l(listLock_);
  return pendingVideo_;
}

std::map<uint16_t, uint32_t> CMediaSession::PendingAudio() {
  std::lock_guard<std::mutex> l(listLock_);
  return pendingAudio_;
}

std::map<uint16_t, uint32_t> CMediaSession::VideoRecvList() {
  std::lock_guard<std::mutex> l(listLock_);
  return videoRecv_;
}
