// File-server protocol: the nine messages of uploads and downloads, little-endian and packed,
// one per transport message. Builders give the exact bytes; readers check the length first and
// refuse anything short.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::filetrans {

constexpr uint16_t FILE_TRANS_VERSION = 0x9901;

constexpr uint16_t CMD_FILE_CTOS_REQSEND = 0x1301;
constexpr uint16_t CMD_FILE_STOC_REQSEND_RESULT = 0x2301;
constexpr uint16_t CMD_FILE_STOC_SENDSTATU = 0x2304;
constexpr uint16_t CMD_FILE_TRANS_FILEDATA = 0x2000;
constexpr uint16_t CMD_FILE_TRANS_FILEEOF = 0x2001;
constexpr uint16_t CMD_FILE_CTOS_REQRECV = 0x1303;
constexpr uint16_t CMD_FILE_CTOS_REQRECV_EX = 0x1401;
constexpr uint16_t CMD_FILE_STOC_REQRECV_RESULT = 0x2303;
constexpr uint16_t CMD_FILE_STOC_REQRECV_EX_RESULT = 0x2401;

constexpr size_t kRequestSize = 38;
constexpr size_t kRequestExSize = 40;
constexpr size_t kFileMessageBuffer = 8192;
constexpr size_t kDownloadDataMax = kFileMessageBuffer - 4;  // 8,188
constexpr size_t kUploadDataMax = 4090;

// The three requests (upload, download, extended download).
struct FileRequest {
  uint16_t command = 0;
  uint16_t version = FILE_TRANS_VERSION;
  uint32_t confId = 0;
  uint8_t fileId[16] = {};
  uint16_t index1 = 0;    // file index + 1
  uint32_t position = 0;  // upload: server's position; download: resume offset
  uint32_t size = 0;      // upload: file size; download: 0
  uint32_t password = 0;
  uint16_t extra = 0;     // extended download request only
};

std::vector<uint8_t> BuildFileRequest(const FileRequest& r);
// Reads any of the three requests (38 bytes, 40 for the extended one).
bool ParseFileRequest(const uint8_t* data, size_t len, FileRequest* out);

// Upload answer: index before result.
struct SendResult {
  uint16_t version = 0, index1 = 0, result = 0;
};
std::vector<uint8_t> BuildSendResult(uint16_t index1, uint16_t result, uint16_t version = FILE_TRANS_VERSION);
bool ParseSendResult(const uint8_t* data, size_t len, SendResult* out);

// The server's position of an uploading file.
struct SendStatus {
  uint16_t index1 = 0;
  uint32_t position = 0;
};
std::vector<uint8_t> BuildSendStatus(uint16_t index1, uint32_t position);
bool ParseSendStatus(const uint8_t* data, size_t len, SendStatus* out);

// Download answers (plain and extended): result before index.
struct RecvResult {
  uint16_t command = 0, version = 0, result = 0, index1 = 0;
  uint32_t size = 0;
};
std::vector<uint8_t> BuildRecvResult(uint16_t command, uint16_t result, uint16_t index1, uint32_t size,
                                     uint16_t version = FILE_TRANS_VERSION);
bool ParseRecvResult(const uint8_t* data, size_t len, RecvResult* out);
// Whether an answer accepts the request for index1: the expected command, version, result 0.
bool AcceptsRequest(const RecvResult& r, uint16_t expectedCommand, uint16_t index1);

// Data: n bytes after a 4-byte head.
std::vector<uint8_t> BuildFileData(const uint8_t* data, uint16_t n);
// Writes the head in place before n bytes already at buffer + 4.
void PutFileDataHead(uint8_t* buffer, uint16_t n);
// A data message whose announced length matches the message: its payload.
bool ParseFileData(const uint8_t* data, size_t len, const uint8_t** payload, uint16_t* n);

struct FileEof {
  uint16_t index1 = 0;
  uint32_t position = 0;
};
std::vector<uint8_t> BuildFileEof(uint16_t index1, uint32_t position);
bool ParseFileEof(const uint8_t* data, size_t len, FileEof* out);

// The command of any message (0 when shorter than 2 bytes).
uint16_t MessageCommand(const uint8_t* data, size_t len);

}  // namespace qv::filetrans
