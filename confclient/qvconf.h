// Host-facing interfaces of QvConfDll, the conference control client.
// Exports (ordinal: name): 1 TVConf_CreateConfManager, 2 TVConf_DestroyConfManager.
// Records are kept in their wire layout (little-endian, packed); the accessors below read them.
#pragma once
#include <cstdint>

// Records given by the host or handed to it, as their bytes.
struct ST_USER_PWD { uint8_t data[33]; };
// Host text at 0 (16 bytes, at most 15 characters), u16 port at 16 (little-endian).
struct ST_SERVER_ADDR { uint8_t data[52]; };
struct ST_CONF_EXTRA_INFO { uint8_t data[214]; };
struct ST_CONF_USER { uint8_t data[124]; };
struct ST_MCU_INFO { uint8_t data[76]; };
struct ST_CONF_ROOM_INFO { uint8_t data[75]; };
struct ST_CONF_ROOM_INFO_EX { uint8_t data[177]; };
struct ST_SERVER_INFO { uint8_t data[214]; };
struct ST_CONF_ALLUSER_ITEM { uint8_t data[134]; };
struct ST_VERSION_ITEM { uint8_t data[106]; };

// Field accessors of a user record.
inline uint16_t ConfUserId(const ST_CONF_USER* u) { return uint16_t(u->data[0] | (u->data[1] << 8)); }
inline const char* ConfUserName(const ST_CONF_USER* u) { return reinterpret_cast<const char*>(u->data + 6); }  // GBK, may fill all 64 bytes
inline uint8_t ConfUserType(const ST_CONF_USER* u) { return u->data[70]; }
inline uint8_t ConfUserSpeakStatus(const ST_CONF_USER* u) { return u->data[79]; }
inline uint8_t ConfUserLeading(const ST_CONF_USER* u) { return u->data[80]; }
inline uint8_t ConfUserStatus(const ST_CONF_USER* u) { return u->data[81]; }
inline const uint8_t* ConfUserDevice(const ST_CONF_USER* u) { return u->data + 82; }
inline const uint8_t* ConfUserPrivateData(const ST_CONF_USER* u) { return u->data + 92; }

// Fills a candidate address record.
inline void SetServerAddr(ST_SERVER_ADDR* a, const char* host, uint16_t port) {
  for (auto& b : a->data) b = 0;
  for (int i = 0; i < 15 && host && host[i]; ++i) a->data[i] = uint8_t(host[i]);
  a->data[16] = uint8_t(port);
  a->data[17] = uint8_t(port >> 8);
}

// Events of the conference, raised on the thread that runs the receive loop or polling, or on
// the thread of the operation that causes them. Data pointers live only during the call.
class IConfEventSink {
 public:
  virtual void OnLockConf(uint8_t lockState) = 0;
  virtual void OnKickUser(uint16_t value, const char* text) = 0;
  virtual void OnTransmitData(uint16_t target, uint16_t sender, uint16_t type, const uint8_t* data, uint16_t n) = 0;
  virtual void OnResponse0351(uint16_t value, uint16_t result, uint32_t value2) = 0;
  virtual void OnUserStatus(uint16_t user, uint16_t result, uint8_t status, uint32_t value) = 0;
  virtual void OnSpeekStatus(uint16_t user, uint8_t status, uint8_t value, uint32_t value2) = 0;
  virtual void OnObtainChair() = 0;
  virtual void OnNotify0557(uint8_t value) = 0;
  virtual void OnNotify0558(uint8_t value) = 0;
  virtual void OnConfPrivateData(uint16_t offset, uint16_t size, const uint8_t* data) = 0;
  virtual void OnUserPrivateData(uint16_t user, uint16_t offset, uint16_t size, const uint8_t* data) = 0;
  virtual void OnDisconnected() = 0;
  virtual void OnModUserPwd(uint16_t result) = 0;

 protected:
  ~IConfEventSink() = default;
};

// Changes of the user list, raised after the list's lock was left. A record handed to an event
// is a copy, valid during the call.
class IConfUserListSink {
 public:
  virtual void OnUserAdd(const ST_CONF_USER* user) = 0;
  virtual void OnUserRemove(uint16_t id, uint8_t reason) = 0;
  virtual void OnUserDeviceInfo(const ST_CONF_USER* user) = 0;
  virtual void OnUserLeadingStatus(uint16_t id, uint8_t status, uint8_t extra) = 0;
  virtual void OnUserType(uint16_t id, uint8_t type) = 0;

 protected:
  ~IConfUserListSink() = default;
};

// The participants, keyed by user id. Record pointers are valid only between Lock and Unlock.
class IConfUserList {
 public:
  virtual void SetSink(IConfUserListSink* sink) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual ST_CONF_USER* FindUser(uint16_t id) = 0;
  virtual int32_t GetUserCount() = 0;
  // Copies all records in ascending id order; the count, or -1 when capacity is too small.
  virtual int32_t GetAllUsers(ST_CONF_USER* dst, int32_t capacity) = 0;
  // Copies the name with its terminator; its length, 0 for an unknown id, -1 when it does not fit.
  virtual int32_t GetUserName(uint16_t id, char* buf, int32_t size) = 0;
  virtual uint8_t GetUserStatus(uint16_t id) = 0;
  virtual ~IConfUserList() = default;
};

// The conference manager. Operations that send return 1 when the whole message went out.
class IConfManager {
 public:
  virtual void SetSink(IConfEventSink* sink) = 0;
  virtual IConfUserList* GetUserList() = 0;
  virtual uint8_t* GetConferenceInfo() = 0;  // the 2329-byte CONFERENCE_INFO block
  // A copy of the MCU list of the last login (and what the receive loop added since), valid
  // until the next GetMCUList; *total = the announced total, capped at the records held.
  virtual ST_MCU_INFO* GetMCUList(int32_t* total) = 0;
  virtual int32_t RequestVersionFastest(int32_t a, int32_t b, int32_t c, int32_t d, const ST_SERVER_ADDR* servers,
                                        int32_t count, const char* text, uint32_t values[3], int32_t* index,
                                        ST_VERSION_ITEM** items) = 0;
  virtual int32_t RequestVersionFastestEx(int32_t a, int32_t b, int32_t c, int32_t d, const ST_SERVER_ADDR* servers,
                                          int32_t count, const char* text, uint32_t values[3],
                                          ST_VERSION_ITEM* items[]) = 0;
  virtual int32_t RequestVersion(int32_t a, int32_t b, int32_t c, int32_t d, const char* host, int32_t port,
                                 const char* text, uint32_t values[3], int32_t reserved, ST_VERSION_ITEM** items) = 0;
  virtual int32_t Reserved8(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) = 0;
  virtual int32_t Reserved9(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) = 0;
  virtual int32_t GetConfList(const char* text16, int32_t value, const char* text64, const char* text33,
                              uint8_t value2, ST_CONF_ROOM_INFO_EX** extended, int32_t* total,
                              ST_CONF_ROOM_INFO** plain) = 0;
  virtual int32_t GetServerListFastest(const ST_SERVER_ADDR* servers, int32_t count, ST_SERVER_INFO** list,
                                       int32_t* n, int32_t* index, int32_t value, const char* text64,
                                       const char* text33, uint8_t value2) = 0;
  virtual int32_t GetServerList(const char* host, ST_SERVER_INFO** list, int32_t* n, int32_t value,
                                const char* text64, const char* text33, uint8_t value2) = 0;
  virtual int32_t SetExtraInfo(const ST_CONF_EXTRA_INFO* info) = 0;
  virtual int32_t CloseConference(const char* name, const ST_USER_PWD* pwd) = 0;
  virtual void ReleaseConfList() = 0;
  virtual void ReleaseServerList() = 0;
  virtual int32_t Login(int32_t value, const char* user, const ST_USER_PWD* pwd, uint8_t value2) = 0;
  virtual int32_t LoginFastest(const ST_SERVER_ADDR* servers, int32_t count, int32_t value, const char* user,
                               const ST_USER_PWD* pwd, uint8_t value2) = 0;
  virtual int32_t LoginTo(const char* host, int32_t port, int32_t value, const char* user, const ST_USER_PWD* pwd,
                          uint8_t value2) = 0;
  virtual uint16_t GetKickLeftTime() = 0;
  virtual int32_t GetSavedTransmitData(uint8_t* dst, int32_t capacity) = 0;
  virtual int32_t UpdateDeviceInfo(uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5) = 0;
  virtual int32_t Request0108() = 0;
  virtual int32_t Request0109() = 0;
  virtual int32_t Request010A(uint16_t a, uint8_t b) = 0;
  virtual int32_t ObtainChair(const uint8_t data[32]) = 0;
  virtual int32_t Request0112() = 0;
  virtual int32_t LockConf(int32_t lock) = 0;
  virtual int32_t KickUser(uint16_t target, uint16_t value, const char* text) = 0;
  virtual int32_t TransmitData(uint16_t target, uint16_t type, const uint8_t* data, uint16_t n) = 0;
  virtual int32_t Request0151(uint16_t a) = 0;
  virtual int32_t SetUserStatus(uint16_t user, uint8_t status) = 0;
  virtual int32_t SetSpeekStatus(int32_t start) = 0;
  virtual int32_t Request0157(uint16_t a, uint8_t b) = 0;
  virtual int32_t Request0160(uint8_t a) = 0;
  virtual int32_t Request0161(uint8_t a) = 0;
  virtual int32_t Request0164() = 0;
  virtual int32_t GetConfPrivateData(uint16_t offset, uint16_t size) = 0;
  virtual int32_t SetConfPrivateData(uint16_t offset, uint16_t n, const uint8_t* data, uint8_t value) = 0;
  virtual int32_t GetUserPrivateData(uint16_t user, uint16_t offset, uint16_t size) = 0;
  virtual int32_t SetUserPrivateData(uint16_t user, uint16_t offset, uint16_t n, const uint8_t* data,
                                     uint8_t value) = 0;
  virtual int32_t GetConfAllUser(const char* name, const char* text, int32_t value, ST_CONF_ALLUSER_ITEM** items,
                                 int32_t* total) = 0;
  virtual void ReleaseConfAllUser() = 0;
  virtual void Stop() = 0;
  // One polling step: the receive result (a message too long for the receive buffer is
  // dropped and gives 0); -1 after Stop or once the server was silent for three keep-alive
  // periods.
  virtual int32_t PollRecv() = 0;
  virtual int32_t ModUserPwd(const char* text, const ST_USER_PWD* pwd1, const ST_USER_PWD* pwd2,
                             const ST_USER_PWD* pwd3) = 0;
  // Frees the version item block of the last RequestVersion / RequestVersionFastest.
  virtual void ReleaseVersionItems() = 0;

 protected:
  ~IConfManager() = default;
};

// The manager's own operations: the receive loop and the id lookups. In the manager object this
// table sits immediately before the IConfManager table, so it is reached from the interface.
class IConfManagerCore {
 public:
  virtual ~IConfManagerCore() = default;
  // Runs until Stop or a broken connection (then OnDisconnected, unless stopped); returns 0.
  // A server silent for three keep-alive periods counts as a broken connection.
  virtual int32_t RecvLoop() = 0;
  virtual void FreeExtendedRoomList() = 0;
  virtual void FreePlainRoomList() = 0;
  virtual int32_t GetIdList(uint16_t key, int32_t capacity, uint32_t* dst) = 0;
  virtual int32_t IsIdAllowed(uint32_t id) = 0;
};

// The manager's own table behind an IConfManager pointer from TVConf_CreateConfManager.
inline IConfManagerCore* ConfManagerCore(IConfManager* m) {
  return m ? reinterpret_cast<IConfManagerCore*>(reinterpret_cast<char*>(m) - sizeof(void*)) : nullptr;
}

extern "C" {
IConfManager* TVConf_CreateConfManager();
void TVConf_DestroyConfManager(IConfManager* manager);
}
