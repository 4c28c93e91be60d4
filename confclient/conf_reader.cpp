/*
 * Checks each received conference message and turns it into a typed call on a ConfMessageHandler.
 * DispatchConfMessage drops a message that is null or shorter than the header, or whose version is
 * not 22. It then switches on the command id, and each case checks the length its fields need
 * before reading them from byte 10 on. NEW_USER and MCUListInfo go through ReadNewUser and
 * ReadMcuList, which check the header and id again and log on their own. Any rejected message
 * returns false, and only some of these drops are logged.
 */
#include "confclient/conf_reader.h"

#include <cstring>

#include "foundation/byte_io.h"
#include "foundation/log.h"

namespace qv::conf {
namespace {

// A text field of n bytes at the reader, copied and terminated into out (n + 1 bytes).
void TextField(ByteReader& r, size_t n, char* out) {
  // The copy length is the returned string's size, so the terminator goes right after whatever
  // Text produced; callers size out as n + 1 to hold a full field.
  std::string s = r.Text(n);
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = 0;
}

}  // namespace

bool ReadNewUser(const uint8_t* msg, size_t len, NewUserPacket* out) {
  // 13 bytes are the 10-byte header, the 2-byte count and the 1-byte last flag.
  if (len < 13) {
    LogPrint("recv NEW_USER size Error!");
    return false;
  }
  LogPrint("recv NEW_USER size is------=-=-=-=-=-=-*********%d\n", int(len));
  CmdHead h;
  // The result is not checked because len is already at least 13, which covers the 10-byte header.
  ReadCmdHead(msg, len, &h);
  if (h.wCmdID != NEW_USER) {
    LogPrint("recv NEW_USER CmdID Error!");
    return false;
  }
  ByteReader r(msg + kCmdHeadSize, len - kCmdHeadSize);
  out->count = r.U16();
  out->last = r.U8();
  // The packet must hold every record its count promises.
  if (size_t(out->count) * kConfUserSize > r.Remaining()) {
    LogPrint("recv NEW_USER size Error!");
    return false;
  }
  out->records = msg + 13;
  return true;
}

bool ReadMcuList(const uint8_t* msg, size_t len, ListPacket* out) {
  if (!ReadListHead(msg, len, &out->head)) {
    LogPrint("recv MCUListInfo size Error!");
    return false;
  }
  // Both the id and an exact length are required. With count 3 the message must be exactly 15 + 3
  // × 76 = 243 bytes.
  if (out->head.head.wCmdID != MCUListInfo || len != kListHeadSize + size_t(out->head.count) * kMcuInfoSize) {
    LogPrint("recv Dept ListInfo CmdID Error!");
    return false;
  }
  out->records = msg + kListHeadSize;
  return true;
}

bool DispatchConfMessage(const uint8_t* msg, size_t len, ConfMessageHandler& handler) {
  CmdHead h;
  if (!msg || !ReadCmdHead(msg, len, &h)) {
    LogPrint("recv too little packet!");
    return false;
  }
  // Any version other than 22 is dropped before the id is looked at.
  if (h.nVersion != LUMORA_CMD_VERSION) {
    LogPrint("recv unknow command Version! pHead->wCmdID = %d\r\n", h.wCmdID);
    return false;
  }
  ByteReader r(msg, len);
  // From here on, every case reads its body fields from byte 10.
  r.Skip(kCmdHeadSize);
  switch (h.wCmdID) {
    // The body is not read, so the header alone is enough.
    case RESPONSE_OBTAIN_CHAIR:
      handler.OnObtainChair();
      return true;
    case RESPONSE_KICK_USER: {
      // 78 bytes are the 10-byte header, two 2-byte values and the 64-byte text.
      if (len < 78) {
        LogPrint("recv KickUser size Error!");
        return false;
      }
      uint16_t target = r.U16();
      uint16_t value = r.U16();
      char text[65];
      TextField(r, 64, text);
      handler.OnKickUser(target, value, text);
      return true;
    }
    case RESPONSE_KEEPALIVE:
      handler.OnKeepAliveAnswer();
      return true;
    case RESPONSE_0351: {
      // 16 bytes are the header, 2 and 4. A short message is dropped without a log line.
      if (len < 16) return false;
      uint16_t v = r.U16();
      uint32_t v2 = r.U32();
      handler.OnResponse0351(v, h.wResult, v2);
      return true;
    }
    case ST_RESPONSE_GET_CONF_PRIVATEDATA: {
      if (len < 15) {
        LogPrint("recv ProcessConfPrivateData size Error! nLen = %d sizeof(ST_RESPONSE_GET_CONF_PRIVATEDATA) = %d",
                 int(len), 15);
        return false;
      }
      // One byte is skipped, so offset sits at 11, size at 13 and the data at 15.
      r.U8();
      uint16_t offset = r.U16();
      uint16_t size = r.U16();
      // A nonzero result is rejected, and the length must match exactly. For example, size 100
      // requires a 115-byte message.
      if (h.wResult != 0 || len != 15u + size) {
        LogPrint("recv ProcessConfPrivateData size Error! nLen = %d sizeof(ST_RESPONSE_GET_CONF_PRIVATEDATA) = %d "
                 "pNotify->wGetSize = %d",
                 int(len), 15, int(size));
        return false;
      }
      handler.OnConfPrivateData(offset, size, msg + 15);
      return true;
    }
    case ST_RESPONSE_GET_USER_PRIVATEDATA: {
      if (len < 17) {
        LogPrint("recv ProcessUserPrivateData size Error! nLen = %d sizeof(ST_RESPONSE_GET_USER_PRIVATEDATA) = %d",
                 int(len), 17);
        return false;
      }
      uint16_t user = r.U16();
      r.U8();
      uint16_t offset = r.U16();
      uint16_t size = r.U16();
      // 17 bytes are the header, 2, 1, 2 and 2. As above, a nonzero result or an inexact length is
      // rejected, here silently.
      if (h.wResult != 0 || len != 17u + size) return false;
      handler.OnUserPrivateData(user, offset, size, msg + 17);
      return true;
    }
    case RESPONSE_MOD_USER_PWD:
      // The answer is the header alone, and its outcome travels in wResult.
      if (len != 10) {
        LogPrint("recv ModUserPwd size Error!");
        return false;
      }
      handler.OnModUserPwd(h.wResult);
      return true;
    case NOTIFY_UPDATE_DEVICE_INFO: {
      // 18 bytes are the header, a 2-byte user and 6 device bytes.
      if (len < 18) {
        LogPrint("recv UpdateDeviceInfo size Error!");
        return false;
      }
      uint16_t user = r.U16();
      uint8_t device[6];
      r.Bytes(device, 6);
      handler.OnUpdateDeviceInfo(user, device);
      return true;
    }
    case NEW_USER: {
      NewUserPacket p;
      // ReadNewUser checks the header and id again and does its own logging.
      if (!ReadNewUser(msg, len, &p)) return false;
      handler.OnNewUser(p);
      return true;
    }
    case MCUListInfo: {
      ListPacket p;
      if (!ReadMcuList(msg, len, &p)) return false;
      handler.OnMcuList(p);
      return true;
    }
    case NOTIFY_LEADING_STATUS: {
      // 14 bytes are the header, 2, 1 and 1.
      if (len < 14) {
        LogPrint("recv LeadingStatus size Error!");
        return false;
      }
      uint16_t user = r.U16();
      uint8_t status = r.U8();
      uint8_t extra = r.U8();
      handler.OnLeadingStatus(user, status, extra);
      return true;
    }
    case NOTIFY_USER_TYPE: {
      if (len < 13) {
        LogPrint("recv UserType size Error!");
        return false;
      }
      uint16_t user = r.U16();
      handler.OnUserType(user, r.U8());
      return true;
    }
    case NOTIFY_LOCK_CONF:
      if (len < 11) {
        LogPrint("recv LockConf size Error!");
        return false;
      }
      handler.OnLockConf(r.U8());
      return true;
    case NOTIFY_TRANSMIT_DATA: {
      // 18 bytes are the header and four 2-byte fields. The data starts at byte 18, so len 118
      // allows n up to 100.
      if (len < 18) {
        LogPrint("recv TransmitData size Error!");
        return false;
      }
      uint16_t target = r.U16();
      uint16_t sender = r.U16();
      uint16_t type = r.U16();
      uint16_t n = r.U16();
      // The data must lie within the message.
      if (n > r.Remaining()) {
        LogPrint("recv TransmitData size Error!");
        return false;
      }
      handler.OnTransmitData(target, sender, type, msg + 18, n);
      return true;
    }
    case NOTIFY_USER_LEAVE: {
      if (len < 13) return false;
      uint16_t user = r.U16();
      handler.OnUserLeave(user, r.U8());
      return true;
    }
    case NOTIFY_USER_STATUS: {
      // 17 bytes are the header, 2, 4 and 1. The handler receives status before value, the reverse
      // of the wire order.
      if (len < 17) return false;
      uint16_t user = r.U16();
      uint32_t value = r.U32();
      uint8_t status = r.U8();
      handler.OnUserStatus(user, h.wResult, status, value);
      return true;
    }
    case NOTIFY_SPEEK_STATUS: {
      // 18 bytes are the header, 2, 1, 4 and 1. value2 precedes value on the wire but follows it
      // in the call.
      if (len < 18) {
        LogPrint("recv SpeekStatus size Error!");
        return false;
      }
      uint16_t user = r.U16();
      uint8_t status = r.U8();
      uint32_t value2 = r.U32();
      uint8_t value = r.U8();
      handler.OnSpeekStatus(user, status, value, value2);
      return true;
    }
    case NOTIFY_0557:
      if (len < 11) return false;
      handler.OnNotify0557(h.wResult, r.U8());
      return true;
    case NOTIFY_0558:
      if (len < 11) return false;
      handler.OnNotify0558(h.wResult, r.U8());
      return true;
    default:
      // Request ids and any other unlisted id end up here.
      LogPrint("recv unknow CmdID = %d\r\n", h.wCmdID);
      return false;
  }
}

}  // namespace qv::conf
