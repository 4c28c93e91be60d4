/*
 * Carries media datagrams between the client and the media server, over UDP when a server port
 * answers a probe and otherwise inside the session's TCP connection. Its thread opens a UDP
 * socket, probes every server port with keep-alives until one answers, then sends keep-alives
 * after 20 s without a datagram and probes again after kReprobeAfterMs; datagrams from the
 * server's address and ports go through OnDatagram to the sink. In TCP mode SendPacket queues each
 * datagram with a NOTIFY_MD_UDP_DATA header in a pool buffer, and the thread passes queued buffers
 * to the sink's SendData. ReportNetType and SetTcpMode share pathLock_ and tell the server and
 * sink of each switch.
 */
#include "media/session/stream_control.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/byte_io.h"
#include "foundation/log.h"
#include "platform/net/address.h"
#include "platform/os/clock.h"
#include "platform/os/debug_output.h"
#include "platform/os/text.h"

using qv::os::GetTickCount;

// The pool's buffers form the TCP send queue: SendPacket fills free buffers and the thread drains
// busy ones.
CStreamControl::CStreamControl() : CBufferPool(kTcpQueueBuffers, 0) {}

CStreamControl::~CStreamControl() { DeconnectStreamServer(); }

void CStreamControl::ConnectStreamServer(uint16_t wOwnMediaID, const char* host, const uint16_t* ports,
                                         size_t portCount) {
  // The running thread is stopped first, so the fields below change while no thread reads them.
  DeconnectStreamServer();
  stop_ = false;
  wake_.Reset();
  attention_.Reset();
  // A host too long for host_ leaves the previous host and address in place.
  if (host && std::strlen(host) < sizeof(host_)) {
    std::memcpy(host_, host, std::strlen(host) + 1);
    hostAddress_ = qv::net::ParseIPv4(host_);
  }
  portCount_ = 0;
  // Ports are copied up to the first 0 and at most kMaxServerPorts, e.g. {5000, 5001, 0, 7000}
  // gives two ports; a 0 ends the list when there is room.
  for (size_t i = 0; ports && i < portCount && i < qv::media::kMaxServerPorts; ++i) {
    if (ports[i] == 0) break;
    ports_[portCount_++] = ports[i];
  }
  if (portCount_ < qv::media::kMaxServerPorts) ports_[portCount_] = 0;
  ownId_ = wOwnMediaID;
  // A forced TCP path survives a restart: the server and sink are told again that datagrams go
  // over TCP.
  if (forcedTcp_) ReportNetType(false);
  ResetStop();
  Start();
  SetPriority(2);
}

// stop_ and both events are set before the join, so the thread leaves a probe wait, an OpenSocket
// wait or a socket poll without sitting out its timeout.
void CStreamControl::DeconnectStreamServer() {
  stop_ = true;
  wake_.Set();
  attention_.Set();
  SetStop();
  Stop();
}

int CStreamControl::SendPacket(const void* datagram, int length) {
  if (!datagram || length <= 0) return 0;
  // In UDP mode the datagram goes straight to the current peer.
  if (!tcpMode_) return sock_.SendTo(datagram, size_t(length)) ? 1 : 0;
  if (qv::os::DebugOutputListening()) {
    static const std::string kTcpLine = qv::os::Utf8ToGbk("使用TCP 发送数据");  // converted once
    qv::os::DebugOutput("----------------------------------------");
    qv::os::DebugOutput(kTcpLine.c_str());
    qv::os::DebugOutput("----------------------------------------------");
  }
  // The TCP path refuses datagrams over 1490 bytes and any datagram with no sink to carry it.
  if (size_t(length) > qv::media::kMaxTcpDatagram || !owner_.load()) return 0;
  CPoolBuffer* b = GetFreeBuffer(0);
  // With no free buffer the datagram is dropped and 0 returned.
  if (!b) {
    LogPrintLevel(3, "CStreamControl::SendPacket tCp buffer full \n");
    return 0;
  }
  uint8_t* p = b->GetBuffer(uint32_t(length) + qv::media::kCmdHeadSize);
  if (!p) {
    PutFreeBuffer(b);
    return 0;
  }
  // The header carries wDataLen = length, which SendQueuedTcp checks again after sending.
  qv::media::WriteUdpDataHead(p, uint16_t(length));
  std::memcpy(p + qv::media::kCmdHeadSize, datagram, size_t(length));
  b->SetDataLen(uint32_t(length) + qv::media::kCmdHeadSize);
  PutBusyBuffer(b);
  return 1;
}

int CStreamControl::SendChangeNetType(uint8_t tcp) {
  IStreamControlSink* owner = owner_.load();
  // Nothing goes to the server without a sink or once the thread is stopping.
  if (!owner || stop_) return 0;
  qv::media::Bytes m = qv::media::BuildChangeNetType(tcp);
  LogPrintLevel(3, "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!CStreamControl::SendChangeNetType(tcp=%d)\n", tcp);
  return owner->SendData(m.data(), int(m.size()));
}

void CStreamControl::ReannounceNetType() { SendChangeNetType(tcpMode_ ? 1 : 0); }

void CStreamControl::SetTcpMode(bool on) {
  std::lock_guard<std::recursive_mutex> l(pathLock_);
  if (!on) {
    // Giving TCP back clears activePort_ and reported_, so the thread probes UDP again and the
    // sink hears that probe's outcome.
    activePort_ = 0;
    reported_ = false;
    tcpMode_ = false;
    SendChangeNetType(0);
    forcedTcp_ = false;
  } else {
    // With forcedTcp_ set and reported_ cleared, ReportNetType(false) switches to TCP, tells the
    // server if the path was UDP, and always tells the sink.
    forcedTcp_ = true;
    reported_ = false;
    ReportNetType(false);
  }
  // The thread may be waiting on the socket for many seconds: let it look at the path again.
  attention_.Set();
}

void CStreamControl::ReportNetType(bool udpAnswered) {
  std::lock_guard<std::recursive_mutex> l(pathLock_);
  IStreamControlSink* owner = owner_.load();
  if (!owner || stop_) return;
  // A UDP answer counts only while TCP is not forced.
  const bool useUdp = udpAnswered && !forcedTcp_;
  const bool wasTcp = tcpMode_;
  // The server hears only of a change: no answer while on UDP sends 1, an answer while on TCP
  // sends 0, and no change sends nothing.
  if (!useUdp && !wasTcp) SendChangeNetType(1);
  if (useUdp && wasTcp) SendChangeNetType(0);
  // The sink hears the first report and each flip of the path; wasTcp equal to useUdp means the
  // path changes.
  if (!reported_ || wasTcp == useUdp) {
    owner->OnStreamNetType(useUdp ? 1 : 0);
    reported_ = true;
  }
  tcpMode_ = !useUdp;
}

int CStreamControl::OnDatagram(const uint8_t* datagram, int length) {
  if (!datagram || length <= 0) return 1;
  IStreamControlSink* owner = owner_.load();
  // Serves both paths, since the session passes datagrams that arrived over TCP here too. A
  // keep-alive only refreshes lastHeard_, which holds off keep-alives and the re-probe; unknown
  // types are ignored.
  switch (datagram[0]) {
    case qv::media::MD_UDP_KEEPALIVE:
      lastHeard_ = GetTickCount();
      break;
    case qv::media::MD_UDP_VIDEO:
      if (owner) owner->HandleRecvVideoData(datagram, length);
      break;
    case qv::media::MD_UDP_AUDIO:
      if (owner) owner->HandleRecvAudioData(datagram, length);
      break;
    case qv::media::MD_UDP_AUDIO_FEEDBACK:
      if (owner) owner->HandleRecvFeedback(datagram, length);
      break;
    default:
      break;
  }
  return 1;
}

void CStreamControl::SendKeepAlive() {
  const qv::media::Bytes k = qv::media::BuildKeepAlive(ownId_);
  SendPacket(k.data(), int(k.size()));
}

bool CStreamControl::FromServer(const qv::media::UdpDatagram& d) const {
  // A datagram counts only when it comes from the server's address and one of its announced ports.
  if (d.address != hostAddress_) return false;
  for (size_t i = 0; i < portCount_; ++i)
    if (ports_[i] == d.port) return true;
  return false;
}

void CStreamControl::ReceiveQueued(uint32_t lastKeepAlive) {
  qv::os::Clock& clock = qv::os::CurrentClock();
  const uint32_t now = uint32_t(clock.Milliseconds());
  const uint32_t sinceHeard = now - lastHeard_;
  // Next keep-alive: 20 s after the last datagram heard, then one a second.
  uint32_t untilKeepAlive = 0;
  // E.g. heard 5 s ago waits 20001 - 5000 = 15001 ms; heard 25 s ago with the last keep-alive 400
  // ms ago waits 1001 - 400 = 601 ms; otherwise 0, a keep-alive being due.
  if (sinceHeard <= kKeepAliveAfterMs) untilKeepAlive = kKeepAliveAfterMs + 1 - sinceHeard;
  else if (now - lastKeepAlive <= kKeepAliveGapMs) untilKeepAlive = kKeepAliveGapMs + 1 - (now - lastKeepAlive);
  const uint32_t untilReprobe = sinceHeard <= kReprobeAfterMs ? kReprobeAfterMs + 1 - sinceHeard : 0;
  // The poll ends at the earlier deadline or when attention_ is set, so SetTcpMode and a stop are
  // seen without waiting out the timeout.
  sock_.Poll(clock.Milliseconds() + std::min(untilKeepAlive, untilReprobe), clock, &attention_);
  while (auto d = sock_.PopPacket()) {
    if (!FromServer(*d)) {
      ++dropped_;
      continue;
    }
    OnDatagram(d->bytes.data(), int(d->bytes.size()));
  }
}

void CStreamControl::SendQueuedTcp() {
  CPoolBuffer* b = GetBusyBuffer(1000);
  if (!b) return;
  IStreamControlSink* owner = owner_.load();
  const uint8_t* p = b->GetData();
  const uint32_t len = b->GetDataLen();
  // The header check below only logs; the buffer returns to the free list whether or not it was
  // well formed or sent.
  if (owner) owner->SendData(p, int(len));
  if (len < qv::media::kCmdHeadSize || qv::LoadU16(p + 8) + qv::media::kCmdHeadSize != len)
    LogPrintLevel(1, "CStreamControl::ThreadProc TCP pBuf->GetDataLen() ERROR!\r\n");
  PutFreeBuffer(b);
}

bool CStreamControl::DoConnectServer() {
  const uint32_t start = GetTickCount();
  LogPrintLevel(3, "CStreamControl::DoConnectServer Begin\r\n");
  // Each round sends a keep-alive to every port and waits kProbeIntervalMs; rounds repeat until
  // kProbeTimeMs has passed or stop_ is set.
  do {
    if (stop_) {
      LogPrintLevel(3, "CStreamControl::DoConnectServer End\r\n");
      return false;
    }
    for (size_t i = 0; i < portCount_; ++i) {
      sock_.SetPeer(host_, ports_[i]);
      SendKeepAlive();
    }
    wake_.Wait(kProbeIntervalMs);
    sock_.Poll();
    // Only the first queued datagram is examined; the others stay queued.
    if (auto d = sock_.PopPacket()) {
      if (FromServer(*d)) {
        lastHeard_ = GetTickCount();
        // The answering port becomes the only peer, and the path is reported as UDP.
        activePort_ = d->port;
        sock_.SetPeer(host_, d->port);
        ReportNetType(true);
        return true;
      }
      ++dropped_;
    }
  } while (GetTickCount() - start <= kProbeTimeMs);
  // No answer in time makes TCP the path; without a sink ReportNetType returns early, tcpMode_
  // stays false and the next turn probes again.
  ReportNetType(false);
  return false;
}

bool CStreamControl::OpenSocket() {
  ++openAttempts_;
  const uint16_t port = sock_.Open(firstPort_);
  localPort_ = port;
  // Open starts looking at firstPort_; 0 means no port could be taken.
  if (port != 0) return true;
  // No free UDP port: the datagrams go over TCP, and the owner hears so.
  LogPrintLevel(1, "CStreamControl::ThreadProc no free UDP port from %d\r\n", firstPort_.load());
  ReportNetType(false);
  // Without an owner there is no TCP path either: try again after the re-probe time.
  if (!tcpMode_) wake_.Wait(kReprobeAfterMs);
  return false;
}

uint32_t CStreamControl::Run() {
  OpenSocket();
  LogPrintLevel(3, "CStreamControl::ThreadProc Begin\r\n");
  activePort_ = 0;
  uint32_t lastKeepAlive = 0;
  while (!stop_) {
    // Reset before the state is read: a change made after this wakes the next wait.
    attention_.Reset();
    if (stop_) break;
    // In TCP mode the thread only drains the send queue; incoming datagrams then arrive through
    // the session calling OnDatagram.
    if (tcpMode_) {
      SendQueuedTcp();
      continue;
    }
    // UDP was given back (or never had a socket): open one, or wait as OpenSocket says.
    if (!sock_.IsOpen() && !OpenSocket()) continue;
    // 0 means no server port has answered yet or the last one went silent.
    if (activePort_ == 0) {
      if (!DoConnectServer()) continue;
    }
    const uint32_t now = GetTickCount();
    // Keep-alives start 20 s after the last datagram heard and then go out at most once per
    // kKeepAliveGapMs.
    if (now - lastHeard_ > kKeepAliveAfterMs && now - lastKeepAlive > kKeepAliveGapMs) {
      lastKeepAlive = now;
      SendKeepAlive();
    }
    // The UDP path stays in use during that probe; only a probe with no answer switches to TCP.
    if (now - lastHeard_ > kReprobeAfterMs) activePort_ = 0;  // the next turn probes again
    ReceiveQueued(lastKeepAlive);
  }
  LogPrintLevel(3, "CStreamControl::ThreadProc End\r\n");
  return 0;
}
