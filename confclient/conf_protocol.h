// Conference-server protocol: message ids, record sizes and the 10-byte command header.
// Every message is one transport message; fields are little-endian and records packed.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qv::conf {

constexpr uint32_t LUMORA_CMD_VERSION = 22;
constexpr size_t kCmdHeadSize = 10;       // ST_CMD_HEAD
constexpr size_t kListHeadSize = 15;      // ST_PACKET_LIST_HEAD
constexpr size_t kMaxMessage = 65536;     // receive and send buffers

// Record sizes on the wire.
constexpr size_t kConfUserSize = 124;       // ST_CONF_USER
constexpr size_t kMcuInfoSize = 76;         // ST_MCU_INFO
constexpr size_t kRoomInfoSize = 75;        // ST_CONF_ROOM_INFO
constexpr size_t kRoomInfoExSize = 177;     // ST_CONF_ROOM_INFO_EX
constexpr size_t kServerInfoSize = 214;     // ST_SERVER_INFO
constexpr size_t kAllUserItemSize = 134;    // ST_CONF_ALLUSER_ITEM
constexpr size_t kVersionItemWire = 107;    // ST_VERSION_ITEM on the wire
constexpr size_t kVersionItemKept = 106;    // ... of which the client keeps this much
constexpr size_t kUserPwdSize = 33;         // ST_USER_PWD
constexpr size_t kServerAddrSize = 52;      // ST_SERVER_ADDR
constexpr size_t kExtraInfoSize = 214;      // ST_CONF_EXTRA_INFO
constexpr size_t kConfInfoSize = 2329;      // CONFERENCE_INFO block
constexpr size_t kConfPrivateDataSize = 2048;
constexpr size_t kUserPrivateDataSize = 32;

// Offsets inside the CONFERENCE_INFO block.
enum ConfInfoOffset : size_t {
  kCiNotify0557 = 68,
  kCiNotify0558 = 69,
  kCiLockState = 70,
  kCiOwnUserId = 75,
  kCiOwnUserType = 77,
  kCiOwnLeading = 78,
  kCiSlot3Decimal = 205,
  kCiPrivateData = 281,
};

// Offsets inside an ST_CONF_USER record.
enum ConfUserOffset : size_t {
  kCuUserId = 0,
  kCuName = 6,
  kCuNameSize = 64,
  kCuUserType = 70,
  kCuSpeakStatus = 79,
  kCuLeading = 80,
  kCuStatus = 81,
  kCuDevice = 82,
  kCuPrivateData = 92,
};

enum CmdId : uint16_t {
  REQUEST_VERSION = 0x102,
  REQUEST_UPDATE_DEVICE_INFO = 0x104,
  REQUEST_0108 = 0x108,
  REQUEST_0109 = 0x109,
  REQUEST_010A = 0x10A,
  REQUEST_OBTAIN_CHAIR = 0x10B,
  REQUEST_LOCK_CONF = 0x10C,
  REQUEST_UNLOCK_CONF = 0x10D,
  REQUEST_KICK_USER = 0x110,
  REQUEST_0112 = 0x112,
  REQUEST_TRANSMIT_DATA = 0x113,
  REQUEST_KEEPALIVE = 0x116,
  REQUEST_LOGIN = 0x121,
  REQUEST_0151 = 0x151,
  REQUEST_SET_USER_STATUS = 0x153,
  REQUEST_SPEEK_START = 0x155,
  REQUEST_SPEEK_STOP = 0x156,
  REQUEST_0157 = 0x157,
  REQUEST_0160 = 0x160,
  REQUEST_0161 = 0x161,
  REQUEST_0164 = 0x164,
  REQUEST_GET_CONF_PRIVATEDATA = 0x165,
  REQUEST_SET_CONF_PRIVATEDATA = 0x166,
  REQUEST_GET_USER_PRIVATEDATA = 0x167,
  REQUEST_SET_USER_PRIVATEDATA = 0x168,
  REQUEST_GET_CONF_ALLUSER = 0x169,
  REQUEST_CLOSE_CONFERENCE = 0x180,
  REQUEST_MOD_USER_PWD = 0x183,
  REQUEST_GET_CONF_LIST = 0x271,
  REQUEST_GET_SERVERLIST = 0x273,

  CONFERENCE_INFO = 0x304,
  RESPONSE_KICK_LEFT_TIME = 0x305,
  RESPONSE_OBTAIN_CHAIR = 0x30B,
  RESPONSE_KICK_USER = 0x310,
  RESPONSE_GET_CONF_LIST = 0x312,
  RESPONSE_GET_CONF_LIST_EX = 0x313,
  RESPONSE_GET_SERVERLIST = 0x314,
  RESPONSE_KEEPALIVE = 0x316,
  RESPONSE_0351 = 0x351,
  ST_RESPONSE_GET_CONF_PRIVATEDATA = 0x365,
  ST_RESPONSE_GET_USER_PRIVATEDATA = 0x367,
  ST_RESPONSE_GET_CONF_ALLUSER = 0x369,
  RESPONSE_CLOSE_CONFERENCE = 0x380,
  RESPONSE_MOD_USER_PWD = 0x383,
  NOTIFY_UPDATE_DEVICE_INFO = 0x504,
  NEW_USER = 0x506,
  MCUListInfo = 0x507,
  NOTIFY_LEADING_STATUS = 0x509,
  NOTIFY_USER_TYPE = 0x50B,
  NOTIFY_LOCK_CONF = 0x50C,
  NOTIFY_TRANSMIT_DATA = 0x513,
  NOTIFY_USER_LEAVE = 0x515,
  NOTIFY_USER_STATUS = 0x553,
  NOTIFY_SPEEK_STATUS = 0x555,
  NOTIFY_0557 = 0x557,
  NOTIFY_0558 = 0x558,
};

// Login answer result of a user who was kicked.
constexpr uint16_t kLoginKicked = 0x1000;
// Largest data parts of the carrying requests.
constexpr uint32_t kMaxTransmitData = 65518;
constexpr uint32_t kMaxConfPrivateData = 65520;
constexpr uint32_t kMaxUserPrivateData = 65518;

// ST_CMD_HEAD.
struct CmdHead {
  uint16_t wCmdID = 0;
  uint32_t nVersion = 0;
  uint16_t wResult = 0;
  uint16_t wDataLen = 0;
};

// Reads the header; false when fewer than 10 bytes.
bool ReadCmdHead(const uint8_t* msg, size_t len, CmdHead* out);

// ST_PACKET_LIST_HEAD (header, count, total, last-packet flag).
struct ListHead {
  CmdHead head;
  uint16_t count = 0;
  uint16_t total = 0;
  uint8_t last = 0;
};

// Reads a list head; false when fewer than 15 bytes.
bool ReadListHead(const uint8_t* msg, size_t len, ListHead* out);

}  // namespace qv::conf
