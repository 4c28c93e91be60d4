/*
 * Builders write each message field by field with ByteWriter and return the bytes. Parsers read
 * into a local struct with ByteReader and copy it to the caller only when the reader stayed within
 * the length, so a short message leaves the output unchanged. Requests and both kinds of result
 * carry a version right after the command. Status, data and end-of-file messages carry none.
 * MessageCommand peeks at the first field so a receiver can pick the parser before reading the
 * rest.
 */
#include "filetrans/file_messages.h"

#include <cstring>

#include "foundation/byte_io.h"

namespace qv::filetrans {

std::vector<uint8_t> BuildFileRequest(const FileRequest& r) {
  // The capacity is the extended size for both kinds. A plain request writes 2+2+4+16+2+4+4+4 = 38
  // bytes, and only the extended command adds the 2-byte extra for 40.
  ByteWriter w(kRequestExSize);
  w.U16(r.command).U16(r.version).U32(r.confId).Bytes(r.fileId, 16).U16(r.index1).U32(r.position).U32(r.size).U32(
      r.password);
  if (r.command == CMD_FILE_CTOS_REQRECV_EX) w.U16(r.extra);
  return w.Take();
}

bool ParseFileRequest(const uint8_t* data, size_t len, FileRequest* out) {
  ByteReader r(data, len);
  FileRequest q;
  q.command = r.U16();
  q.version = r.U16();
  q.confId = r.U32();
  r.Bytes(q.fileId, 16);
  q.index1 = r.U16();
  q.position = r.U32();
  q.size = r.U32();
  q.password = r.U32();
  // The extra field is read only for the extended command, so an extended request of just 38 bytes
  // fails the check below.
  if (q.command == CMD_FILE_CTOS_REQRECV_EX) q.extra = r.U16();
  if (!r.Ok()) return false;
  *out = q;
  return true;
}

std::vector<uint8_t> BuildSendResult(uint16_t index1, uint16_t result, uint16_t version) {
  return ByteWriter(8).U16(CMD_FILE_STOC_REQSEND_RESULT).U16(version).U16(index1).U16(result).Take();
}

bool ParseSendResult(const uint8_t* data, size_t len, SendResult* out) {
  ByteReader r(data, len);
  // The command is read past and discarded; it is not compared here.
  r.U16();
  SendResult s;
  s.version = r.U16();
  s.index1 = r.U16();
  s.result = r.U16();
  if (!r.Ok()) return false;
  *out = s;
  return true;
}

std::vector<uint8_t> BuildSendStatus(uint16_t index1, uint32_t position) {
  return ByteWriter(8).U16(CMD_FILE_STOC_SENDSTATU).U16(index1).U32(position).Take();
}

bool ParseSendStatus(const uint8_t* data, size_t len, SendStatus* out) {
  ByteReader r(data, len);
  r.U16();
  SendStatus s;
  s.index1 = r.U16();
  s.position = r.U32();
  if (!r.Ok()) return false;
  *out = s;
  return true;
}

std::vector<uint8_t> BuildRecvResult(uint16_t command, uint16_t result, uint16_t index1, uint32_t size,
                                     uint16_t version) {
  // Twelve bytes with the result before the index, the reverse of the upload answer's order.
  return ByteWriter(12).U16(command).U16(version).U16(result).U16(index1).U32(size).Take();
}

bool ParseRecvResult(const uint8_t* data, size_t len, RecvResult* out) {
  ByteReader r(data, len);
  RecvResult s;
  s.command = r.U16();
  s.version = r.U16();
  s.result = r.U16();
  s.index1 = r.U16();
  s.size = r.U32();
  if (!r.Ok()) return false;
  *out = s;
  return true;
}

bool AcceptsRequest(const RecvResult& r, uint16_t expectedCommand, uint16_t index1) {
  // All four checks must hold; any other answer command, version, result or index refuses the
  // request.
  return r.command == expectedCommand && r.result == 0 && r.version == FILE_TRANS_VERSION && r.index1 == index1;
}

std::vector<uint8_t> BuildFileData(const uint8_t* data, uint16_t n) {
  ByteWriter w(size_t(n) + 4);
  w.U16(CMD_FILE_TRANS_FILEDATA).U16(n).Bytes(data, n);
  return w.Take();
}

// Lets bytes already read into buffer + 4 be sent as a data message without copying; the buffer
// must hold at least n + 4 bytes.
void PutFileDataHead(uint8_t* buffer, uint16_t n) {
  StoreU16(buffer, CMD_FILE_TRANS_FILEDATA);
  StoreU16(buffer + 2, n);
}

bool ParseFileData(const uint8_t* data, size_t len, const uint8_t** payload, uint16_t* n) {
  ByteReader r(data, len);
  const uint16_t cmd = r.U16(), count = r.U16();
  // The length must equal the announced count plus the head exactly, so extra or missing bytes
  // both refuse. For example, a count of 100 needs a length of 104.
  if (!r.Ok() || cmd != CMD_FILE_TRANS_FILEDATA || len != size_t(count) + 4) return false;
  *payload = data + 4;
  *n = count;
  return true;
}

std::vector<uint8_t> BuildFileEof(uint16_t index1, uint32_t position) {
  return ByteWriter(8).U16(CMD_FILE_TRANS_FILEEOF).U16(index1).U32(position).Take();
}

bool ParseFileEof(const uint8_t* data, size_t len, FileEof* out) {
  ByteReader r(data, len);
  r.U16();
  FileEof e;
  e.index1 = r.U16();
  e.position = r.U32();
  if (!r.Ok()) return false;
  *out = e;
  return true;
}

uint16_t MessageCommand(const uint8_t* data, size_t len) {
  ByteReader r(data, len);
  const uint16_t c = r.U16();
  // Anything shorter than 2 bytes gives 0.
  return r.Ok() ? c : 0;
}

}  // namespace qv::filetrans
