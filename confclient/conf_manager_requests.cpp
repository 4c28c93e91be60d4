// CConfManager: the requests that wait for their answer on the caller's thread (logins,
// versions, room and server lists, close conference, all users).
#include <cstdio>
#include <cstring>

#include "confclient/conf_logs.h"
#include "confclient/conf_manager.h"
#include "confclient/conf_protocol.h"
#include "confclient/conf_texts.h"
#include "foundation/byte_io.h"
#include "foundation/log.h"
#include "platform/os/clock.h"

using namespace qv::conf;
using qv::os::GetTickCount;

namespace {

// Gathers the records of a multi-packet list into one block of total records.
template <typename T>
class ListCollector {
 public:
  // Checks the first packet: exact length and count <= total. -6 when wrong.
  int Start(const ListHead& h, const uint8_t* msg, size_t len) {
    // The first packet must be exactly the list head plus count records, and may not announce more
    // records than its total; for example, with 100-byte records and count 3 the length must be
    // kListHeadSize + 300.
    if (len != kListHeadSize + size_t(h.count) * sizeof(T) || h.count > h.total) return -6;
    total_ = h.total;
    // Room for all total records is reserved up front, zero-filled, with at least one element so
    // that a zero total still gives a non-null block; nothrow turns an allocation failure into -5
    // instead of an exception.
    block_.reset(new (std::nothrow) T[total_ ? total_ : 1]());
    if (!block_) return -5;
    Append(h.count, msg);
    return 0;
  }
  // A further packet: exact length, and no more records than the total leaves room for.
  bool Add(const uint8_t* msg, size_t len, bool* last) {
    // A later packet is refused if its head can't be read, its length isn't exact, or it would
    // overflow the block; for example, with total 10 and 8 records held, a count of 3 (11 > 10) is
    // refused.
    ListHead h;
    if (!ReadListHead(msg, len, &h) || len != kListHeadSize + size_t(h.count) * sizeof(T) ||
        size_t(got_) + h.count > total_)
      return false;
    Append(h.count, msg);
    *last = h.last != 0;
    return true;
  }
  // The read loops stop on whichever comes first: the last flag or the announced total.
  bool Complete(bool last) const { return last || got_ >= total_; }
  // Hands ownership of the block to the caller; the collector holds nothing afterwards.
  std::unique_ptr<T[]> Take() { return std::move(block_); }
  // The count handed to the host: the total, capped at the records held (a last packet may
  // come before the total is reached).
  uint16_t Total() const { return got_ < total_ ? got_ : total_; }

 private:
  void Append(uint16_t count, const uint8_t* msg) {
    // The records sit right after the list head and are copied in one piece to slot got_; the
    // checks in Start and Add keep got_ + count within total_, so the copy stays inside the block.
    if (count) std::memcpy(block_[got_].data, msg + kListHeadSize, size_t(count) * sizeof(T));
    got_ = uint16_t(got_ + count);
  }
  std::unique_ptr<T[]> block_;
  uint16_t total_ = 0;
  uint16_t got_ = 0;
};

// Copies at most 15 bytes of text and always writes a terminator, so dst needs 16 bytes; a source
// with no terminator in its first 15 bytes is cut at 15.
void CopyTextWithTerminator(uint8_t* dst, const uint8_t* src) {
  size_t n = strnlen(reinterpret_cast<const char*>(src), 15);
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

}  // namespace

// ---- login ----

void CConfManager::ApplyExtraInfo() {
  // Five 22-byte records start at offset 82 of extraInfo_; record k goes to confInfo_ offset
  // kSlots[k]. Each record is 16 bytes of text, 2 raw bytes and a 4-byte value; for example,
  // record 1 is read from byte 104 and written to byte 101.
  static const size_t kSlots[5] = {79, 101, 123, 237, 259};
  for (int k = 0; k < 5; ++k) {
    const uint8_t* rec = extraInfo_ + 82 + 22 * k;
    uint8_t* slot = confInfo_ + kSlots[k];
    CopyTextWithTerminator(slot, rec);
    std::memcpy(slot + 16, rec + 16, 2);
    // The third record's 32-bit value is not copied raw but written as decimal text with its
    // terminator at kCiSlot3Decimal; for example, 8080 becomes "8080".
    if (k == 2) {
      char text[16];
      snprintf(text, sizeof text, "%u", unsigned(qv::LoadU32(rec + 18)));
      std::memcpy(confInfo_ + kCiSlot3Decimal, text, strlen(text) + 1);
    } else {
      std::memcpy(slot + 18, rec + 18, 4);
    }
  }
}

int32_t CConfManager::LoginOnConnection(int32_t value, const char* user, const ST_USER_PWD* pwd, uint8_t value2,
                                        bool loginOnly) {
  // Each login gathers its own MCU list and users (emptied without events, as Stop does).
  ClearMcu();
  users_.Clear();
  // A failed send returns -1 and leaves the connection as it is.
  if (!SendData(BuildLogin(value2, value, user, pwd ? pwd->data : nullptr, host_))) {
    LogPrint("send request login false!\n");
    return -1;
  }
  // Only Login passes true, so LoginFastest and LoginTo skip this line and the other Login-only
  // log lines.
  if (loginOnly) {
    // The password field is never written out; the line keeps its shape with a mask.
    char text[160];
    snprintf(text, sizeof text, "%s %d %s %s ", host_, int(port_), user ? user : "", "******");
    LogPrintLevel(1, "%s******************************************************************************************\n",
                  text);
  }
  // The login answer gets up to 20 seconds; anything shorter than a command head closes the
  // connection and returns -2.
  int n = ReceiveSync(20);
  if (n < int(kCmdHeadSize)) {
    if (loginOnly) LogPrint("receive server response login size error! nRevc=%d\n", n);
    CloseSocket();
    return -2;
  }
  CmdHead h;
  ReadCmdHead(recvBuf_.data(), size_t(n), &h);
  // A nonzero result closes the connection and is returned as the error code. For a kicked user,
  // one more message (up to 10 s) may carry the remaining kick time as a 16-bit value at byte 10;
  // if that message is missing or rejected, kickLeftTime_ keeps its old value.
  if (h.wResult != 0) {
    if (h.wResult == kLoginKicked) {
      LogPrintLevel(3, "user kicked!\n");
      int k = ReceiveSync(10);
      if (k > 0) {
        CmdHead kh;
        if (k < 12) LogPrint("recv KickLeftTime size Error!");
        else if (ReadCmdHead(recvBuf_.data(), size_t(k), &kh) && kh.wCmdID != RESPONSE_KICK_LEFT_TIME)
          LogPrint("recv KickLeftTime CmdID Error!");
        else kickLeftTime_ = qv::LoadU16(recvBuf_.data() + 10);
      }
    }
    CloseSocket();
    return h.wResult;
  }
  if (loginOnly) LogPrintLevel(3, "user login conf success!\n");

  // Neither a short nor a mismatched conference-info answer fails the login; confInfo_ is only
  // replaced when the command matches.
  n = ReceiveSync(10);
  if (n < int(kCmdHeadSize + kConfInfoSize)) {
    LogPrint("recv CONFERENCE_INFO size Error!");
  } else {
    ReadCmdHead(recvBuf_.data(), size_t(n), &h);
    if (h.wCmdID != CONFERENCE_INFO) {
      LogPrint("recv CONFERENCE_INFO CmdID Error!");
      CloseSocket();
    } else {
      std::memcpy(confInfo_, recvBuf_.data() + kCmdHeadSize, kConfInfoSize);
      // Must run after the copy, since the copy overwrites the slots that ApplyExtraInfo fills.
      ApplyExtraInfo();
      LogPrintLevel(3, "response conference info  success!\n");
    }
  }

  ReadLoginMcuList();
  ReadLoginUsers();
  return 0;
}

// The limit is checked only before each receive, and a receive can wait 10 s, so the loop can run
// past the limit by up to one wait; the unsigned subtraction stays correct when the tick count
// wraps.
void CConfManager::ReadLoginMcuList() {
  const uint32_t start = GetTickCount();
  size_t gathered = 0;
  for (;;) {
    if (GetTickCount() - start >= kLoginListLimitMs) {
      LogPrint("MCU list not complete after %u ms: login goes on\n", unsigned(kLoginListLimitMs));
      return;
    }
    int n = ReceiveSync(10);
    // A failed or empty receive ends the list quietly. Packets that are not MCU lists are skipped
    // but still count against the time limit.
    if (n <= 0) return;
    ListPacket p;
    if (!ReadMcuList(recvBuf_.data(), size_t(n), &p)) continue;
    AppendMcu(p);
    // gathered adds up the records from all packets and is compared with the total in the latest
    // packet; for example, with total 5, packets of 3 and then 2 records end the loop.
    gathered += p.head.count;
    // A server that never sets the last flag still ends the list at its announced total.
    if (p.head.last || gathered >= p.head.total) return;
  }
}

// Same time limit as the MCU loop, but this list ends only on the last flag, a failed receive, or
// the time limit.
void CConfManager::ReadLoginUsers() {
  const uint32_t start = GetTickCount();
  for (;;) {
    if (GetTickCount() - start >= kLoginListLimitMs) {
      LogPrint("user list not complete after %u ms: login goes on\n", unsigned(kLoginListLimitMs));
      return;
    }
    int n = ReceiveSync(10);
    if (n <= 0) return;
    NewUserPacket p;
    if (!ReadNewUser(recvBuf_.data(), size_t(n), &p)) continue;
    OnNewUser(p);
    if (p.last) return;
  }
}

// Reconnects to the stored host and port when there is no live connection; the host is passed to
// CreateSocket as a local copy, not as the member itself.
int32_t CConfManager::Login(int32_t value, const char* user, const ST_USER_PWD* pwd, uint8_t value2) {
  if (!connected_ || !handle_) {
    char host[16];
    std::memcpy(host, host_, sizeof host);
    if (!CreateSocket(host, port_)) return -1;
  }
  return LoginOnConnection(value, user, pwd, value2, true);
}

int32_t CConfManager::LoginFastest(const ST_SERVER_ADDR* servers, int32_t count, int32_t value, const char* user,
                                   const ST_USER_PWD* pwd, uint8_t value2) {
  // SelectFastestServer leaves the winner connected, so the login runs on that connection; a
  // result equal to count means no server answered.
  if (count <= 0 || SelectFastestServer(servers, count) == count) return -1;
  return LoginOnConnection(value, user, pwd, value2, false);
}

int32_t CConfManager::LoginTo(const char* host, int32_t port, int32_t value, const char* user,
                              const ST_USER_PWD* pwd, uint8_t value2) {
  // Always opens a new connection to the given address before logging in.
  if (!CreateSocket(host, port)) return -1;
  return LoginOnConnection(value, user, pwd, value2, false);
}

// ---- versions ----

void CConfManager::ReleaseVersionItems() { versionItems_.reset(); }

int32_t CConfManager::VersionOnConnection(const int32_t abcd[4], const char* text, uint32_t values[3],
                                          bool overwriteAbcd, ST_VERSION_ITEM** block, ST_VERSION_ITEM* items[]) {
  if (!SendData(BuildVersion(abcd, text))) {
    LogPrint("send request version false!\n");
    return -2;
  }
  // The item count is byte 278 of the answer, and the answer must hold 280 + count ×
  // kVersionItemWire bytes; for example, count 2 needs at least 280 + 2 × kVersionItemWire bytes,
  // or the connection is closed with -3.
  int n = ReceiveSync(10);
  // The items the count promises must lie within the answer.
  size_t count = n > 278 ? recvBuf_[278] : 0;
  if (n < 23 || size_t(n) < 280 + count * kVersionItemWire) {
    LogPrint("receive server response false!\n");
    CloseSocket();
    return -3;
  }
  const uint8_t* m = recvBuf_.data();
  if (values) {
    values[0] = qv::LoadU32(m + 10);
    values[1] = qv::LoadU32(m + 14);
    values[2] = qv::LoadU32(m + 18);
  }
  if (block) {
    // Frees the previous kept items; a count of 0 leaves the block null, and *block receives null.
    versionItems_.reset(count ? new ST_VERSION_ITEM[count] : nullptr);
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(versionItems_[i].data, m + 280 + kVersionItemWire * i, kVersionItemKept);
      // Only RequestVersion sets overwriteAbcd: the caller's a, b, c, d replace four 32-bit values
      // starting at byte 90 of each kept item.
      if (overwriteAbcd)
        for (int j = 0; j < 4; ++j) qv::StoreU32(versionItems_[i].data + 90 + 4 * j, uint32_t(abcd[j]));
    }
    *block = versionItems_.get();
  } else if (items) {
    // The caller's array must hold at least count entries; null entries are skipped. The return
    // value is the item count in both paths.
    for (size_t i = 0; i < count; ++i)
      if (items[i]) std::memcpy(items[i]->data, m + 280 + kVersionItemWire * i, kVersionItemKept);
  }
  return int32_t(count);
}

int32_t CConfManager::RequestVersion(int32_t a, int32_t b, int32_t c, int32_t d, const char* host, int32_t port,
                                     const char* text, uint32_t values[3], int32_t, ST_VERSION_ITEM** items) {
  if (!CreateSocket(host, port)) return -1;
  const int32_t abcd[4] = {a, b, c, d};
  ST_VERSION_ITEM* dummy = nullptr;
  // When the caller passes no items pointer, dummy still takes the kept-block path, so the items
  // are kept in versionItems_ until ReleaseVersionItems.
  return VersionOnConnection(abcd, text, values, true, items ? items : &dummy, nullptr);
}

int32_t CConfManager::RequestVersionFastest(int32_t a, int32_t b, int32_t c, int32_t d,
                                            const ST_SERVER_ADDR* servers, int32_t count, const char* text,
                                            uint32_t values[3], int32_t* index, ST_VERSION_ITEM** items) {
  uint32_t start = GetTickCount();
  int32_t won = SelectFastestServer(servers, count);
  // index gets the winner's position, or count when count ≤ 0 or no server connected.
  if (index) *index = count > 0 ? won : count;
  if (count <= 0 || won == count) return -1;
  CLog::Print(&ConfFileLog(), "**************************************************\n");
  // Logs how long the server selection took, in milliseconds.
  CLog::Print(&ConfFileLog(), kTextSelectTime, int(GetTickCount() - start));
  const int32_t abcd[4] = {a, b, c, d};
  ST_VERSION_ITEM* dummy = nullptr;
  return VersionOnConnection(abcd, text, values, false, items ? items : &dummy, nullptr);
}

int32_t CConfManager::RequestVersionFastestEx(int32_t a, int32_t b, int32_t c, int32_t d,
                                              const ST_SERVER_ADDR* servers, int32_t count, const char* text,
                                              uint32_t values[3], ST_VERSION_ITEM* items[]) {
  // Unlike RequestVersionFastest, this copies the items into the caller's structures and keeps no
  // block.
  if (count <= 0 || SelectFastestServer(servers, count) == count) return -1;
  const int32_t abcd[4] = {a, b, c, d};
  return VersionOnConnection(abcd, text, values, false, nullptr, items);
}

// ---- room list ----

int32_t CConfManager::GetConfList(const char* text16, int32_t value, const char* text64, const char* text33,
                                  uint8_t value2, ST_CONF_ROOM_INFO_EX** extended, int32_t* total,
                                  ST_CONF_ROOM_INFO** plain) {
  uint32_t start = GetTickCount();
  Bytes req = BuildGetConfList(text16, value, text64, text33, value2);
  // If the send fails, the manager reconnects once to the stored host and port and sends again; a
  // second failure returns -2.
  if (!SendData(req)) {
    char host[16];
    std::memcpy(host, host_, sizeof host);
    if (!CreateSocket(host, port_)) return -1;
    if (!SendData(req)) return -2;
  }
  int n = ReceiveSync(10);
  ListHead h;
  if (n < int(kListHeadSize) || !ReadListHead(recvBuf_.data(), size_t(n), &h)) {
    CloseSocket();
    return -2;
  }
  // A nonzero result closes the connection and is returned; an unknown command returns -4 and
  // leaves the connection open.
  if (h.head.wResult != 0) {
    CloseSocket();
    return h.head.wResult;
  }
  bool ex = h.head.wCmdID == RESPONSE_GET_CONF_LIST_EX;
  if (!ex && h.head.wCmdID != RESPONSE_GET_CONF_LIST) return -4;

  // One collector per form; the steps are the same.
  auto collect = [&](auto& collector, auto& kept, auto** out) -> int32_t {
    int r = collector.Start(h, recvBuf_.data(), size_t(n));
    if (r != 0) {
      if (r == -6) CloseSocket();
      if (out) *out = nullptr;
      return r;
    }
    bool last = h.last != 0;
    while (!collector.Complete(last)) {
      int m = ReceiveSync(10);
      if (m < int(kListHeadSize)) {
        LogPrint("receive server response conference list false!\n");
        CloseSocket();
        if (out) *out = nullptr;
        return -5;
      }
      if (!collector.Add(recvBuf_.data(), size_t(m), &last)) {
        LogPrint("receive server response conference list size ERROR!\n");
        CloseSocket();
        if (out) *out = nullptr;
        return -6;
      }
    }
    // The block moves into the member, so the pointer handed to the host stays valid until the
    // matching Free call.
    kept = collector.Take();
    if (out) *out = kept.get();
    if (total) *total = collector.Total();
    return 0;
  };
  int32_t r;
  if (ex) {
    // Frees only the previous list of the same form; a list of the other form stays allocated.
    FreeExtendedRoomList();
    ListCollector<ST_CONF_ROOM_INFO_EX> c;
    r = collect(c, roomListEx_, extended);
  } else {
    FreePlainRoomList();
    ListCollector<ST_CONF_ROOM_INFO> c;
    r = collect(c, roomList_, plain);
  }
  // The elapsed time is logged only on success.
  if (r == 0) CLog::Print(&ConfFileLog(), kTextRoomListTime, int(GetTickCount() - start));
  return r;
}

void CConfManager::ReleaseConfList() {
  FreeExtendedRoomList();
  FreePlainRoomList();
}

// ---- server list ----

int32_t CConfManager::ServerListOnConnection(const char* host, ST_SERVER_INFO** list, int32_t* n, int32_t value,
                                             const char* text64, const char* text33, uint8_t value2,
                                             bool fastest) {
  uint32_t start = GetTickCount();
  Bytes req = BuildGetServerList(host, value, text64, text33, value2);
  // With fastest set, the connection came from the server selection, so a failed send returns -2
  // without reconnecting.
  if (!SendData(req)) {
    if (fastest) return -2;
    char kept[16];
    std::memcpy(kept, host_, sizeof kept);
    if (!CreateSocket(kept, port_)) return -1;
    if (!SendData(req)) return -2;
  }
  uint32_t sent = GetTickCount();
  if (!fastest) CLog::Print(&ConfFileLog(), kTextServerListSendTime, int(sent - start));
  int m = ReceiveSync(10);
  CmdHead h;
  // The record count is byte 10 and the answer must be exactly 11 + count × kServerInfoSize bytes
  // long; a wrong command (-4) or wrong length (-6) leaves the connection open.
  if (m < 11 || !ReadCmdHead(recvBuf_.data(), size_t(m), &h)) {
    LogPrint("receive server response false!\n");
    CloseSocket();
    return -3;
  }
  if (h.wCmdID != RESPONSE_GET_SERVERLIST) {
    LogPrint("Get response RESPONSE_GET_SERVERLIST failed!");
    return -4;
  }
  size_t count = recvBuf_[10];
  // The answer must be exactly its records long.
  if (size_t(m) != 11 + count * kServerInfoSize) {
    LogPrint("receive server response false!\n");
    return -6;
  }
  // Replaces the previous list; at least one element is allocated so that a count of 0 still gives
  // a non-null pointer.
  serverList_.reset(new (std::nothrow) ST_SERVER_INFO[count ? count : 1]);
  if (!serverList_) return -5;
  if (count) std::memcpy(serverList_[0].data, recvBuf_.data() + 11, count * kServerInfoSize);
  if (list) *list = serverList_.get();
  if (n) *n = int32_t(count);
  if (!fastest) {
    CLog::Print(&ConfFileLog(), kTextServerListRecvTime, int(GetTickCount() - sent));
    CLog::Print(&ConfFileLog(), "**************************************************\n");
    CLog::Print(&ConfFileLog(), " \n");
  }
  return 0;
}

int32_t CConfManager::GetServerListFastest(const ST_SERVER_ADDR* servers, int32_t count, ST_SERVER_INFO** list,
                                           int32_t* n, int32_t* index, int32_t value, const char* text64,
                                           const char* text33, uint8_t value2) {
  int32_t won = SelectFastestServer(servers, count);
  if (index) *index = count > 0 ? won : count;
  if (count <= 0 || won == count) return -1;
  char host[16];
  // The host handed to the request is the winner's first 15 bytes, always terminated.
  std::memcpy(host, servers[won].data, 15);
  host[15] = 0;
  return ServerListOnConnection(host, list, n, value, text64, text33, value2, true);
}

int32_t CConfManager::GetServerList(const char* host, ST_SERVER_INFO** list, int32_t* n, int32_t value,
                                    const char* text64, const char* text33, uint8_t value2) {
  return ServerListOnConnection(host, list, n, value, text64, text33, value2, false);
}

void CConfManager::ReleaseServerList() { serverList_.reset(); }

// ---- close conference ----

int32_t CConfManager::CloseConference(const char* name, const ST_USER_PWD* pwd) {
  // Returns 1 on success, not 0. A nonzero result closes the connection and is returned.
  if (!SendData(BuildCloseConference(name, pwd ? pwd->data : nullptr))) {
    LogPrint("send request close conf failed!\n");
    return -2;
  }
  int n = ReceiveSync(10);
  CmdHead h;
  if (n < int(kCmdHeadSize) || !ReadCmdHead(recvBuf_.data(), size_t(n), &h)) {
    LogPrint("receive server response false!\n");
    CloseSocket();
    return -3;
  }
  if (h.wResult != 0) {
    LogPrint("close conference Result ERROR!\n");
    CloseSocket();
    return h.wResult;
  }
  if (h.wCmdID == RESPONSE_CLOSE_CONFERENCE) return 1;
  LogPrint("Get response RESPONSE_CLOSE_CONFERENCE failed!");
  return -4;
}

// ---- all users ----

int32_t CConfManager::GetConfAllUser(const char* name, const char* text, int32_t value,
                                     ST_CONF_ALLUSER_ITEM** items, int32_t* total) {
  // There is no reconnect, and no failure here closes the connection. Start's allocation failure
  // (-5) is reported as -4; a malformed first packet stays -6.
  if (!SendData(BuildGetConfAllUser(value, name, text))) return -2;
  int n = ReceiveSync(10);
  ListHead h;
  if (n < int(kListHeadSize) || !ReadListHead(recvBuf_.data(), size_t(n), &h)) {
    LogPrint("recv  size Error! nRevc = %d sizeof(ST_RESPONSE_GET_CONF_ALLUSER) = %d", n, 15);
    return -3;
  }
  if (h.head.wResult != 0) return h.head.wResult;
  if (h.head.wCmdID != ST_RESPONSE_GET_CONF_ALLUSER) return -4;
  // The previous list is freed before the new one is read, so after a failure allUsers_ is empty
  // and *items is null.
  ReleaseConfAllUser();
  ListCollector<ST_CONF_ALLUSER_ITEM> c;
  int r = c.Start(h, recvBuf_.data(), size_t(n));
  if (r != 0) {
    if (items) *items = nullptr;
    return r == -5 ? -4 : r;
  }
  bool last = h.last != 0;
  while (!c.Complete(last)) {
    int m = ReceiveSync(10);
    if (m < int(kListHeadSize)) {
      LogPrint("receive server response User list false!\n");
      if (items) *items = nullptr;
      return -5;
    }
    if (!c.Add(recvBuf_.data(), size_t(m), &last)) {
      LogPrint("receive server response user list size ERROR!\n");
      if (items) *items = nullptr;
      return -6;
    }
  }
  allUsers_ = c.Take();
  if (items) *items = allUsers_.get();
  if (total) *total = c.Total();
  return 0;
}

// Frees the list that GetConfAllUser handed out; pointers the host still holds become invalid.
void CConfManager::ReleaseConfAllUser() { allUsers_.reset(); }
