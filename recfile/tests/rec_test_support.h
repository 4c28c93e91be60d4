// Helpers of the recording file tests: recordings written on the manual clock without the
// writer thread, the file's bytes parsed back, and a callback that collects deliveries.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "recfile/qvrecfile.h"
#include "recfile/rec_format.h"
#include "recfile/rec_writer.h"

namespace qv::rec::test {

REC_STREAM_TYPE Stream(uint16_t id, const char* desc = "stream");

// A payload whose bytes tell its record apart: n bytes from seed.
std::vector<uint8_t> Payload(uint32_t seed, size_t n);

struct PlannedRecord {
  uint32_t time;  // ms after the recording starts
  uint16_t stream;
  uint32_t flags;
  std::vector<uint8_t> payload;
};

// Moves the manual clock to start + ms, stopping at every whole second since start so that a
// writer driven through Step makes its entries on the second.
void AdvanceTo(qv::os::ManualClock& clock, uint64_t start, uint64_t ms, TRecWriter* writer);

// Writes a recording through a writer without its thread: the streams, each record at its
// time, then closes at closeAt (ms after the start).
void WriteRecording(qv::os::ManualClock& clock, const std::string& path, const std::vector<uint16_t>& streams,
                    const std::vector<PlannedRecord>& records, uint32_t closeAt);

// One key record of stream 2 every `every` ms from 0 to below `until`.
std::vector<PlannedRecord> Regular(uint32_t every, uint32_t until, size_t payloadBytes = 20);

std::vector<uint8_t> FileBytes(const std::string& path);
void SaveBytes(const std::string& path, const std::vector<uint8_t>& bytes);
uint32_t U32At(const std::vector<uint8_t>& b, size_t off);
uint16_t U16At(const std::vector<uint8_t>& b, size_t off);
void PutU32At(std::vector<uint8_t>& b, size_t off, uint32_t v);
void PutU16At(std::vector<uint8_t>& b, size_t off, uint16_t v);

// One item of the file after the first index block: a data record or an index block.
struct FileItem {
  uint32_t offset;
  RecRecordHeader header;  // for an index block: stream 1, length 24,000
  std::vector<uint8_t> payload;
};
// Walks the records from the first record on (the table length read at offset 0).
std::vector<FileItem> FileItems(const std::vector<uint8_t>& bytes);
RecIndexHead HeadAt(const std::vector<uint8_t>& bytes, size_t off);
std::vector<RecIndexEntry> EntriesAt(const std::vector<uint8_t>& bytes, size_t off);

// What a reader's callback received.
struct Delivery {
  uint16_t stream;
  uint32_t flags;
  uint32_t time;
  std::vector<uint8_t> payload;
  bool IsEnd() const { return stream == 0 && flags == 0 && time == 0 && payload.empty(); }
};

class Collector {
 public:
  static void Callback(void* user, uint16_t stream, uint32_t flags, const void* payload, int length, uint32_t time);
  size_t Count();
  Delivery At(size_t i);
  std::vector<Delivery> All();
  // Waits (really, up to ms) until at least n deliveries arrived.
  bool WaitFor(size_t n, int ms = 10000);

 private:
  std::mutex lock_;
  std::vector<Delivery> got_;
};

}  // namespace qv::rec::test
