// CConfManager: the client side of the conference protocol behind IConfManager. The host runs
// RecvLoop on a thread of its own or calls PollRecv; the requests that wait for their answer
// run on the caller's thread. The manager's own table (IConfManagerCore) comes first in the
// object, the IConfManager table right after it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "confclient/conf_reader.h"
#include "confclient/conf_requests.h"
#include "confclient/conf_user_list.h"
#include "confclient/qvconf.h"
#include "platform/os/sync.h"

class CServerProbe;
struct CProbeSelection;

// A list of 32-bit ids with its own lock.
class CIdList {
 public:
  virtual ~CIdList() = default;
  void Set(uint16_t n, const uint32_t* ids);
  int Contains(uint32_t id);
  uint16_t Count();
  int Copy(int capacity, uint32_t* dst);

 private:
  qv::os::CriticalSection lock_;
  uint16_t count_ = 0;
  std::vector<uint32_t> ids_;
};

// Limits the manager keeps against a misbehaving server.
namespace qv::conf {
// Most records a list holds: the largest total a list packet can announce.
constexpr size_t kMaxListRecords = 65535;
// Overall time (process clock) each of the login's list loops (MCU list, users) may read
// before the login goes on without the last packet.
constexpr uint32_t kLoginListLimitMs = 30000;
// Keep-alive periods without any message from the server after which the receive loop and
// polling treat the connection as lost.
constexpr uint32_t kSilentKeepAlivePeriods = 3;
constexpr uint32_t kLoopKeepAliveMs = 20000;  // RecvLoop's keep-alive period
constexpr uint32_t kPollKeepAliveMs = 10000;  // PollRecv's keep-alive period
// Time limit of one send on the conference connection (process clock).
constexpr unsigned kConfSendLimitMs = 10000;
}  // namespace qv::conf

class CConfManager final : public IConfManagerCore, public IConfManager, private qv::conf::ConfMessageHandler {
 public:
  CConfManager();
  ~CConfManager() override;

  // IConfManagerCore
  int32_t RecvLoop() override;
  void FreeExtendedRoomList() override;
  void FreePlainRoomList() override;
  int32_t GetIdList(uint16_t key, int32_t capacity, uint32_t* dst) override;
  int32_t IsIdAllowed(uint32_t id) override;

  // IConfManager
  void SetSink(IConfEventSink* sink) override { sink_ = sink; }
  IConfUserList* GetUserList() override { return &users_; }
  uint8_t* GetConferenceInfo() override { return confInfo_; }
  ST_MCU_INFO* GetMCUList(int32_t* total) override;
  int32_t RequestVersionFastest(int32_t a, int32_t b, int32_t c, int32_t d, const ST_SERVER_ADDR* servers,
                                int32_t count, const char* text, uint32_t values[3], int32_t* index,
                                ST_VERSION_ITEM** items) override;
  int32_t RequestVersionFastestEx(int32_t a, int32_t b, int32_t c, int32_t d, const ST_SERVER_ADDR* servers,
                                  int32_t count, const char* text, uint32_t values[3],
                                  ST_VERSION_ITEM* items[]) override;
  int32_t RequestVersion(int32_t a, int32_t b, int32_t c, int32_t d, const char* host, int32_t port,
                         const char* text, uint32_t values[3], int32_t reserved, ST_VERSION_ITEM** items) override;
  int32_t Reserved8(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override { return -1; }
  int32_t Reserved9(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override { return -1; }
  int32_t GetConfList(const char* text16, int32_t value, const char* text64, const char* text33, uint8_t value2,
                      ST_CONF_ROOM_INFO_EX** extended, int32_t* total, ST_CONF_ROOM_INFO** plain) override;
  int32_t GetServerListFastest(const ST_SERVER_ADDR* servers, int32_t count, ST_SERVER_INFO** list, int32_t* n,
                               int32_t* index, int32_t value, const char* text64, const char* text33,
                               uint8_t value2) override;
  int32_t GetServerList(const char* host, ST_SERVER_INFO** list, int32_t* n, int32_t value, const char* text64,
                        const char* text33, uint8_t value2) override;
  int32_t SetExtraInfo(const ST_CONF_EXTRA_INFO* info) override;
  int32_t CloseConference(const char* name, const ST_USER_PWD* pwd) override;
  void ReleaseConfList() override;
  void ReleaseServerList() override;
  int32_t Login(int32_t value, const char* user, const ST_USER_PWD* pwd, uint8_t value2) override;
  int32_t LoginFastest(const ST_SERVER_ADDR* servers, int32_t count, int32_t value, const char* user,
                       const ST_USER_PWD* pwd, uint8_t value2) override;
  int32_t LoginTo(const char* host, int32_t port, int32_t value, const char* user, const ST_USER_PWD* pwd,
                  uint8_t value2) override;
  uint16_t GetKickLeftTime() override { return kickLeftTime_; }
  int32_t GetSavedTransmitData(uint8_t* dst, int32_t capacity) override;
  int32_t UpdateDeviceInfo(uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5) override;
  int32_t Request0108() override;
  int32_t Request0109() override;
  int32_t Request010A(uint16_t a, uint8_t b) override;
  int32_t ObtainChair(const uint8_t data[32]) override;
  int32_t Request0112() override;
  int32_t LockConf(int32_t lock) override;
  int32_t KickUser(uint16_t target, uint16_t value, const char* text) override;
  int32_t TransmitData(uint16_t target, uint16_t type, const uint8_t* data, uint16_t n) override;
  int32_t Request0151(uint16_t a) override;
  int32_t SetUserStatus(uint16_t user, uint8_t status) override;
  int32_t SetSpeekStatus(int32_t start) override;
  int32_t Request0157(uint16_t a, uint8_t b) override;
  int32_t Request0160(uint8_t a) override;
  int32_t Request0161(uint8_t a) override;
  int32_t Request0164() override;
  int32_t GetConfPrivateData(uint16_t offset, uint16_t size) override;
  int32_t SetConfPrivateData(uint16_t offset, uint16_t n, const uint8_t* data, uint8_t value) override;
  int32_t GetUserPrivateData(uint16_t user, uint16_t offset, uint16_t size) override;
  int32_t SetUserPrivateData(uint16_t user, uint16_t offset, uint16_t n, const uint8_t* data,
                             uint8_t value) override;
  int32_t GetConfAllUser(const char* name, const char* text, int32_t value, ST_CONF_ALLUSER_ITEM** items,
                         int32_t* total) override;
  void ReleaseConfAllUser() override;
  void Stop() override;
  int32_t PollRecv() override;
  int32_t ModUserPwd(const char* text, const ST_USER_PWD* pwd1, const ST_USER_PWD* pwd2,
                     const ST_USER_PWD* pwd3) override;
  void ReleaseVersionItems() override;

  // Connection.
  int CreateSocket(const char* host, int port);
  void CloseSocket();
  int SendData(const qv::conf::Bytes& message);
  bool Connected() const { return connected_.load(); }
  // Checks and dispatches one received message.
  void ProcessRecvData(const uint8_t* msg, size_t len);

  // Fastest-server selection: the winner's position, or count when none connected.
  int SelectFastestServer(const ST_SERVER_ADDR* servers, int count);
  // Installs a probe's connected handle when the selection still waits and the manager has
  // no connection; 1 when installed.
  int ClaimConnection(int handle, const char* host, uint16_t port, CProbeSelection* selection);

 private:
  // ConfMessageHandler
  void OnObtainChair() override;
  void OnKickUser(uint16_t target, uint16_t value, const char* text) override;
  void OnKeepAliveAnswer() override;
  void OnResponse0351(uint16_t value, uint16_t result, uint32_t value2) override;
  void OnConfPrivateData(uint16_t offset, uint16_t size, const uint8_t* data) override;
  void OnUserPrivateData(uint16_t user, uint16_t offset, uint16_t size, const uint8_t* data) override;
  void OnModUserPwd(uint16_t result) override;
  void OnUpdateDeviceInfo(uint16_t user, const uint8_t device[6]) override;
  void OnNewUser(const qv::conf::NewUserPacket& p) override;
  void OnMcuList(const qv::conf::ListPacket& p) override;
  void OnLeadingStatus(uint16_t user, uint8_t status, uint8_t extra) override;
  void OnUserType(uint16_t user, uint8_t type) override;
  void OnLockConf(uint8_t state) override;
  void OnTransmitData(uint16_t target, uint16_t sender, uint16_t type, const uint8_t* data, uint16_t n) override;
  void OnUserLeave(uint16_t user, uint8_t reason) override;
  void OnUserStatus(uint16_t user, uint16_t result, uint8_t status, uint32_t value) override;
  void OnSpeekStatus(uint16_t user, uint8_t status, uint8_t value, uint32_t value2) override;
  void OnNotify0557(uint16_t result, uint8_t value) override;
  void OnNotify0558(uint16_t result, uint8_t value) override;

  uint16_t OwnUserId() const;
  // Receives one message into the receive buffer with the full capacity.
  int ReceiveSync(int seconds);
  // Appends the records of an MCU packet (never past kMaxListRecords) and keeps its total.
  void AppendMcu(const qv::conf::ListPacket& p);
  // Empties the MCU list (each login gathers its own).
  void ClearMcu();
  // Login steps 7 and 8: the MCU list and the users, each loop bounded (see conf_manager.h).
  void ReadLoginMcuList();
  void ReadLoginUsers();
  // A receive result of a receiver (RecvLoop, PollRecv): dispatches a message, logs an
  // over-long one; false when the connection is broken.
  bool TakeReceived(int n);
  // Login steps 2 to 9 on the connection in place; logPassword adds the Login-only line.
  int32_t LoginOnConnection(int32_t value, const char* user, const ST_USER_PWD* pwd, uint8_t value2,
                            bool loginOnly);
  void ApplyExtraInfo();
  // Version request after connecting; keep: items into the kept block, else into items[].
  int32_t VersionOnConnection(const int32_t abcd[4], const char* text, uint32_t values[3], bool overwriteAbcd,
                              ST_VERSION_ITEM** block, ST_VERSION_ITEM* items[]);
  int32_t ServerListOnConnection(const char* host, ST_SERVER_INFO** list, int32_t* n, int32_t value,
                                 const char* text64, const char* text33, uint8_t value2, bool fastest);
  // Receivers (RecvLoop, PollRecv) register so that Stop can wait for them to leave.
  void EnterReceiver();
  void LeaveReceiver();

  IConfEventSink* sink_ = nullptr;
  uint8_t confInfo_[2329] = {};
  uint8_t extraInfo_[214] = {};
  CConfUserList users_;

  std::unique_ptr<ST_CONF_ROOM_INFO[]> roomList_;
  std::unique_ptr<ST_CONF_ROOM_INFO_EX[]> roomListEx_;
  std::unique_ptr<ST_SERVER_INFO[]> serverList_;
  std::unique_ptr<ST_CONF_ALLUSER_ITEM[]> allUsers_;
  std::unique_ptr<ST_VERSION_ITEM[]> versionItems_;
  // The MCU list as the receive loop and the logins gather it, under mcuLock_; the host gets
  // mcuHost_, a copy made by GetMCUList that stays valid until its next call.
  std::mutex mcuLock_;
  std::vector<ST_MCU_INFO> mcu_;
  int32_t mcuTotal_ = 0;
  std::vector<ST_MCU_INFO> mcuHost_;

  std::atomic<int> handle_{0};
  char host_[16] = {};
  uint16_t port_ = 0;
  std::atomic<bool> connected_{false};
  std::atomic<uint32_t> lastKeepAliveAnswer_{0};
  // Time of the last message from the server (any message, also an over-long one), or of
  // the connect; a receiver that hears nothing for three keep-alive periods gives up.
  std::atomic<uint32_t> lastTraffic_{0};
  uint32_t lastPollKeepAlive_ = 0;
  uint16_t kickLeftTime_ = 0;
  std::atomic<bool> stop_{false};

  std::vector<uint8_t> recvBuf_;
  // Saved type-258 data: written by the receiving thread, read by the host, both under savedLock_.
  std::mutex savedLock_;
  uint32_t savedLen_ = 0;
  uint8_t saved_[1024] = {};

  qv::os::CriticalSection lock_;
  std::map<uint16_t, std::unique_ptr<CIdList>> idLists_;
  std::unique_ptr<CIdList> allowed_;

  // Server selection: the current probe array and older ones whose threads may still run.
  std::mutex claimMu_;
  std::vector<std::unique_ptr<CServerProbe>> probes_;
  std::vector<std::unique_ptr<CServerProbe>> retiredProbes_;
  std::shared_ptr<CProbeSelection> selection_;

  // Threads inside RecvLoop or PollRecv.
  std::mutex recvMu_;
  std::condition_variable recvCv_;
  int receivers_ = 0;
  uint32_t receiverThread_ = 0;
};
