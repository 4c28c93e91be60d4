/*
 * Runs a fake media server with a TCP side on the loopback kit and a set of loopback UDP sockets
 * read by one background thread. TCP messages are recorded, and a login binds a media id to the
 * client's connection index. UDP datagrams record where each media id was last heard, and
 * keep-alives are answered according to the current UdpMode. Relay forwards media from one id to
 * every other known id, and SendDatagramTo picks UDP or a TCP-wrapped datagram for each client.
 * mu_ guards recorded data and client state, and cv_ wakes WaitForTcp and WaitForUdp whenever
 * either side records something.
 */
#include "testing/fakemedia/fake_media_server.h"

#include <algorithm>
#include <chrono>

namespace qv::testing {

namespace {

constexpr uint32_t kOtherLoopback = 0x7F000002;  // 127.0.0.2

// A UDP socket bound to address:port (port 0 = any); invalid on failure.
net::UdpSocket BindUdp(uint32_t address, uint16_t port, uint16_t* bound) {
  net::UdpSocket s = net::UdpSocket::Open();
  net::Endpoint at;
  // A failure to bind or to read back the local endpoint returns a default socket, which callers
  // test with Valid.
  if (!s.Bind({address, port}) || !s.LocalEndpoint(&at)) return {};
  if (bound) *bound = at.port;
  return s;
}

}  // namespace

// The mode and the ack flag are copied into atomics so tests can change them while the TCP and UDP
// threads read them. The rest of options_ stays fixed.
FakeMediaServer::FakeMediaServer(Options options)
    : options_(options), udpMode_(options.udpMode), ackStarts_(options.ackStarts) {}

FakeMediaServer::~FakeMediaServer() { Stop(); }

bool FakeMediaServer::Start() {
  // Each listed port is an ephemeral loopback port. The first failure aborts Start, and sockets
  // opened before it stay until Stop.
  for (int i = 0; i < options_.udpPortCount; ++i) {
    uint16_t port = 0;
    net::UdpSocket s = BindUdp(net::kLoopbackAddress, 0, &port);
    if (!s.Valid()) return false;
    udpSockets_.push_back(std::move(s));
    udpPorts_.push_back(port);
  }
  unlistedSocket_ = BindUdp(net::kLoopbackAddress, 0, nullptr);
  // This socket reuses the first listed port number, so its answers differ from the expected ones
  // only by address. A failure on either extra socket does not stop Start: UdpLoop skips invalid
  // sockets and SendUdp refuses them.
  if (!udpPorts_.empty()) otherAddressSocket_ = BindUdp(kOtherLoopback, udpPorts_[0], nullptr);
  // Clears the wake event so that a loop started again does not exit at once.
  wake_.Reset();
  tcp_.SetHandler([this](ServerClient& c, const Message& m) { OnTcp(c, m); });
  if (!tcp_.Start()) return false;
  // The thread starts last because UdpLoop builds its poll list once, from the sockets that exist
  // at that moment.
  udpThread_ = std::thread([this] { UdpLoop(); });
  return true;
}

void FakeMediaServer::Stop() {
  // The UDP thread is woken through wake_ and joined before its sockets are closed, so it never
  // polls a closed descriptor.
  tcp_.Stop();
  if (udpThread_.joinable()) {
    wake_.Set();
    udpThread_.join();
  }
  udpSockets_.clear();
  unlistedSocket_.Close();
  otherAddressSocket_.Close();
}

void FakeMediaServer::OnTcp(ServerClient& c, const Message& msg) {
  const media::ClientMessage m = media::ReadClientMessage(msg.data(), msg.size());
  uint16_t id = 0;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Short and connect-tag messages are not recorded, so they never count toward WaitForTcp.
    if (m.kind != media::ClientMessage::kShort && m.kind != media::ClientMessage::kConnectTag)
      tcpMessages_.emplace_back(m.head.wCmdID, msg);
    if (m.kind == media::ClientMessage::kLogin) {
      // A login creates or reuses the state for its media id. It points index at this connection
      // and resets netType to -1, but keeps any UDP return path learned earlier.
      ClientState& s = clients_[m.wMediaID];
      s.index = c.Index();
      s.netType = -1;
      idOfClient_[c.Index()] = m.wMediaID;
    }
    auto it = idOfClient_.find(c.Index());
    if (it != idOfClient_.end()) id = it->second;
    // A net type change counts only from a connection that has logged in.
    if (m.kind == media::ClientMessage::kChangeNetType && it != idOfClient_.end()) clients_[id].netType = m.flag;
    if (m.kind == media::ClientMessage::kUdpData)
      tcpDatagrams_.emplace_back(m.datagram, m.datagram + m.datagramLen);
    // Waiters are notified after every message, so they recheck their conditions.
    cv_.notify_all();
  }
  switch (m.kind) {
    case media::ClientMessage::kLogin:
      if (options_.answerLogin) c.Send(media::BuildLoginAnswer(options_.loginResult, udpPorts_));
      break;
    case media::ClientMessage::kStartRecvVideo:
      if (ackStarts_) c.Send(media::BuildStartRecvVideoAnswer(0, m.wMediaID));
      break;
    case media::ClientMessage::kStartRecvAudio:
      if (ackStarts_) c.Send(media::BuildStartRecvAudioAnswer(0, m.wMediaID));
      break;
    case media::ClientMessage::kHeartbeat:
      if (options_.answerHeartbeat) c.Send(media::BuildHeartbeatAnswer());
      break;
    case media::ClientMessage::kUdpData:
      // Datagrams carried over TCP are relayed under the media id of the connection's login. A
      // connection that never logged in relays as id 0.
      if (options_.relay) Relay(id, media::Bytes(m.datagram, m.datagram + m.datagramLen));
      break;
    default:
      break;
  }
}

void FakeMediaServer::UdpLoop() {
  std::vector<net::PollItem> items;
  std::vector<net::UdpSocket*> sockets;
  std::vector<int> owners;  // index into udpSockets_, or -1 for the extra sockets
  for (size_t i = 0; i < udpSockets_.size(); ++i) {
    sockets.push_back(&udpSockets_[i]);
    owners.push_back(int(i));
  }
  // The extra sockets are polled only so that what reaches them is drained; their datagrams are
  // read and discarded.
  for (net::UdpSocket* s : {&unlistedSocket_, &otherAddressSocket_}) {
    if (!s->Valid()) continue;
    sockets.push_back(s);
    owners.push_back(-1);
  }
  for (net::UdpSocket* s : sockets) items.push_back({s->Fd(), net::kReadable});
  uint8_t buf[65536];
  for (;;) {
    // The wait has no timeout. A negative result with wake_ set ends the thread, and any other
    // negative result retries.
    if (net::WaitReady(items.data(), items.size(), -1, &wake_) < 0) {
      if (wake_.IsSet()) return;
      continue;
    }
    for (size_t i = 0; i < items.size(); ++i) {
      if (!(items[i].ready & net::kReadable)) continue;
      net::Endpoint from;
      const long n = sockets[i]->ReceiveFrom(buf, sizeof(buf), &from, true);
      if (n < 0 || owners[i] < 0) continue;
      UdpRecord r;
      r.serverPort = udpPorts_[size_t(owners[i])];
      r.fromAddress = from.address;
      r.fromPort = from.port;
      // The min keeps the copy inside buf even if n reports more than the buffer holds.
      r.bytes.assign(buf, buf + std::min<long>(n, long(sizeof(buf))));
      OnUdp(size_t(owners[i]), r);
    }
  }
}

void FakeMediaServer::OnUdp(size_t socketIndex, const UdpRecord& r) {
  uint16_t id = 0;
  // A datagram without a readable media id is still counted and may be recorded, but it updates no
  // client.
  const bool hasId = media::DatagramMediaID(r.bytes.data(), r.bytes.size(), &id);
  const uint8_t type = media::DatagramType(r.bytes.data(), r.bytes.size());
  // Counted before any filter. udpReceived_, by contrast, keeps media only when recordMedia is on,
  // and always keeps keep-alives.
  ++udpCount_;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (options_.recordMedia || type == media::MD_UDP_KEEPALIVE) udpReceived_.push_back(r);
    // Only ids that logged in over TCP get a UDP return path, and the latest datagram replaces it.
    if (hasId && clients_.count(id)) {
      ClientState& s = clients_[id];
      s.udpAddress = r.fromAddress;
      s.udpPort = r.fromPort;
      s.udpSocket = int(socketIndex);
    }
    cv_.notify_all();
  }
  if (type == media::MD_UDP_KEEPALIVE) {
    const media::Bytes answer = media::BuildKeepAlive(0);
    // Example: in kAnswerFromUnlistedPort, a keep-alive sent to listed port P is answered from a
    // port that is not in the login list.
    switch (udpMode_.load()) {
      case UdpMode::kAnswer:
        SendUdp(udpSockets_[socketIndex], r.fromAddress, r.fromPort, answer);
        break;
      case UdpMode::kAnswerFromUnlistedPort:
        SendUdp(unlistedSocket_, r.fromAddress, r.fromPort, answer);
        break;
      case UdpMode::kAnswerFromOtherAddress:
        SendUdp(otherAddressSocket_, r.fromAddress, r.fromPort, answer);
        break;
      case UdpMode::kSilent:
        break;
    }
  } else if ((type == media::MD_UDP_VIDEO || type == media::MD_UDP_AUDIO) && options_.relay && hasId) {
    Relay(id, r.bytes);
  }
}

void FakeMediaServer::Relay(uint16_t fromId, const media::Bytes& datagram) {
  std::vector<uint16_t> targets;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (const auto& [id, s] : clients_)
      if (id != fromId && s.index >= 0) targets.push_back(id);
  }
  // Sends happen after the lock is released because SendDatagramTo takes mu_ itself.
  for (uint16_t id : targets) SendDatagramTo(id, datagram);
}

bool FakeMediaServer::SendUdp(net::UdpSocket& from, uint32_t address, uint16_t port, const media::Bytes& datagram) {
  // An invalid source socket gives false without sending.
  return from.Valid() && from.SendTo(datagram.data(), datagram.size(), {address, port});
}

bool FakeMediaServer::SendUdpFrom(size_t portIndex, uint32_t address, uint16_t port, const media::Bytes& datagram) {
  if (portIndex >= udpSockets_.size()) return false;
  return SendUdp(udpSockets_[portIndex], address, port, datagram);
}

bool FakeMediaServer::SendDatagramTo(uint16_t mediaId, const media::Bytes& datagram) {
  ClientState s;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = clients_.find(mediaId);
    if (it == clients_.end()) return false;
    s = it->second;
  }
  // Example: a client that logged in and sent one keep-alive is answered over UDP from that
  // socket. After it changes its net type to 1, or if it was never heard on UDP, the datagram is
  // wrapped and pushed over TCP.
  if (s.netType != 1 && s.udpSocket >= 0)
    return SendUdp(udpSockets_[size_t(s.udpSocket)], s.udpAddress, s.udpPort, datagram);
  return tcp_.Push(s.index, media::BuildUdpData(datagram.data(), datagram.size()));
}

bool FakeMediaServer::PushTo(uint16_t mediaId, const media::Bytes& message) {
  const int index = ClientOf(mediaId);
  // An unknown id returns false without calling the kit.
  return index >= 0 && tcp_.Push(index, message);
}

std::vector<media::Bytes> FakeMediaServer::TcpMessages(uint16_t cmd) {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<media::Bytes> out;
  for (const auto& [id, m] : tcpMessages_)
    if (id == cmd) out.push_back(m);
  return out;
}

bool FakeMediaServer::WaitForTcp(uint16_t cmd, size_t n, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(mu_);
  // The predicate counts matching commands from all clients and is re-evaluated on every notify.
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
    size_t count = 0;
    for (const auto& [id, m] : tcpMessages_) count += id == cmd;
    return count >= n;
  });
}

std::vector<media::Bytes> FakeMediaServer::TcpDatagrams() {
  std::lock_guard<std::mutex> l(mu_);
  return tcpDatagrams_;
}

std::vector<FakeMediaServer::UdpRecord> FakeMediaServer::UdpReceived() {
  std::lock_guard<std::mutex> l(mu_);
  return udpReceived_;
}

bool FakeMediaServer::WaitForUdp(const std::function<bool(const UdpRecord&)>& pred, uint32_t timeoutMs,
                                 UdpRecord* out) {
  std::unique_lock<std::mutex> l(mu_);
  // Records that arrived before the call match too; the first match in arrival order is copied
  // out.
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
    for (const UdpRecord& r : udpReceived_) {
      if (pred(r)) {
        if (out) *out = r;
        return true;
      }
    }
    return false;
  });
}

int FakeMediaServer::ClientOf(uint16_t mediaId) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = clients_.find(mediaId);
  // The index belongs to the most recent login with this id, and nothing here clears it when that
  // connection ends.
  return it == clients_.end() ? -1 : it->second.index;
}

int FakeMediaServer::NetTypeOf(uint16_t mediaId) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = clients_.find(mediaId);
  return it == clients_.end() ? -1 : it->second.netType;
}

void FakeMediaServer::DropClient(uint16_t mediaId) {
  const int index = ClientOf(mediaId);
  // An unknown id does nothing.
  if (index >= 0) tcp_.Drop(index);
}

}  // namespace qv::testing
