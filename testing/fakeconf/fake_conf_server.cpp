/*
 * Runs a scripted conference server on top of the loopback server kit. Each incoming message is
 * parsed for its command head, counted, and answered by the test-supplied Answer registered for
 * that command id if there is one, or else by the built-in default. The login path records the
 * client in loggedIn_ and replies with a result, the conference information, MCU list packets and
 * the user list in batches, then announces the newcomer to the other clients. The shared maps are
 * guarded by mu_. Messages for other clients are collected under that lock and pushed only after
 * it is released.
 */
#include "testing/fakeconf/fake_conf_server.h"

#include <chrono>
#include <thread>

#include "confclient/conf_protocol.h"
#include "foundation/byte_io.h"

namespace qv::testing {

using namespace qv::conf;
using namespace qv::testing::conf;

FakeConfServer::FakeConfServer() {
  // Routes every message the kit receives into Handle, so counting and answer selection happen in
  // one place.
  kit_.SetHandler([this](ServerClient& c, const Message& m) { Handle(c, m); });
}

// kit_ is declared first and so destroyed last, after mu_ and the maps its handler uses, which is
// why it is stopped here first.
FakeConfServer::~FakeConfServer() { Stop(); }

bool FakeConfServer::Start(uint16_t port) { return kit_.Start(port); }
void FakeConfServer::Stop() { kit_.Stop(); }

void FakeConfServer::AddParticipant(const Participant& p) {
  std::lock_guard<std::mutex> l(mu_);
  participants_.push_back(p);
}

// A perPacket of zero becomes 1 so the MCU loop in LoginAnswer always advances. These fields are
// written without the lock, so set them before clients log in.
void FakeConfServer::SetMcuRecords(size_t count, size_t perPacket) {
  mcuCount_ = count;
  mcuPerPacket_ = perPacket ? perPacket : 1;
}

// Any non-zero result makes LoginAnswer skip the whole join sequence and send only the result.
void FakeConfServer::SetLoginResult(uint16_t result, uint16_t kickLeftTime) {
  loginResult_ = result;
  kickLeftTime_ = kickLeftTime;
}

// Setting an id again overwrites its answer. Handle copies the Answer under the lock and calls it
// outside it, so a new answer takes effect from the next request.
void FakeConfServer::SetAnswer(uint16_t requestId, Answer a) {
  std::lock_guard<std::mutex> l(mu_);
  answers_[requestId] = std::move(a);
}

size_t FakeConfServer::Count(uint16_t id) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = counts_.find(id);
  return it == counts_.end() ? 0 : it->second;
}

// Polls Count every 2 ms rather than waiting on a signal. A request that is already counted
// returns true at once even with timeoutMs 0. Example: n=2 with only one request seen by the
// deadline gives false.
bool FakeConfServer::WaitForRequest(uint16_t id, size_t n, uint32_t timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Count(id) < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Recipient indices are copied under mu_ and pushed after unlocking, so Push never runs while the
// lock is held.
void FakeConfServer::SendToOthers(int client, const Bytes& m) {
  std::vector<int> others;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& [i, p] : loggedIn_)
      if (i != client) others.push_back(i);
  }
  for (int i : others) kit_.Push(i, m);
}

void FakeConfServer::Handle(ServerClient& c, const Message& m) {
  CmdHead h;
  // A message whose command head cannot be read is dropped without being counted or answered.
  if (!ReadCmdHead(m.data(), m.size(), &h)) return;
  Answer custom;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Counting comes before the answer is chosen, so WaitForRequest also sees requests whose
    // answer is custom or empty.
    ++counts_[h.wCmdID];
    auto it = answers_.find(h.wCmdID);
    if (it != answers_.end()) custom = it->second;
  }
  // A custom answer receives the client index and the whole raw message, header included.
  std::vector<Bytes> out = custom ? custom(c.Index(), m) : DefaultAnswer(c, h.wCmdID, m);
  for (auto& msg : out) c.Send(msg);
}

std::vector<Bytes> FakeConfServer::LoginAnswer(int client, const Bytes& m) {
  // A failed login does not register the client, so it never appears in later user lists or
  // notices.
  if (loginResult_ != 0) {
    std::vector<Bytes> out = {ServerMessage(0x0122, {}, loginResult_)};
    if (loginResult_ == kLoginKicked)
      out.push_back(ServerMessage(RESPONSE_KICK_LEFT_TIME, ByteWriter().U16(kickLeftTime_).Take()));
    return out;
  }
  // The login name is read as 64 bytes of text starting at offset 15 of the raw message.
  ByteReader r(m.data(), m.size());
  r.Seek(15);
  Participant self;
  self.id = OwnId(client);
  self.name = r.Text(64);
  self.type = ownType_;
  std::vector<Participant> everyone;
  {
    std::lock_guard<std::mutex> l(mu_);
    // The snapshot of logged-in users is taken before this client is inserted, and self is
    // appended once at the end.
    everyone = participants_;
    for (auto& [i, p] : loggedIn_) everyone.push_back(p);
    loggedIn_[client] = self;
  }
  everyone.push_back(self);

  std::vector<Bytes> out = {ServerMessage(0x0122, {}, 0), ConferenceInfo(self.id, ownType_, name_)};
  size_t sent = 0;
  // The do/while sends at least one MCU packet; with mcuCount_ 0 that packet is empty and marked
  // last. Example: count 3 with 2 per packet gives packets of 2 and 1 records, the second marked
  // last, and each record's first byte holds its 1-based number.
  do {
    size_t n = std::min(mcuPerPacket_, mcuCount_ - sent);
    Bytes records(n * kMcuInfoSize);
    for (size_t i = 0; i < n; ++i) records[i * kMcuInfoSize] = uint8_t(sent + i + 1);
    sent += n;
    out.push_back(ListPacket(MCUListInfo, uint16_t(mcuCount_), sent >= mcuCount_, records, kMcuInfoSize));
  } while (sent < mcuCount_);
  // Example: 2 stored participants, 1 other logged-in user and self, in batches of 3, give packets
  // of 3 and 1 users, and only the second is marked last.
  for (size_t i = 0; i < everyone.size(); i += usersPerPacket_) {
    size_t end = std::min(everyone.size(), i + usersPerPacket_);
    out.push_back(NewUser({everyone.begin() + long(i), everyone.begin() + long(end)}, end == everyone.size()));
  }
  // The other clients learn of the newcomer through a single-user NewUser marked last.
  SendToOthers(client, NewUser({self}, true));
  return out;
}

std::vector<Bytes> FakeConfServer::DefaultAnswer(ServerClient& c, uint16_t id, const Bytes& m) {
  ByteReader r(m.data(), m.size());
  // The reader starts after the command head, so each case reads its body fields directly.
  r.Skip(kCmdHeadSize);
  switch (id) {
    case REQUEST_LOGIN:
      return LoginAnswer(c.Index(), m);
    case REQUEST_KEEPALIVE:
      return {ServerMessage(RESPONSE_KEEPALIVE, {})};
    case REQUEST_TRANSMIT_DATA: {
      // Target 0 reaches every other logged-in client; otherwise only clients whose login id
      // equals target get the data. The sender gets no copy and no reply.
      uint16_t target = r.U16(), sender = r.U16(), type = r.U16(), n = r.U16();
      Bytes data(n);
      r.Bytes(data.data(), n);
      Bytes note = TransmitData(target, sender, type, data);
      std::vector<int> to;
      {
        std::lock_guard<std::mutex> l(mu_);
        for (auto& [i, p] : loggedIn_)
          if (i != c.Index() && (target == 0 || p.id == target)) to.push_back(i);
      }
      for (int i : to) kit_.Push(i, note);
      return {};
    }
    case REQUEST_LOCK_CONF:
    case REQUEST_UNLOCK_CONF:
      // The lock state, 1 for lock and 0 for unlock, goes to the other clients and is echoed to
      // the requester.
      SendToOthers(c.Index(), LockConf(id == REQUEST_LOCK_CONF));
      return {LockConf(id == REQUEST_LOCK_CONF)};
    case REQUEST_SPEEK_START:
    case REQUEST_SPEEK_STOP: {
      // The note carries the requester's login id and 1 for start or 0 for stop. The same note
      // goes to the other clients and back to the requester.
      Bytes note = SpeekStatus(OwnId(c.Index()), id == REQUEST_SPEEK_START, 0, 0);
      SendToOthers(c.Index(), note);
      return {note};
    }
    case REQUEST_GET_CONF_PRIVATEDATA: {
      uint16_t offset = r.U16(), size = r.U16();
      std::lock_guard<std::mutex> l(mu_);
      // Example: offset 2000 with size 100 reaches 2100, past the 2048-byte store, so the answer
      // has result 1 and no data.
      if (size_t(offset) + size > confPrivate_.size()) return {ConfPrivateData(offset, {}, 1)};
      return {ConfPrivateData(offset, Bytes(confPrivate_.begin() + offset, confPrivate_.begin() + offset + size))};
    }
    case REQUEST_SET_CONF_PRIVATEDATA: {
      r.U8();
      uint16_t offset = r.U16(), n = r.U16();
      std::lock_guard<std::mutex> l(mu_);
      // A write is applied only if it fits in the store and the message holds n more bytes. In
      // either case no answer is sent.
      if (size_t(offset) + n <= confPrivate_.size() && r.Has(n)) r.Bytes(confPrivate_.data() + offset, n);
      return {};
    }
    case REQUEST_MOD_USER_PWD:
      return {ServerMessage(RESPONSE_MOD_USER_PWD, {})};
    case REQUEST_VERSION: {
      ByteWriter w;
      // The body is three 32-bit values, zero padding, a count byte of 2 and a zero byte, followed
      // by two items, each starting with its 1-based number.
      w.U32(1).U32(2).U32(3).Zeros(278 - 22).U8(2).U8(0);
      for (int i = 0; i < 2; ++i) w.U8(uint8_t(i + 1)).Zeros(kVersionItemWire - 1);
      return {ServerMessage(0x0103, w.Take())};
    }
    case REQUEST_GET_CONF_LIST: {
      // Three room records, numbered 1 to 3 by their first byte, are split into packets of 2 and
      // 1. Both carry total 3, and only the second is marked last.
      Bytes rooms(3 * kRoomInfoSize);
      for (size_t i = 0; i < 3; ++i) rooms[i * kRoomInfoSize] = uint8_t(i + 1);
      return {ListPacket(RESPONSE_GET_CONF_LIST, 3, false, Bytes(rooms.begin(), rooms.begin() + 2 * kRoomInfoSize),
                         kRoomInfoSize),
              ListPacket(RESPONSE_GET_CONF_LIST, 3, true, Bytes(rooms.begin() + 2 * kRoomInfoSize, rooms.end()),
                         kRoomInfoSize)};
    }
    case REQUEST_GET_SERVERLIST: {
      ByteWriter w;
      w.U8(2);
      for (int i = 0; i < 2; ++i) w.Text("127.0.0." + std::to_string(i + 1), 16).Zeros(kServerInfoSize - 16);
      return {ServerMessage(RESPONSE_GET_SERVERLIST, w.Take())};
    }
    case REQUEST_CLOSE_CONFERENCE:
      return {ServerMessage(RESPONSE_CLOSE_CONFERENCE, {})};
    case REQUEST_GET_CONF_ALLUSER: {
      std::vector<Participant> all;
      {
        std::lock_guard<std::mutex> l(mu_);
        // Only the configured participants are listed, not the clients that logged in.
        all = participants_;
      }
      Bytes items;
      for (auto& p : all) {
        Bytes rec(kAllUserItemSize, 0);
        StoreU16(rec.data(), p.id);
        // Each record holds the id in its first two bytes and up to 63 name bytes after it; the
        // rest stays zero.
        for (size_t i = 0; i < p.name.size() && i < 63; ++i) rec[2 + i] = uint8_t(p.name[i]);
        items.insert(items.end(), rec.begin(), rec.end());
      }
      return {ListPacket(ST_RESPONSE_GET_CONF_ALLUSER, uint16_t(all.size()), true, items, kAllUserItemSize)};
    }
    default:
      // Unknown ids get no answer, though Handle has already counted them.
      return {};
  }
}

}  // namespace qv::testing
