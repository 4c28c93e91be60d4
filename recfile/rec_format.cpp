/*
 * Converts the recording file's header, stream entries, record headers and index heads and entries
 * between their structs and the little-endian byte layout. The header and the stream entry go
 * through ByteWriter and ByteReader, and a decode is taken only when the reader is still Ok. The
 * fixed-size parts use direct stores and loads after a size check. The 64-byte text fields are cut
 * and zero-filled when they pass to and from the host's record.
 */
#include "recfile/rec_format.h"

#include <cstring>

#include "foundation/byte_io.h"

namespace qv::rec {

namespace {

// Writes all 64 bytes, including whatever lies behind the terminator.
void PutText(ByteWriter& w, const Text64& t) { w.Bytes(t.data(), t.size()); }

Text64 GetText(ByteReader& r) {
  Text64 t{};
  r.Bytes(t.data(), t.size());
  return t;
}

// Keeps a read field's text and zeros what follows its terminator (and the last byte).
Text64 Clean(const char* field) {
  Text64 t{};
  // strnlen stops at 63 bytes, so slot 63 stays zero. Example: "abc", a zero and then "xyz"
  // becomes "abc" followed by 61 zero bytes.
  size_t n = strnlen(field, t.size() - 1);
  std::memcpy(t.data(), field, n);
  return t;
}

void CopyOut(const uint8_t* data, size_t n, uint8_t* out) { std::memcpy(out, data, n); }

}  // namespace

Text64 MakeText64(const char* text) { return text ? Clean(text) : Text64{}; }

// Ends at the first zero, or after all 64 bytes when there is none.
std::string TextOf(const Text64& field) { return std::string(field.data(), strnlen(field.data(), field.size())); }

void RecFileHeader::Encode(uint8_t* out) const {
  ByteWriter w(kHeaderSize);
  // 12 + 4 * 64 + 4 + 64 + 8 = 344 bytes, which is kHeaderSize.
  w.U32(tableLength).U32(playDuration).U32(descValue);
  for (const Text64& t : desc) PutText(w, t);
  w.U32(confId);
  PutText(w, confName);
  w.U32(createTime).U32(descValue2);
  CopyOut(w.Data(), kHeaderSize, out);
}

bool RecFileHeader::Decode(const uint8_t* in, size_t size, RecFileHeader* out) {
  ByteReader r(in, size);
  // The header is decoded into a local first, so *out is left unchanged on short input.
  RecFileHeader h;
  h.tableLength = r.U32();
  h.playDuration = r.U32();
  h.descValue = r.U32();
  for (Text64& t : h.desc) t = GetText(r);
  h.confId = r.U32();
  h.confName = GetText(r);
  h.createTime = r.U32();
  h.descValue2 = r.U32();
  if (!r.Ok()) return false;
  *out = h;
  return true;
}

void RecFileHeader::SetDesc(const REC_FILE_DESC& d) {
  // tableLength, playDuration and createTime are not touched.
  descValue = d.dwDescValue;
  for (size_t i = 0; i < desc.size(); ++i) desc[i] = Clean(d.szDesc[i]);
  confId = d.ConfID;
  confName = Clean(d.ConfName);
  descValue2 = d.dwDescValue2;
}

void RecFileHeader::GetDesc(REC_FILE_DESC* d) const {
  std::memset(d, 0, sizeof(*d));
  d->dwDescValue = descValue;
  // The texts are cleaned again, so text read from a file comes out terminated.
  for (size_t i = 0; i < desc.size(); ++i) std::memcpy(d->szDesc[i], Clean(desc[i].data()).data(), 64);
  d->ConfID = confId;
  std::memcpy(d->ConfName, Clean(confName.data()).data(), 64);
  d->dwDescValue2 = descValue2;
}

void RecStreamEntry::Encode(uint8_t* out) const {
  ByteWriter w(kStreamEntrySize);
  // 4 + 2 + 64 = 70 bytes, which is kStreamEntrySize.
  w.U32(size).U16(id);
  PutText(w, desc);
  CopyOut(w.Data(), kStreamEntrySize, out);
}

bool RecStreamEntry::Decode(const uint8_t* in, size_t n, RecStreamEntry* out) {
  ByteReader r(in, n);
  RecStreamEntry e;
  e.size = r.U32();
  e.id = r.U16();
  e.desc = GetText(r);
  if (!r.Ok()) return false;
  *out = e;
  return true;
}

void RecRecordHeader::Encode(uint8_t* out) const {
  // Fields sit at offsets 0, 2, 4 and 8, giving 12 bytes.
  StoreU16(out, streamId);
  StoreU16(out + 2, length);
  StoreU32(out + 4, flags);
  StoreU32(out + 8, time);
}

bool RecRecordHeader::Decode(const uint8_t* in, size_t size, RecRecordHeader* out) {
  if (size < kRecordHeaderSize) return false;
  out->streamId = LoadU16(in);
  out->length = LoadU16(in + 2);
  out->flags = LoadU32(in + 4);
  out->time = LoadU32(in + 8);
  return true;
}

void RecIndexHead::Encode(uint8_t* out) const {
  // Fields sit at offsets 0, 2, 6, 8, 12 and 16, giving 20 bytes.
  StoreU16(out, streamId);
  StoreU32(out + 2, size);
  StoreU16(out + 6, count);
  StoreU32(out + 8, next);
  StoreU32(out + 12, start);
  StoreU32(out + 16, end);
}

bool RecIndexHead::Decode(const uint8_t* in, size_t n, RecIndexHead* out) {
  if (n < kIndexHeadSize) return false;
  out->streamId = LoadU16(in);
  out->size = LoadU32(in + 2);
  out->count = LoadU16(in + 6);
  out->next = LoadU32(in + 8);
  out->start = LoadU32(in + 12);
  out->end = LoadU32(in + 16);
  return true;
}

void RecIndexEntry::Encode(uint8_t* out) const {
  StoreU32(out, sequence);
  StoreU32(out + 4, start);
  StoreU32(out + 8, end);
  StoreU32(out + 12, offset);
}

bool RecIndexEntry::Decode(const uint8_t* in, size_t n, RecIndexEntry* out) {
  if (n < kIndexEntrySize) return false;
  out->sequence = LoadU32(in);
  out->start = LoadU32(in + 4);
  out->end = LoadU32(in + 8);
  out->offset = LoadU32(in + 12);
  return true;
}

}  // namespace qv::rec
