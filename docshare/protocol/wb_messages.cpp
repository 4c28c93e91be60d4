/*
 * Builds client messages of the whiteboard protocol as byte vectors and reads server messages back
 * into a WbServerMessage. Most writers go through Begin, which writes the header with a zero
 * length, then append fields with ByteWriter, and finally call Finish, which patches the real
 * payload length at offset 8. BuildWbMessage writes its length directly instead. ReadServerMessage
 * checks the header against the given size, then decodes the payload by command into a local
 * message. That message is moved into the caller's struct only when the whole read succeeds.
 */
#include "docshare/protocol/wb_messages.h"

#include "foundation/byte_io.h"

namespace qv::docshare {
namespace {

// Writes the header with a placeholder length that Finish fills in.
ByteWriter Begin(uint16_t command, size_t reserve) {
  ByteWriter w(kWbHeaderSize + reserve);
  // Header fields sit at offsets 0 (tag), 4 (command), 6 (status) and 8 (length). Messages built
  // through Begin always carry status 0.
  w.U32(kWbPacketTag).U16(command).U16(0).U16(0);
  return w;
}

WbMessage Finish(ByteWriter& w) {
  const size_t payload = w.Size() - kWbHeaderSize;
  // An oversized payload yields an empty vector, because the u16 length field could not describe
  // it.
  if (payload > 0xFFFF) return {};
  w.PatchU16(8, uint16_t(payload));
  return w.Take();
}

ByteWriter& Guid(ByteWriter& w, const WbGuid& g) { return w.Bytes(g.bytes.data(), g.bytes.size()); }

ByteWriter& Name(ByteWriter& w, std::string_view name) {
  // Every caller that passes a name rejects names over kWbMaxName (255) first, so the u8 cast
  // keeps the full length.
  return w.U8(uint8_t(name.size())).Bytes(name.data(), name.size());
}

WbGuid ReadGuid(ByteReader& r) {
  WbGuid g;
  r.Bytes(g.bytes.data(), g.bytes.size());
  return g;
}

// A u8 length and that many bytes; false when they are not all there.
bool ReadName(ByteReader& r, std::string* out) {
  const uint8_t k = r.U8();
  // The Has check comes before Current, so assign never copies bytes past the end of the message.
  if (!r.Has(k)) return false;
  out->assign(reinterpret_cast<const char*>(r.Current()), k);
  return r.Skip(k);
}

}  // namespace

WbMessage BuildWbMessage(uint16_t command, uint16_t status, const void* payload, size_t size) {
  // A null payload is accepted only together with size 0, which gives a bare 10-byte header.
  if (size > 0xFFFF || (size && !payload)) return {};
  ByteWriter w(kWbHeaderSize + size);
  // For example, size 3 produces a 13-byte message whose length field is 3.
  w.U32(kWbPacketTag).U16(command).U16(status).U16(uint16_t(size)).Bytes(payload, size);
  return w.Take();
}

WbMessage BuildLogin(uint32_t meetingId, uint32_t userId, uint32_t reserved) {
  ByteWriter w = Begin(CMD_CTOS_LOGININ, 12);
  w.U32(meetingId).U32(userId).U32(reserved);
  return Finish(w);
}

WbMessage BuildHeartbeat() {
  ByteWriter w = Begin(CMD_HEARTBEAT, 0);
  return Finish(w);
}

WbMessage BuildWbData(const void* records, size_t n) {
  // The cap of 65516 bytes leaves room for the 20 bytes that the relayed CMD_STOC_WBDATA_EX adds.
  // It also means n always fits in the u16 count written below.
  if (!records || n == 0 || n > kWbMaxRecordBytes) return {};
  ByteWriter w = Begin(CMD_CTOS_WBDATA, 2 + n);
  w.U16(uint16_t(n)).Bytes(records, n);
  return Finish(w);
}

WbMessage BuildUploadRequest(const WbUploadRequest& r) {
  if (r.name.size() > kWbMaxName) return {};
  // The payload is 32 fixed bytes plus the name: 2+4+16+1+1+2+2+2+1, then the length byte. A
  // 5-byte name gives a 37-byte payload and a 47-byte message.
  ByteWriter w = Begin(CMD_CTOS_REQUPLOAD, 32 + r.name.size());
  w.U16(r.reserved).U32(r.meetingId);
  Guid(w, r.file).U8(r.libraryImport).U8(r.reservedByte);
  w.U16(r.width).U16(r.height).U16(r.pageCount).U8(r.shownImport);
  Name(w, r.name);
  return Finish(w);
}

WbMessage BuildUploadResult(const WbGuid& file, uint16_t success) {
  ByteWriter w = Begin(CMD_CTOS_UPLOAD_RESULT, 18);
  Guid(w, file).U16(success);
  return Finish(w);
}

WbMessage BuildPageCount(uint16_t pageCount, uint32_t meetingId, const WbGuid& file,
                         uint32_t password, uint8_t finished) {
  // The 29 bytes are u16 0, meeting id 4, GUID 16, page count 2, password 4 and the finished byte
  // 1.
  ByteWriter w = Begin(CMD_FILE_PAGECOUNT, 29);
  w.U16(0).U32(meetingId);
  Guid(w, file).U16(pageCount).U32(password).U8(finished);
  return Finish(w);
}

WbMessage BuildLibRename(const WbGuid& item, std::string_view name) {
  if (name.size() > kWbMaxName) return {};
  // The 17 bytes are the 16-byte GUID plus the name's length byte, followed by the name itself.
  ByteWriter w = Begin(CMD_CTOS_LIB_RENAME, 17 + name.size());
  Name(Guid(w, item), name);
  return Finish(w);
}

WbMessage BuildLibDelete(const WbGuid& item) {
  ByteWriter w = Begin(CMD_CTOS_LIB_DELETE, 16);
  Guid(w, item);
  return Finish(w);
}

WbMessage BuildLibMove(const WbGuid& a, const WbGuid& b, const WbGuid& c) {
  ByteWriter w = Begin(CMD_CTOS_LIB_MOVE, 48);
  Guid(Guid(Guid(w, a), b), c);
  return Finish(w);
}

WbMessage BuildLibNewFolder(const WbGuid& parent, std::string_view name) {
  if (name.size() > kWbMaxName) return {};
  ByteWriter w = Begin(CMD_CTOS_LIB_NEWFOLDER, 17 + name.size());
  Name(Guid(w, parent), name);
  return Finish(w);
}

WbMessage BuildLibList() {
  ByteWriter w = Begin(CMD_CTOS_LIB_LIST, 0);
  return Finish(w);
}

WbReadResult ReadServerMessage(const uint8_t* msg, size_t size, WbServerMessage* out) {
  ByteReader r(msg, size);
  r.U32();  // tag: not checked by the client
  const uint16_t command = r.U16();
  const uint16_t status = r.U16();
  const uint16_t length = r.U16();
  // Ok() is false when fewer than 10 header bytes exist. The equality also rejects trailing bytes:
  // a length of 5 needs exactly 15 bytes.
  if (!r.Ok() || size != size_t(length) + kWbHeaderSize) return WbReadResult::WrongSize;

  WbServerMessage m;
  m.command = command;
  m.status = status;
  bool ok = true;
  switch (command) {
    case CMD_STOC_LOGININ:
    case CMD_HEARTBEAT:
      break;
    case CMD_STOC_WBDATA:
    case CMD_STOC_WBDATA_EX: {
      if (command == CMD_STOC_WBDATA_EX) r.Skip(8);
      const uint16_t n = r.U16();
      // data points into the caller's buffer, so that buffer must outlive any use of m.data.
      ok = r.Has(n);
      m.data = r.Current();
      m.dataLen = n;
      break;
    }
    case CMD_FILE_PAGECOUNT:
      // These skips mirror BuildPageCount's layout: the leading u16 and meeting id come first, and
      // the password is skipped after the page count.
      r.Skip(6);
      m.guid[0] = ReadGuid(r);
      m.pageCount = r.U16();
      r.Skip(4);
      m.finished = r.U8();
      ok = r.Ok();
      break;
    case CMD_STOC_REQUPLOAD_RESULT:
      r.Skip(2);
      m.guid[0] = ReadGuid(r);
      // A refused upload (non-zero status) carries only the GUID. Password and server path are
      // read only on success.
      if (status == 0) {
        m.password = r.U32();
        ok = ReadName(r, &m.text);
      }
      // This check catches a truncated GUID even when status is non-zero and ReadName never ran.
      ok = ok && r.Ok();
      break;
    case CMD_STOC_LIB_RENAME:
      if (status == 0) {
        m.guid[0] = ReadGuid(r);
        ok = ReadName(r, &m.text) && r.Ok();
      }
      break;
    case CMD_STOC_LIB_DELETE:
      if (status == 0) {
        m.guid[0] = ReadGuid(r);
        ok = r.Ok();
      }
      break;
    case CMD_STOC_LIB_MOVE:
      if (status == 0) {
        for (WbGuid& g : m.guid) g = ReadGuid(r);
        ok = r.Ok();
      }
      break;
    case CMD_STOC_LIB_NEWFOLDER:
      if (status == 0) {
        m.guid[0] = ReadGuid(r);
        // Here [0] holds the new folder and [1] holds its parent.
        m.guid[1] = ReadGuid(r);
        ok = ReadName(r, &m.text) && r.Ok();
      }
      break;
    case CMD_STOC_LIB_LIST:
      if (status == 0) {
        m.total = r.U32();
        m.position = r.U32();
        const uint16_t n = r.U16();
        ok = r.Has(n);
        m.data = r.Current();
        m.dataLen = n;
      }
      break;
    default:
      // out may be null, in which case only the result value reports the outcome.
      if (out) {
        out->command = command;
        out->status = status;
      }
      return WbReadResult::Unknown;
  }
  if (!ok) {
    if (out) {
      out->command = command;
      out->status = status;
    }
    return WbReadResult::Malformed;
  }
  // On any failure out keeps its earlier contents apart from command and status.
  if (out) *out = std::move(m);
  return WbReadResult::Ok;
}

}  // namespace qv::docshare
