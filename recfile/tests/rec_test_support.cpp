/*
 * Helpers for the recording tests. WriteRecording builds a file by driving a TRecWriter through
 * Step on a manual clock, without its thread. The byte helpers read and patch saved files, and
 * FileItems, HeadAt and EntriesAt parse the records and index blocks in them. Collector gathers
 * the reader's callbacks under a mutex so that a test thread can wait for them and read them.
 */
#include "recfile/tests/rec_test_support.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "foundation/byte_io.h"
#include "testing/wait_until.h"

namespace qv::rec::test {

REC_STREAM_TYPE Stream(uint16_t id, const char* desc) {
  REC_STREAM_TYPE t{};
  t.wStreamID = id;
  std::snprintf(t.szDesc, sizeof(t.szDesc), "%s", desc);
  return t;
}

// The bytes depend only on seed and index, so a test can build the same payload again and compare
// it with what was delivered. For example, seed 1 gives 131 and then 138 at indices 0 and 1. The i
// >> 8 term makes bytes past index 255 differ from those 256 earlier.
std::vector<uint8_t> Payload(uint32_t seed, size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(seed * 131 + i * 7 + (i >> 8));
  return p;
}

// The clock moves in steps that stop at each whole second after start, with a Step after each, so
// the writer's second check sees every boundary. Example: at elapsed 900 with ms 2300, the steps
// are 100, 1000 and 300.
void AdvanceTo(qv::os::ManualClock& clock, uint64_t start, uint64_t ms, TRecWriter* writer) {
  for (;;) {
    const uint64_t elapsed = clock.Milliseconds() - start;
    if (elapsed >= ms) return;
    const uint64_t toSecond = 1000 - elapsed % 1000;
    clock.Advance(std::min<uint64_t>(toSecond, ms - elapsed));
    if (writer) writer->Step(0);
  }
}

// Each record is queued at its planned time and written at once by Step(0). A failed Open returns
// silently, leaving the caller's file checks to fail.
void WriteRecording(qv::os::ManualClock& clock, const std::string& path, const std::vector<uint16_t>& streams,
                    const std::vector<PlannedRecord>& records, uint32_t closeAt) {
  TRecWriter w;
  if (!w.Open(path.c_str())) return;
  for (uint16_t id : streams) {
    REC_STREAM_TYPE t = Stream(id);
    w.AddStreamType(t);
  }
  const uint64_t start = clock.Milliseconds();
  for (const PlannedRecord& r : records) {
    AdvanceTo(clock, start, r.time, &w);
    w.WriteRecData(r.stream, r.flags, r.payload.data(), uint16_t(r.payload.size()));
    w.Step(0);
  }
  AdvanceTo(clock, start, closeAt, &w);
  w.Close();
}

// All records are keyed on stream 2 at times 0, every, ... below until. For example, Regular(250,
// 5000, 16) gives 20 records.
std::vector<PlannedRecord> Regular(uint32_t every, uint32_t until, size_t payloadBytes) {
  std::vector<PlannedRecord> v;
  for (uint32_t t = 0; t < until; t += every) v.push_back({t, 2, REC_FLAG_KEY, Payload(t, payloadBytes)});
  return v;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void SaveBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads past the end give 0; the Put helpers check nothing, so their offsets must lie inside the
// vector.
uint32_t U32At(const std::vector<uint8_t>& b, size_t off) { return off + 4 <= b.size() ? LoadU32(&b[off]) : 0; }
uint16_t U16At(const std::vector<uint8_t>& b, size_t off) { return off + 2 <= b.size() ? LoadU16(&b[off]) : 0; }
void PutU32At(std::vector<uint8_t>& b, size_t off, uint32_t v) { StoreU32(&b[off], v); }
void PutU16At(std::vector<uint8_t>& b, size_t off, uint16_t v) { StoreU16(&b[off], v); }

// Parsing starts after the header (whose length sits at offset 0) and the first index block. It
// stops at a record shorter than its header or one that runs past the end. Later index blocks are
// kept as items without a payload.
std::vector<FileItem> FileItems(const std::vector<uint8_t>& bytes) {
  std::vector<FileItem> items;
  size_t off = size_t(U32At(bytes, 0)) + kIndexBlockSize;
  while (off + kRecordHeaderSize <= bytes.size()) {
    FileItem it;
    it.offset = uint32_t(off);
    RecRecordHeader::Decode(&bytes[off], bytes.size() - off, &it.header);
    const size_t len = it.header.length;
    if (len < kRecordHeaderSize || off + len > bytes.size()) break;
    if (it.header.streamId != kIndexStreamId)
      it.payload.assign(bytes.begin() + off + kRecordHeaderSize, bytes.begin() + off + len);
    items.push_back(std::move(it));
    off += len;
  }
  return items;
}

// When the head does not fit in bytes, a default head comes back.
RecIndexHead HeadAt(const std::vector<uint8_t>& bytes, size_t off) {
  RecIndexHead h;
  if (off + kIndexHeadSize <= bytes.size()) RecIndexHead::Decode(&bytes[off], kIndexHeadSize, &h);
  return h;
}

std::vector<RecIndexEntry> EntriesAt(const std::vector<uint8_t>& bytes, size_t off) {
  std::vector<RecIndexEntry> v;
  const RecIndexHead h = HeadAt(bytes, off);
  // IndexEntryOffset(i + 1) is where entry i ends, so the loop stops at the count or at the first
  // entry that is cut off.
  for (uint32_t i = 0; i < h.count && off + IndexEntryOffset(i + 1) <= bytes.size(); ++i) {
    RecIndexEntry e;
    RecIndexEntry::Decode(&bytes[off + IndexEntryOffset(i)], kIndexEntrySize, &e);
    v.push_back(e);
  }
  return v;
}

void Collector::Callback(void* user, uint16_t stream, uint32_t flags, const void* payload, int length,
                         uint32_t time) {
  auto* c = static_cast<Collector*>(user);
  Delivery d{stream, flags, time, {}};
  // An end call, with no payload or a length of 0, is stored with an empty payload. The bytes are
  // copied before the lock is taken.
  if (payload && length > 0) {
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    d.payload.assign(p, p + length);
  }
  std::lock_guard<std::mutex> l(c->lock_);
  c->got_.push_back(std::move(d));
}

size_t Collector::Count() {
  std::lock_guard<std::mutex> l(lock_);
  return got_.size();
}

Delivery Collector::At(size_t i) {
  std::lock_guard<std::mutex> l(lock_);
  // An index out of range gives a default Delivery instead of failing.
  return i < got_.size() ? got_[i] : Delivery{};
}

std::vector<Delivery> Collector::All() {
  std::lock_guard<std::mutex> l(lock_);
  return got_;
}

bool Collector::WaitFor(size_t n, int ms) {
  return qv::testing::WaitUntil([&] { return Count() >= n; }, ms);
}

}  // namespace qv::rec::test
