// Messages of the whiteboard-server protocol. Every message starts with the 10-byte
// little-endian WBPacketHeader {u32 tag 0x8801, u16 command, u16 status, u16 payload length}.
// Writers build whole client messages; the reader checks a received server message against
// its layout and never reads past the bytes it was given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docshare/protocol/wb_guid.h"

namespace qv::docshare {

constexpr uint32_t kWbPacketTag = 0x00008801;
constexpr size_t kWbHeaderSize = 10;
// Largest message any peer receives whole (the receive buffers hold 65,536 bytes).
constexpr size_t kWbMaxMessage = 65536;
// Largest record block of one CMD_CTOS_WBDATA: its relayed form CMD_STOC_WBDATA_EX carries
// 20 bytes in front of the records and must still fit kWbMaxMessage.
constexpr size_t kWbMaxRecordBytes = kWbMaxMessage - 20;
// Texts travel with a u8 length.
constexpr size_t kWbMaxName = 255;

// Client to server.
constexpr uint16_t CMD_CTOS_LOGININ = 0x8108;
constexpr uint16_t CMD_CTOS_WBDATA = 0x8101;
constexpr uint16_t CMD_CTOS_REQUPLOAD = 0x8103;
constexpr uint16_t CMD_CTOS_UPLOAD_RESULT = 0x8104;
constexpr uint16_t CMD_CTOS_LIB_RENAME = 0x8501;
constexpr uint16_t CMD_CTOS_LIB_DELETE = 0x8503;
constexpr uint16_t CMD_CTOS_LIB_MOVE = 0x8505;
constexpr uint16_t CMD_CTOS_LIB_NEWFOLDER = 0x8507;
constexpr uint16_t CMD_CTOS_LIB_LIST = 0x8509;
// Both directions.
constexpr uint16_t CMD_HEARTBEAT = 0x8338;
constexpr uint16_t CMD_FILE_PAGECOUNT = 0x8106;
// Server to client.
constexpr uint16_t CMD_STOC_LOGININ = 0x8208;
constexpr uint16_t CMD_STOC_WBDATA = 0x8201;
constexpr uint16_t CMD_STOC_WBDATA_EX = 0x8213;
constexpr uint16_t CMD_STOC_REQUPLOAD_RESULT = 0x8203;
constexpr uint16_t CMD_STOC_LIB_RENAME = 0x9501;
constexpr uint16_t CMD_STOC_LIB_DELETE = 0x9503;
constexpr uint16_t CMD_STOC_LIB_MOVE = 0x9505;
constexpr uint16_t CMD_STOC_LIB_NEWFOLDER = 0x9507;
constexpr uint16_t CMD_STOC_LIB_LIST = 0x9509;

using WbMessage = std::vector<uint8_t>;

// Header followed by the payload; length = payload size. Empty when the payload cannot be
// described by the u16 length field.
WbMessage BuildWbMessage(uint16_t command, uint16_t status, const void* payload, size_t size);

// The upload request's fields, in the order CFileTrsMgr hands them over.
struct WbUploadRequest {
  uint16_t reserved = 0;       // offset 10
  uint32_t meetingId = 0;      // offset 12: the meeting id, or 0 for a shown import
  WbGuid file;                 // offset 16
  uint8_t libraryImport = 0;   // offset 32
  uint8_t reservedByte = 0;    // offset 33
  uint16_t width = 0;          // offset 34: first page picture
  uint16_t height = 0;         // offset 36
  uint16_t pageCount = 0;      // offset 38
  uint8_t shownImport = 0;     // offset 40
  std::string name;            // offset 41: u8 length, then the GBK bytes
};

// Client writers. Each returns the whole message, or an empty one when refused: a record block
// of 0 or more than kWbMaxRecordBytes bytes, a name longer than kWbMaxName bytes.
WbMessage BuildLogin(uint32_t meetingId, uint32_t userId, uint32_t reserved);
WbMessage BuildHeartbeat();
WbMessage BuildWbData(const void* records, size_t n);
WbMessage BuildUploadRequest(const WbUploadRequest& r);
WbMessage BuildUploadResult(const WbGuid& file, uint16_t success);
WbMessage BuildPageCount(uint16_t pageCount, uint32_t meetingId, const WbGuid& file,
                         uint32_t password, uint8_t finished);
WbMessage BuildLibRename(const WbGuid& item, std::string_view name);
WbMessage BuildLibDelete(const WbGuid& item);
WbMessage BuildLibMove(const WbGuid& a, const WbGuid& b, const WbGuid& c);
WbMessage BuildLibNewFolder(const WbGuid& parent, std::string_view name);
WbMessage BuildLibList();

enum class WbReadResult {
  Ok,         // out holds the message
  WrongSize,  // shorter than a header or size != length + 10: dropped silently
  Unknown,    // a command the client does not handle
  Malformed,  // the payload is shorter than its layout or its counts overflow what follows
};

// One server message as the client reads it. Pointers refer into the caller's message.
struct WbServerMessage {
  uint16_t command = 0;
  uint16_t status = 0;
  // CMD_STOC_WBDATA(_EX): the record bytes; CMD_STOC_LIB_LIST: the chunk bytes.
  const uint8_t* data = nullptr;
  size_t dataLen = 0;
  // Page count: [0] file. Upload answer: [0] file. Rename, delete: [0] item. Move: all three.
  // New folder: [0] new folder, [1] parent.
  WbGuid guid[3];
  uint32_t password = 0;   // upload answer
  uint16_t pageCount = 0;  // page count message
  uint8_t finished = 0;    // page count message
  uint32_t total = 0;      // library list chunk: announced total
  uint32_t position = 0;   // library list chunk: position of this chunk
  std::string text;        // upload answer: server path; rename, new folder: name
};

// Reads one received message. For Unknown and Malformed only command and status are set.
// Answers with a non-zero status carry only what the client
// reads of them (the upload refusal: its file GUID; the others: nothing).
WbReadResult ReadServerMessage(const uint8_t* msg, size_t size, WbServerMessage* out);

}  // namespace qv::docshare
