// The session and the datagram transport against the fake media server on loopback.
#include "media/session/media_session.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "media/session/media_protocol.h"
#include "media/session/stream_control.h"
#include "platform/net/socket.h"
#include "platform/os/clock.h"
#include "testing/fakemedia/fake_media_server.h"
#include "testing/wait_until.h"

using namespace qv::media;
using qv::testing::FakeMediaServer;
using qv::testing::WaitUntil;

namespace {

// What the media control will be to the session and the transport: it forwards the
// transport's sends to the session and records every event and datagram.
class Client : public IMediaSessionOwner, public IAudioReceiveList, public IStreamControlSink {
 public:
  // The session gets this object as its owner, receive list and sink, and gets the transport it
  // starts and stops.
  Client() : session(this, this, &transport, this) {}
  // The logout in the body runs before any member is destroyed, so the session's thread ends while
  // the recorders and the transport still exist.
  ~Client() override { session.LogoutMediaServer(); }

  // The 1 and 2 come back as the login request's two 32-bit values (BuildLogin(10, 1, 2) in the
  // first test).
  bool Login(uint16_t id, uint16_t port) { return session.LoginMediaServer(id, "127.0.0.1", port, 1, 2); }

  // IStreamControlSink
  int SendData(const void* m, int len) override { return session.SendData(m, len); }
  // 1 means UDP and 0 means TCP. This is the opposite sense to BuildChangeNetType, where 1 asks
  // for TCP.
  void OnStreamNetType(int udp) override { Add(netTypes, udp); }
  // Stores its own copy of the bytes, so later comparisons see whole datagrams.
  void HandleRecvVideoData(const uint8_t* d, int n) override { Add(video, Bytes(d, d + n)); }
  void HandleRecvAudioData(const uint8_t* d, int n) override { Add(audio, Bytes(d, d + n)); }
  void HandleRecvFeedback(const uint8_t* d, int n) override { Add(feedback, Bytes(d, d + n)); }

  // IMediaSessionOwner
  void OnLoginMediaServer(bool ok) override { Add(logins, ok ? 1 : 0); }
  void OnStartSendVideo(bool ok) override { Add(events, std::string("StartSendVideo") + (ok ? "1" : "0")); }
  void OnStopSendVideo(bool ok) override { Add(events, std::string("StopSendVideo") + (ok ? "1" : "0")); }
  void OnChangeVideoSize(uint16_t v) override { Add(events, "ChangeVideoSize" + std::to_string(v)); }
  void OnStartSendAudio(bool ok) override { Add(events, std::string("StartSendAudio") + (ok ? "1" : "0")); }
  void OnStopSendAudio(bool ok) override { Add(events, std::string("StopSendAudio") + (ok ? "1" : "0")); }

  // IAudioReceiveList
  void AddRecvStream(uint16_t id, uint32_t p) override {
    // Called from the session's thread while the test thread reads, so every access to the map
    // takes mu.
    std::lock_guard<std::mutex> l(mu);
    audioList[id] = p;
  }
  void RemoveRecvStream(uint16_t id) override {
    std::lock_guard<std::mutex> l(mu);
    audioList.erase(id);
  }
  // Writes *p only when the id is found.
  bool FindRecvStream(uint16_t id, uint32_t* p) override {
    std::lock_guard<std::mutex> l(mu);
    auto it = audioList.find(id);
    if (it == audioList.end()) return false;
    *p = it->second;
    return true;
  }
  // Returns a copy made under the lock, so the caller iterates without holding mu.
  std::vector<std::pair<uint16_t, uint32_t>> RecvStreams() override {
    std::lock_guard<std::mutex> l(mu);
    return {audioList.begin(), audioList.end()};
  }
  void OnStartRecvRequested(uint16_t id) override { Add(events, "StartRecvRequested" + std::to_string(id)); }
  // Ids in privateMembers are kept, and the test shows StopRecvAudio for such an id sends nothing
  // to the server.
  bool KeepForPrivateGroup(uint16_t id) override {
    std::lock_guard<std::mutex> l(mu);
    return privateMembers.count(id) > 0;
  }

  // A copy taken under mu, because the handlers push from other threads while the test polls.
  template <class T>
  std::vector<T> Get(const std::vector<T>& v) {
    std::lock_guard<std::mutex> l(mu);
    return v;
  }
  template <class T>
  size_t Count(const std::vector<T>& v) {
    std::lock_guard<std::mutex> l(mu);
    return v.size();
  }

  // Guards every recorder vector, audioList and privateMembers.
  std::mutex mu;
  std::vector<int> netTypes, logins;
  std::vector<std::string> events;
  std::vector<Bytes> video, audio, feedback;
  std::map<uint16_t, uint32_t> audioList;
  std::set<uint16_t> privateMembers;
  // Declared before session, so it is built first and destroyed after the session that points to
  // it.
  CStreamControl transport;
  CMediaSession session;

 private:
  // Every recorder push goes through here, under mu.
  template <class T, class U>
  void Add(std::vector<T>& v, U&& x) {
    std::lock_guard<std::mutex> l(mu);
    v.push_back(std::forward<U>(x));
  }
};

// The audio header is 6 bytes, so the default 20-byte payload makes a 26-byte datagram; every
// payload byte is the low byte of seq.
Bytes AudioDatagram(uint16_t id, uint16_t seq, size_t payload = 20) {
  ST_UDP_AUDIO_HEAD h;
  h.wMediaID = id;
  h.sequence = seq;
  Bytes p(payload, uint8_t(seq));
  return BuildAudioDatagram(h, p.data(), p.size());
}

// Six header bytes plus 100 payload bytes, each equal to the frame number: 106 bytes in all.
Bytes VideoDatagram(uint16_t id, uint8_t frame) {
  ST_UDP_VIDEO_HEAD h;
  h.wMediaID = id;
  h.flags = 6;
  h.bMainNum = frame;
  Bytes p(100, frame);
  return BuildVideoDatagram(h, p.data(), p.size());
}

// A probe and a keep-alive are the same datagram: type 1 and the media id.
bool IsProbeFrom(const FakeMediaServer::UdpRecord& r, uint16_t id) { return r.bytes == BuildKeepAlive(id); }

// Moves a manual clock in steps, giving the threads some real time after each, until pred
// holds.
bool AdvanceUntil(qv::os::ManualClock& clock, const std::function<bool()>& pred, uint32_t stepMs = 200,
                  int maxSteps = 200) {
  // Checks pred before each step, then moves the clock and gives the threads up to 20 units of
  // real-time waiting. The defaults allow 200 steps of 200 ms, 40 s of clock, before a last check.
  for (int i = 0; i < maxSteps; ++i) {
    if (pred()) return true;
    clock.Advance(stepMs);
    if (WaitUntil(pred, 20)) return true;
  }
  return pred();
}

}  // namespace

// The client's first two TCP messages must be the connect tag and the login, exactly. Each server
// port must then receive a probe carrying id 10.
TEST(MediaSessionLoopback, LoginStartsTheTransportAndTheOwnerHearsSuccess) {
  FakeMediaServer server;
  ASSERT_TRUE(server.Start());
  Client c;
  ASSERT_TRUE(c.Login(10, server.TcpPort()));
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.logins) == 1; }));
  EXPECT_EQ(c.Get(c.logins), std::vector<int>{1});
  // The connect tag, then the login, exactly.
  auto first = server.Tcp().Received(0);
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0], BuildConnectTag());
  EXPECT_EQ(first[1], BuildLogin(10, 1, 2));
  // The transport probes every server port.
  for (uint16_t port : server.UdpPorts())
    EXPECT_TRUE(server.WaitForUdp([&](const auto& r) { return IsProbeFrom(r, 10) && r.serverPort == port; }));
}

// A login result of 7 reaches the owner as failure, and probing still begins.
TEST(MediaSessionLoopback, RefusedLoginIsReportedButTheTransportStarts) {
  FakeMediaServer::Options o;
  o.loginResult = 7;
  FakeMediaServer server(o);
  ASSERT_TRUE(server.Start());
  Client c;
  c.Login(11, server.TcpPort());
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.logins) == 1; }));
  EXPECT_EQ(c.Get(c.logins), std::vector<int>{0});
  EXPECT_TRUE(server.WaitForUdp([&](const auto& r) { return IsProbeFrom(r, 11); }));
}

// One answered probe settles UDP: a single report of 1, an active port from the server's list, and
// no change-net-type message.
TEST(MediaSessionLoopback, AnsweredProbeReportsUdpOnceAndDatagramsUseTheAnsweringPort) {
  FakeMediaServer server;
  ASSERT_TRUE(server.Start());
  Client c;
  c.Login(10, server.TcpPort());
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.netTypes) == 1; }));
  EXPECT_EQ(c.Get(c.netTypes), std::vector<int>{1});
  const uint16_t active = c.transport.ActivePort();
  const auto& ports = server.UdpPorts();
  EXPECT_NE(std::find(ports.begin(), ports.end(), active), ports.end());
  EXPECT_FALSE(c.transport.TcpMode());

  const Bytes out = AudioDatagram(10, 1);
  // On UDP a send returns 1 and the datagram arrives at the answering port.
  EXPECT_EQ(c.transport.SendPacket(out.data(), int(out.size())), 1);
  EXPECT_TRUE(server.WaitForUdp([&](const auto& r) { return r.bytes == out && r.serverPort == active; }));

  // Server to client: each type reaches its handler whole.
  const Bytes video = VideoDatagram(20, 3);
  const Bytes audio = AudioDatagram(20, 9);
  uint8_t block[32] = {};
  const Bytes feedback = BuildAudioFeedback(10, 20, block);
  ASSERT_TRUE(server.SendDatagramTo(10, video));
  ASSERT_TRUE(server.SendDatagramTo(10, audio));
  ASSERT_TRUE(server.SendDatagramTo(10, feedback));
  // Waits for the last of the three datagrams sent, then checks that each of the other two reached
  // its own handler.
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.feedback) == 1; }));
  EXPECT_EQ(c.Get(c.video), std::vector<Bytes>{video});
  EXPECT_EQ(c.Get(c.audio), std::vector<Bytes>{audio});
  EXPECT_EQ(c.Get(c.feedback), std::vector<Bytes>{feedback});
  EXPECT_EQ(c.Get(c.netTypes), std::vector<int>{1});
  EXPECT_TRUE(server.TcpMessages(REQUEST_MD_CHANGE_NET_TYPE).empty());
}

// scoped is built from clock, which must therefore be declared first. Tests here move time only
// with Advance.
class ManualClockTest : public ::testing::Test {
 protected:
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped{clock};
};

TEST_F(ManualClockTest, SilentServerGetsTheTcpPathAfterTheProbeTime) {
  FakeMediaServer::Options o;
  o.udpMode = FakeMediaServer::UdpMode::kSilent;
  FakeMediaServer server(o);
  ASSERT_TRUE(server.Start());
  Client c;
  c.Login(10, server.TcpPort());
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.logins) == 1; }));
  ASSERT_TRUE(server.WaitForUdp([&](const auto& r) { return IsProbeFrom(r, 10); }));
  // Just short of 5 s of probing, the path is still undecided.
  for (int i = 0; i < 24; ++i) {
    clock.Advance(200);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(c.Count(c.netTypes), 0u);
  // The server is told TCP with a 1 (BuildChangeNetType(1)), while the owner hears 0.
  ASSERT_TRUE(AdvanceUntil(clock, [&] { return server.NetTypeOf(10) == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.netTypes) == 1; }));
  EXPECT_EQ(c.Get(c.netTypes), std::vector<int>{0});
  EXPECT_TRUE(WaitUntil([&] { return c.transport.TcpMode(); }));  // set right after the event
  EXPECT_EQ(server.TcpMessages(REQUEST_MD_CHANGE_NET_TYPE).back(), BuildChangeNetType(1));
  // Probes went to every port, again and again.
  for (uint16_t port : server.UdpPorts()) {
    size_t probes = 0;
    for (const auto& r : server.UdpReceived()) probes += IsProbeFrom(r, 10) && r.serverPort == port;
    // At a 200 ms probe interval, 5 s allows about 25 rounds, so 5 per port is a loose lower
    // bound.
    EXPECT_GE(probes, 5u) << port;
  }

  // Datagrams now travel inside the TCP connection, both ways.
  const Bytes out = AudioDatagram(10, 2, 1490 - 6);
  EXPECT_EQ(c.transport.SendPacket(out.data(), int(out.size())), 1);
  const Bytes tooLong = AudioDatagram(10, 3, 1491 - 6);
  EXPECT_EQ(c.transport.SendPacket(tooLong.data(), int(tooLong.size())), 0);
  ASSERT_TRUE(WaitUntil([&] { return server.TcpDatagrams().size() == 1; }));
  EXPECT_EQ(server.TcpDatagrams()[0], out);
  // From the server, a datagram now comes wrapped in the TCP connection and still reaches the
  // video handler.
  const Bytes in = VideoDatagram(30, 1);
  ASSERT_TRUE(server.SendDatagramTo(10, in));
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.video) == 1; }));
  EXPECT_EQ(c.Get(c.video)[0], in);
}

// With no ports to probe, nothing is sent by UDP, and the transport still waits out the probe time
// before it reports TCP.
TEST_F(ManualClockTest, LoginAnswerWithoutPortsProbesNothingAndEndsOnTcp) {
  FakeMediaServer::Options o;
  o.udpPortCount = 0;
  FakeMediaServer server(o);
  ASSERT_TRUE(server.Start());
  Client c;
  c.Login(10, server.TcpPort());
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.logins) == 1; }));
  ASSERT_TRUE(AdvanceUntil(clock, [&] { return c.Count(c.netTypes) == 1; }));
  EXPECT_EQ(c.Get(c.netTypes), std::vector<int>{0});
  EXPECT_TRUE(server.UdpReceived().empty());
  ASSERT_TRUE(WaitUntil([&] { return server.NetTypeOf(10) == 1; }));
}

// Runs once for each kind of foreign answer that the server can give.
class ForeignAnswer : public ManualClockTest, public ::testing::WithParamInterface<FakeMediaServer::UdpMode> {};

TEST_P(ForeignAnswer, IsDroppedAndProbingEndsOnTcp) {
  FakeMediaServer::Options o;
  o.udpMode = GetParam();
  FakeMediaServer server(o);
  ASSERT_TRUE(server.Start());
  Client c;
  c.Login(12, server.TcpPort());
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.logins) == 1; }));
  // 20 steps of 200 ms stay below the 5 s probe time. The dropped answer must therefore be seen
  // while the path is undecided, without setting an active port.
  ASSERT_TRUE(AdvanceUntil(clock, [&] { return c.transport.DroppedDatagrams() > 0; }, 200, 20));
  EXPECT_EQ(c.transport.ActivePort(), 0);
  EXPECT_EQ(c.Count(c.netTypes), 0u);
  ASSERT_TRUE(AdvanceUntil(clock, [&] { return c.Count(c.netTypes) == 1; }));
  EXPECT_EQ(c.Get(c.netTypes), std::vector<int>{0});
}

// Names each instance after the source of its answer.
INSTANTIATE_TEST_SUITE_P(Sources, ForeignAnswer,
                         ::testing::Values(FakeMediaServer::UdpMode::kAnswerFromUnlistedPort,
                                           FakeMediaServer::UdpMode::kAnswerFromOtherAddress),
                         [](const auto& case_info) {
                           return case_info.param == FakeMediaServer::UdpMode::kAnswerFromUnlistedPort ? "UnlistedPort"
                                                                                                  : "OtherAddress";
                         });

// The server never acknowledges starts here, so the two requests stay pending across the drop and
// the reconnect.
TEST_F(ManualClockTest, DroppedConnectionReconnectsAndResendsStartsUntilAcknowledged) {
  FakeMediaServer::Options o;
  o.ackStarts = false;
  FakeMediaServer server(o);
  ASSERT_TRUE(server.Start());
  Client c;
  c.Login(10, server.TcpPort());
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.logins) == 1; }));
  EXPECT_EQ(c.session.StartRecvAudio(5, 55), 1);
  EXPECT_EQ(c.session.SendStartRecvVideo(7, 77), 1);
  ASSERT_TRUE(server.WaitForTcp(REQUEST_MD_START_RECV_AUDIO, 1));
  ASSERT_TRUE(server.WaitForTcp(REQUEST_MD_START_RECV_VIDEO, 1));

  // The drop reaches the owner as a login of 0; the reconnect's login answer then resends every
  // start.
  server.DropClient(10);
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.logins) == 2; }));
  EXPECT_EQ(c.Get(c.logins)[1], 0);
  // Reconnect after 2 s; the login answer counts as a reconnect: every start goes out at once.
  ASSERT_TRUE(AdvanceUntil(clock, [&] { auto l = c.Get(c.logins); return l.size() >= 3 && l.back() == 1; }, 500, 40));
  ASSERT_TRUE(server.WaitForTcp(REQUEST_MD_START_RECV_AUDIO, 2));
  ASSERT_TRUE(server.WaitForTcp(REQUEST_MD_START_RECV_VIDEO, 2));
  EXPECT_EQ(server.TcpMessages(REQUEST_MD_START_RECV_AUDIO).back(), BuildStartRecvAudio(5, 55));
  EXPECT_EQ(server.TcpMessages(REQUEST_MD_START_RECV_VIDEO).back(), BuildStartRecvVideo(7, 77));
  EXPECT_TRUE(c.session.ResendPending());
  // The same connection tells the server the path again.
  EXPECT_TRUE(server.WaitForTcp(REQUEST_MD_CHANGE_NET_TYPE, 1));

  // Unacknowledged: again every 5 s.
  const size_t before = server.TcpMessages(REQUEST_MD_START_RECV_AUDIO).size();
  // Each 5001 ms step passes one 5 s resend interval.
  ASSERT_TRUE(AdvanceUntil(
      clock, [&] { return server.TcpMessages(REQUEST_MD_START_RECV_VIDEO).size() >= before + 1; }, 5001, 5));
  EXPECT_GE(server.TcpMessages(REQUEST_MD_START_RECV_AUDIO).size(), before + 1);

  // Acknowledged: the pending lists empty and the requests stop.
  server.SetAckStarts(true);
  // Once acknowledged with result 0, both pending lists empty and resending ends.
  ASSERT_TRUE(AdvanceUntil(
      clock, [&] { return c.session.PendingAudio().empty() && c.session.PendingVideo().empty(); }, 5001, 5));
  ASSERT_TRUE(AdvanceUntil(clock, [&] { return !c.session.ResendPending(); }, 5001, 5));
  const size_t settled = server.TcpMessages(REQUEST_MD_START_RECV_AUDIO).size();
  // Two more intervals pass with no new start request.
  clock.Advance(5001);
  clock.Advance(5001);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.TcpMessages(REQUEST_MD_START_RECV_AUDIO).size(), settled);
  // The acknowledgement empties the pending list but keeps stream 7 in the video receive list.
  EXPECT_EQ(c.session.VideoRecvList(), (std::map<uint16_t, uint32_t>{{7, 77}}));
}

// With heartbeats unanswered, they keep going out about one a second, and no reconnect follows.
TEST_F(ManualClockTest, HeartbeatGoesOutAfterTwentySecondsWithoutAnAnswer) {
  FakeMediaServer::Options o;
  o.answerHeartbeat = false;
  FakeMediaServer server(o);
  ASSERT_TRUE(server.Start());
  Client c;
  c.Login(10, server.TcpPort());
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.logins) == 1; }));
  // Never answered: at most one a second, and the connection stays.
  ASSERT_TRUE(server.WaitForTcp(REQUEST_MD_HEARTBEAT, 1));
  // The thread looks again when its 5-second receive ends.
  ASSERT_TRUE(AdvanceUntil(clock, [&] { return server.TcpMessages(REQUEST_MD_HEARTBEAT).size() >= 2; }, 1001, 20));
  EXPECT_EQ(server.TcpMessages(REQUEST_MD_HEARTBEAT)[0], BuildHeartbeat());
  EXPECT_EQ(c.Count(c.logins), 1u);
}

// Three calls send nothing: a size change for the session's own id 10, a stop for private member
// 6, and a start for id 0, which also returns 0. Height 300 goes out as size class 2.
TEST(MediaSessionLoopback, RequestsReachTheServerExactlyAndLocalCasesSendNothing) {
  FakeMediaServer server;
  ASSERT_TRUE(server.Start());
  Client c;
  c.Login(10, server.TcpPort());
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.logins) == 1; }));
  {
    std::lock_guard<std::mutex> l(c.mu);
    c.privateMembers.insert(6);
  }
  EXPECT_EQ(c.session.SendChangeVideoSize(10, 240, 500), 1);  // own id: nothing sent
  EXPECT_EQ(c.session.StopRecvAudio(6), 1);                    // private member: nothing sent
  EXPECT_EQ(c.session.SendStartRecvAudio(0, 1), 0);
  EXPECT_EQ(c.session.SendChangeVideoSize(3, 240, 300), 1);
  EXPECT_EQ(c.session.StopRecvAudio(8), 1);
  EXPECT_EQ(c.session.SendPauseRecvVideo(3, 1), 1);
  EXPECT_EQ(c.session.SendStopRecvVideo(3), 1);
  // The stop is sent last, and TCP keeps order, so once it has arrived the earlier requests have
  // too.
  ASSERT_TRUE(server.WaitForTcp(REQUEST_MD_STOP_RECV_VIDEO, 1));
  EXPECT_EQ(server.TcpMessages(REQUEST_MD_CHANGE_VIDEO_SIZE), std::vector<Bytes>{BuildChangeVideoSize(3, 240, 2)});
  EXPECT_EQ(server.TcpMessages(REQUEST_MD_STOP_RECV_AUDIO), std::vector<Bytes>{BuildStopRecvAudio(8)});
  EXPECT_EQ(server.TcpMessages(REQUEST_MD_PAUSE_RECV_VIDEO), std::vector<Bytes>{BuildPauseRecvVideo(3, 1)});
  EXPECT_TRUE(server.TcpMessages(REQUEST_MD_START_RECV_AUDIO).empty());
}

// The transport is blocked in its UDP receive when the logout comes. The logout must still end
// both threads within a second and clear the video receive list.
TEST(MediaSessionLoopback, LogoutReturnsPromptlyWhileTheReceiveIsBlocked) {
  FakeMediaServer server;
  ASSERT_TRUE(server.Start());
  Client c;
  c.Login(10, server.TcpPort());
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.netTypes) == 1; }));
  c.session.SendStartRecvVideo(4, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.session.LogoutMediaServer(), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_FALSE(c.session.HasThread());
  EXPECT_FALSE(c.transport.HasThread());
  EXPECT_TRUE(c.session.VideoRecvList().empty());
}

// Starting and stopping the server yields a TCP port with no listener.
TEST(MediaSessionLoopback, LogoutReturnsPromptlyWhileWaitingToReconnect) {
  // A port nobody listens on: the thread fails to connect and waits 2 s to retry.
  FakeMediaServer server;
  ASSERT_TRUE(server.Start());
  const uint16_t deadPort = server.TcpPort();
  server.Stop();
  Client c;
  c.Login(10, deadPort);
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.logins) >= 1; }));
  EXPECT_EQ(c.Get(c.logins)[0], 0);
  const auto start = std::chrono::steady_clock::now();
  c.session.LogoutMediaServer();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_FALSE(c.session.HasThread());
}

// Forcing TCP reports 0 before SetTcpMode returns, since the check right after it does not wait.
TEST(MediaSessionLoopback, ForcedTcpAndBackToUdp) {
  FakeMediaServer server;
  ASSERT_TRUE(server.Start());
  Client c;
  c.Login(10, server.TcpPort());
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.netTypes) == 1; }));
  c.transport.SetTcpMode(true);
  EXPECT_EQ(c.Get(c.netTypes), (std::vector<int>{1, 0}));
  ASSERT_TRUE(WaitUntil([&] { return server.NetTypeOf(10) == 1; }));
  const Bytes out = AudioDatagram(10, 4);
  EXPECT_EQ(c.transport.SendPacket(out.data(), int(out.size())), 1);
  ASSERT_TRUE(WaitUntil([&] { return server.TcpDatagrams().size() == 1; }));
  // Giving UDP back tells the server at once and probes again.
  c.transport.SetTcpMode(false);
  ASSERT_TRUE(WaitUntil([&] { return server.NetTypeOf(10) == 0; }));
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.netTypes) == 3; }));
  EXPECT_EQ(c.Get(c.netTypes), (std::vector<int>{1, 0, 1}));
}

TEST(MediaSessionLoopback, NoFreeLocalPortFallsBackToTcp) {
  // Occupy every port the transport may try (65500..65535).
  std::vector<qv::net::UdpSocket> held;
  // A port that fails to bind is already held elsewhere, which blocks the transport just as well.
  for (uint32_t p = 65500; p <= 65535; ++p) {
    qv::net::UdpSocket s = qv::net::UdpSocket::Open();
    if (s.Bind({qv::net::kAnyAddress, uint16_t(p)})) held.push_back(std::move(s));
  }
  FakeMediaServer server;
  ASSERT_TRUE(server.Start());
  Client c;
  // Starting at 65500 leaves the transport no free port, so it reports TCP without probing and
  // keeps local port 0.
  c.transport.SetFirstLocalPort(65500);
  c.Login(10, server.TcpPort());
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.netTypes) == 1; }));
  EXPECT_EQ(c.Get(c.netTypes), std::vector<int>{0});
  EXPECT_EQ(c.transport.LocalPort(), 0);
  ASSERT_TRUE(WaitUntil([&] { return server.NetTypeOf(10) == 1; }));
  const Bytes out = AudioDatagram(10, 5);
  EXPECT_EQ(c.transport.SendPacket(out.data(), int(out.size())), 1);
  ASSERT_TRUE(WaitUntil([&] { return server.TcpDatagrams().size() == 1; }));
  c.session.LogoutMediaServer();
}

// Client b is forced onto TCP while a uses UDP, and the relaying server must carry datagrams both
// ways between them.
TEST(MediaSessionLoopback, RelayForwardsBetweenAUdpClientAndATcpClient) {
  FakeMediaServer::Options o;
  o.relay = true;
  FakeMediaServer server(o);
  ASSERT_TRUE(server.Start());
  Client a, b;
  b.transport.SetTcpMode(true);  // forced before its session starts
  a.Login(10, server.TcpPort());
  b.Login(20, server.TcpPort());
  ASSERT_TRUE(WaitUntil([&] { return a.Count(a.netTypes) == 1 && b.Count(b.netTypes) == 1; }));
  EXPECT_EQ(a.Get(a.netTypes), std::vector<int>{1});
  EXPECT_EQ(b.Get(b.netTypes), std::vector<int>{0});
  ASSERT_TRUE(WaitUntil([&] { return server.NetTypeOf(20) == 1; }));

  const Bytes fromA = VideoDatagram(10, 7);
  a.transport.SendPacket(fromA.data(), int(fromA.size()));
  ASSERT_TRUE(WaitUntil([&] { return b.Count(b.video) == 1; }));
  EXPECT_EQ(b.Get(b.video)[0], fromA);

  const Bytes fromB = AudioDatagram(20, 8);
  b.transport.SendPacket(fromB.data(), int(fromB.size()));
  ASSERT_TRUE(WaitUntil([&] { return a.Count(a.audio) == 1; }));
  EXPECT_EQ(a.Get(a.audio)[0], fromB);
}

// ---- the dispatcher alone (no thread, no connection) ----

class Dispatcher : public ::testing::Test {
 protected:
  // The session is never logged in, so no thread runs. With the owner set, datagrams unwrapped
  // from NOTIFY_MD_UDP_DATA reach the client's handlers.
  void SetUp() override { c.transport.SetOwner(&c); }
  void Feed(const Bytes& m) { c.session.ProcessRecvData(m.data(), int(m.size())); }
  Client c;
};

// 137 and 138 bytes are both wrong for a login answer, and neither gives a login event or starts
// the transport.
TEST_F(Dispatcher, LoginAnswerOfWrongLengthIsIgnored) {
  Bytes login = BuildLoginAnswer(0, {9000});
  for (size_t n : {137u, 139u}) {
    Bytes m = login;
    m.resize(n, 0);
    Feed(m);
  }
  EXPECT_EQ(c.Count(c.logins), 0u);
  EXPECT_FALSE(c.transport.HasThread());
}

// A result of 0 reaches the owner as success, and StopSendVideo(3) as failure. The size answer cut
// to 15 bytes is dropped.
TEST_F(Dispatcher, ServerOrdersReachTheOwnerWithTheirResult) {
  Feed(BuildStartSendVideo(0));
  Feed(BuildStopSendVideo(3));
  Feed(BuildStartSendAudio(0));
  Feed(BuildStopSendAudio(0));
  Feed(BuildChangeVideoSizeAnswer(321));
  Bytes shortSize = BuildChangeVideoSizeAnswer(5);
  shortSize.pop_back();
  Feed(shortSize);
  EXPECT_EQ(c.Get(c.events), (std::vector<std::string>{"StartSendVideo1", "StopSendVideo0", "StartSendAudio1",
                                                        "StopSendAudio1", "ChangeVideoSize321"}));
}

// A notice for a video never asked for still sets ResendPending, but queues nothing.
TEST_F(Dispatcher, ResendNoticeQueuesOnlyStreamsBeingReceived) {
  Feed(BuildResendAV(9, 0));  // a video never asked for
  EXPECT_TRUE(c.session.ResendPending());
  EXPECT_TRUE(c.session.PendingVideo().empty());
  c.session.SendStartRecvVideo(4, 44);
  c.AddRecvStream(5, 55);
  // Streams are queued only from the receive lists: video 4 was started and audio 5 added, while
  // audio 6 is in neither.
  Feed(BuildResendAV(4, 2));
  Feed(BuildResendAV(5, 1));
  Feed(BuildResendAV(6, 1));  // audio not received
  EXPECT_EQ(c.session.PendingVideo(), (std::map<uint16_t, uint32_t>{{4, 44}}));
  EXPECT_EQ(c.session.PendingAudio(), (std::map<uint16_t, uint32_t>{{5, 55}}));
  // Acknowledgements with result 0 clear them; another result keeps them.
  Feed(BuildStartRecvVideoAnswer(1, 4));
  Feed(BuildStartRecvAudioAnswer(0, 5));
  EXPECT_EQ(c.session.PendingVideo().size(), 1u);
  EXPECT_TRUE(c.session.PendingAudio().empty());
}

// A message one byte longer than its length field is dropped, and so is one with version 21. Only
// the good copy reaches the audio handler.
TEST_F(Dispatcher, DatagramsInsideTheConnectionNeedTheirExactLength) {
  const Bytes audio = AudioDatagram(3, 1);
  Bytes good = BuildUdpData(audio.data(), audio.size());
  Bytes bad = good;
  bad.push_back(0);
  Feed(bad);
  Feed(good);
  Bytes version = good;
  version[2] = 21;
  Feed(version);
  EXPECT_EQ(c.Get(c.audio), std::vector<Bytes>{audio});
}

// ---- a server that misbehaves ----

namespace {

// Floods the TCP path until the transport's queue stays full: its thread is then blocked in a
// send the server does not take.
bool FloodUntilBlocked(Client& c) {
  // A 1400-byte payload makes 1406-byte datagrams. Full means refused for over 500 ms of real
  // time, and the flood gives up after 60 s.
  const Bytes d = AudioDatagram(10, 1, 1400);
  auto lastAccepted = std::chrono::steady_clock::now();
  const auto end = lastAccepted + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (c.transport.SendPacket(d.data(), int(d.size())))
      lastAccepted = std::chrono::steady_clock::now();
    else if (std::chrono::steady_clock::now() - lastAccepted > std::chrono::milliseconds(500))
      return true;
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// A server that has stopped reading, with a client on the TCP path whose transport thread is
// blocked in a send. The server reads the login first.
void StartBlockedOnTcp(FakeMediaServer& server, Client& c) {
  server.Tcp().StopReading();  // before Start: the smallest receive window
  ASSERT_TRUE(server.Start());
  // Forced before the login, so every datagram the flood sends goes into the TCP connection.
  c.transport.SetTcpMode(true);
  c.Login(10, server.TcpPort());
  // The login and the net-type message must reach the server before it stops reading again.
  server.Tcp().ResumeReading();
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.logins) == 1 && server.NetTypeOf(10) == 1; }));
  server.Tcp().StopReading();
  ASSERT_TRUE(FloodUntilBlocked(c));
}

}  // namespace

// The 70000-byte push is skipped. The StartSendVideo after it still reaches the owner, on the same
// single connection.
TEST(MediaSessionFaults, AnOverlongMessageIsSkippedAndTheConnectionStays) {
  FakeMediaServer server;
  ASSERT_TRUE(server.Start());
  Client c;
  c.Login(10, server.TcpPort());
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.logins) == 1; }));
  ASSERT_TRUE(server.PushTo(10, Bytes(70000, 0x11)));
  ASSERT_TRUE(server.PushTo(10, BuildStartSendVideo(0)));
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.events) == 1; }));
  EXPECT_EQ(c.Get(c.events)[0], "StartSendVideo1");
  EXPECT_EQ(c.Get(c.logins), std::vector<int>{1});  // no reconnect
  EXPECT_EQ(server.Tcp().ClientCount(), 1u);
  EXPECT_TRUE(c.session.Connected());
}

TEST(MediaSessionFaults, LogoutReturnsPromptlyWhileTheTransportIsBlockedInATcpSend) {
  FakeMediaServer server;
  Client c;
  ASSERT_NO_FATAL_FAILURE(StartBlockedOnTcp(server, c));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.session.LogoutMediaServer(), 1);
  // A join before the disconnect would wait for the 10 s send limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_FALSE(c.transport.HasThread());
  EXPECT_FALSE(c.session.HasThread());
}

// One second short of the send limit the session stays logged in; 1001 ms more crosses it, and the
// owner hears a login of 0.
TEST_F(ManualClockTest, ASendTheServerDoesNotTakeFailsAfterTenSecondsAndTheSessionReconnects) {
  FakeMediaServer server;
  Client c;
  ASSERT_NO_FATAL_FAILURE(StartBlockedOnTcp(server, c));
  clock.Advance(CMediaSession::kSendLimitMs - 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(c.Get(c.logins), std::vector<int>{1});
  clock.Advance(1001);
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.logins) == 2; }));
  EXPECT_EQ(c.Get(c.logins)[1], 0);
  // The reconnect road: a new connection after the 2 s wait.
  ASSERT_TRUE(AdvanceUntil(clock, [&] { return server.Tcp().ClientCount() == 2; }, 500, 20));
}

// Heartbeats go unanswered for 50 s without loss. Only past 60 s is the server counted lost, and
// once it speaks again the reconnect opens a second connection and logs in.
TEST_F(ManualClockTest, ASilentServerIsLostAfterThreeHeartbeatPeriodsAndTheSessionReconnects) {
  FakeMediaServer server;
  ASSERT_TRUE(server.Start());
  Client c;
  c.Login(10, server.TcpPort());
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.logins) == 1; }));
  ASSERT_TRUE(server.WaitForTcp(REQUEST_MD_HEARTBEAT, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its answer arrives
  server.Tcp().SetSilent(true);
  // A silent server runs no handler: count on the kit's own record.
  auto heartbeatsSent = [&] {
    size_t n = 0;
    for (const auto& m : server.Tcp().Received(0)) n += m == BuildHeartbeat();
    return n;
  };
  const size_t heartbeats = heartbeatsSent();
  // 50 s of silence: heartbeats go out unanswered, the connection still counts.
  for (int i = 0; i < 50; ++i) {
    clock.Advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(c.Get(c.logins), std::vector<int>{1});
  EXPECT_TRUE(WaitUntil([&] { return heartbeatsSent() > heartbeats; }));
  // Past three periods (60 s): lost, and the owner hears it.
  ASSERT_TRUE(AdvanceUntil(clock, [&] { return c.Count(c.logins) == 2; }, 1000, 40));
  EXPECT_EQ(c.Get(c.logins)[1], 0);
  // The server speaks again: the reconnect logs in.
  server.Tcp().SetSilent(false);
  ASSERT_TRUE(AdvanceUntil(clock, [&] { auto l = c.Get(c.logins); return l.size() >= 3 && l.back() == 1; }, 500, 40));
  EXPECT_EQ(server.Tcp().ClientCount(), 2u);
}

namespace {

// Holds every port of a 100-port range (bound on INADDR_ANY) so that no one can open it.
class HeldPortRange {
 public:
  // Starts from a base spread by process id, and tries bases 2000 apart below 60000. kPortTries
  // consecutive ports must all bind; one failure releases the partial range and moves to the next
  // base. first_ stays 0 when no base works.
  HeldPortRange() {
    for (uint32_t base = 20000 + uint32_t(getpid() % 200) * 100; base < 60000 && held_.empty(); base += 2000) {
      for (uint32_t p = base; p < base + CUdpSocket::kPortTries; ++p) {
        qv::net::UdpSocket s = qv::net::UdpSocket::Open();
        if (!s.Bind({qv::net::kAnyAddress, uint16_t(p)})) {
          held_.clear();
          break;
        }
        held_.push_back(std::move(s));
      }
      if (!held_.empty()) first_ = uint16_t(base);
    }
  }
  uint16_t First() const { return first_; }

 private:
  std::vector<qv::net::UdpSocket> held_;
  uint16_t first_ = 0;
};

}  // namespace

// With no owner there is no TCP path. A failed open therefore waits the full re-probe time before
// the next attempt, and the manual clock shows one attempt per 50000 ms.
TEST_F(ManualClockTest, WithNoOwnerAndNoFreePortTheTransportOpensOncePerReprobeInterval) {
  HeldPortRange held;
  ASSERT_NE(held.First(), 0);
  CStreamControl transport;
  transport.SetFirstLocalPort(held.First());
  // The list ends at its first 0, so one server port is stored.
  const uint16_t ports[] = {9, 0};
  transport.ConnectStreamServer(10, "127.0.0.1", ports, 2);
  // A waiter on the manual clock means the thread has failed its first open and gone to sleep.
  ASSERT_TRUE(WaitUntil([&] { return clock.WaiterCount() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(transport.OpenAttempts(), 1u);
  // At 49999 ms the wait has not ended; the one more millisecond at 1054 brings the second
  // attempt.
  clock.Advance(CStreamControl::kReprobeAfterMs - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(transport.OpenAttempts(), 1u);
  clock.Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return transport.OpenAttempts() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return clock.WaiterCount() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(transport.OpenAttempts(), 2u);
  EXPECT_EQ(transport.LocalPort(), 0);
  const auto start = std::chrono::steady_clock::now();
  transport.DeconnectStreamServer();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

// ---- the idle transport and its datagram records ----

TEST(UdpSocketRecords, ReceivedDatagramsReuseTheirRecordsAndABacklogIsBounded) {
  // The peer binds loopback port 0, and LocalEndpoint reports the port it got, which every
  // record's source port must match.
  CUdpSocket s;
  const uint16_t port = s.Open(uint16_t(30000 + getpid() % 300 * 100));
  ASSERT_NE(port, 0);
  qv::net::UdpSocket peer = qv::net::UdpSocket::Open();
  ASSERT_TRUE(peer.Bind({qv::net::kLoopbackAddress, 0}));
  qv::net::Endpoint from;
  ASSERT_TRUE(peer.LocalEndpoint(&from));
  const qv::net::Endpoint to{qv::net::kLoopbackAddress, port};
  auto& clock = qv::os::RealClock();
  // Takes n datagrams, checking each, waiting (real time) for them to arrive.
  auto take = [&](int n, int first) {
    for (int got = 0; got < n;) {
      // Polls until a datagram comes or 5 s pass on the real clock, then pops every queued
      // datagram. Datagram k holds 10 + k % 50 bytes, each equal to k.
      s.Poll(clock.Milliseconds() + 5000, clock, nullptr);
      while (auto d = s.PopPacket()) {
        EXPECT_EQ(d->bytes, Bytes(size_t(10 + (first + got) % 50), uint8_t(first + got)));
        EXPECT_EQ(d->address, qv::net::kLoopbackAddress);
        EXPECT_EQ(d->port, from.port);
        ++got;
      }
    }
  };
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 10; ++i) {
      const int k = round * 10 + i;
      const Bytes d(size_t(10 + k % 50), uint8_t(k));
      ASSERT_TRUE(peer.SendTo(d.data(), d.size(), to));
    }
    ASSERT_NO_FATAL_FAILURE(take(10, round * 10));
  }
  // 500 datagrams have passed through, and the records held stay within kPollRounds, so they are
  // reused.
  EXPECT_LE(s.RecordCount(), size_t(CUdpSocket::kPollRounds));

  // A datagram longer than the receive size is dropped and ends that poll; the next one comes.
  const Bytes big(CUdpSocket::kReceiveSize + 1, 1), small(10, 0);
  ASSERT_TRUE(peer.SendTo(big.data(), big.size(), to));
  ASSERT_TRUE(peer.SendTo(small.data(), small.size(), to));
  // The oversized datagram never appears. The one taken is the 10 zero bytes, matching index 0.
  ASSERT_NO_FATAL_FAILURE(take(1, 0));

  // Nobody pops: the queue stops at its bound.
  const Bytes d(10, 0);
  // 100 more than the bound are sent, and the queue holds exactly kMaxQueued however often it is
  // polled. Close empties it.
  for (size_t i = 0; i < CUdpSocket::kMaxQueued + 100; ++i) ASSERT_TRUE(peer.SendTo(d.data(), d.size(), to));
  ASSERT_TRUE(WaitUntil([&] {
    s.Poll();
    return s.QueuedCount() == CUdpSocket::kMaxQueued;
  }));
  for (int i = 0; i < 20; ++i) s.Poll();
  EXPECT_EQ(s.QueuedCount(), CUdpSocket::kMaxQueued);
  s.Close();
  EXPECT_EQ(s.QueuedCount(), 0u);
  EXPECT_FALSE(s.PopPacket());
}

TEST_F(ManualClockTest, TheIdleTransportWakesForDatagramsAtOnceAndForKeepAlivesAndReprobesOnTheClock) {
  FakeMediaServer server;
  ASSERT_TRUE(server.Start());
  Client c;
  c.Login(10, server.TcpPort());
  // The keep-alive timing below counts from the answer that set the UDP path.
  ASSERT_TRUE(AdvanceUntil(clock, [&] { return c.Count(c.netTypes) == 1; }));
  ASSERT_EQ(c.Get(c.netTypes), std::vector<int>{1});
  const uint16_t active = c.transport.ActivePort();
  auto probesTo = [&](uint16_t port) {
    size_t n = 0;
    for (const auto& r : server.UdpReceived()) n += IsProbeFrom(r, 10) && r.serverPort == port;
    return n;
  };
  // Probe traffic still in flight is let arrive before the baseline is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const size_t before = probesTo(active);

  // The clock stands still: a datagram still reaches the owner at once.
  const Bytes video = VideoDatagram(20, 1);
  ASSERT_TRUE(server.SendDatagramTo(10, video));
  ASSERT_TRUE(WaitUntil([&] { return c.Count(c.video) == 1; }));

  // The keep-alive falls due 20 s after the last answer, not before.
  clock.Advance(CStreamControl::kKeepAliveAfterMs - 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(probesTo(active), before);
  clock.Advance(1001);
  ASSERT_TRUE(WaitUntil([&] { return probesTo(active) == before + 1; }));

  // Unanswered from now on: after 50 s without a word every port is probed again.
  server.SetUdpMode(FakeMediaServer::UdpMode::kSilent);
  uint16_t other = 0;
  for (uint16_t p : server.UdpPorts())
    if (p != active) other = p;
  ASSERT_NE(other, 0);
  const size_t otherBefore = probesTo(other);
  // Steps of 1000 ms, at most 80, cover the 50 s without an answer that comes before the other
  // port is probed again.
  ASSERT_TRUE(AdvanceUntil(clock, [&] { return probesTo(other) > otherBefore; }, 1000, 80));
  EXPECT_GE(probesTo(active), before + 10);  // keep-alives at most one a second meanwhile
}
