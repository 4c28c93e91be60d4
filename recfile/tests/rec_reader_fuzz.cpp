// Arbitrary bytes as a recording file, through the reader's opening checks, the sequential
// parse of everything after the first block, and seek walks, without threads.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>
#include <cstdio>
#include <string>

#include "foundation/byte_io.h"
#include "recfile/rec_file_reader.h"

namespace {

// Takes each record instead of queueing it, so the parse never waits for room.
class DrainingReader : public qv::rec::TRecFileReader {
 public:
  DrainingReader() : TRecFileReader(1) {}
  uint64_t sum = 0;

 protected:
  bool QueueRecord(const uint8_t* record, uint32_t length) override {
    sum += record[length - 1];  // the whole record must be readable
    return true;
  }
};

// Inputs starting with 'R' get a well-formed beginning (header, table, first block whose head
// and entries come from the input), so that the parse and the seek walk are reached often;
// the rest of the input follows as the records. Other inputs are the file as they are.
std::vector<uint8_t> FileFor(const uint8_t* data, size_t size) {
  if (size < 16 || data[0] != 'R') return std::vector<uint8_t>(data, data + size);
  using namespace qv::rec;
  const uint32_t streams = data[1] % 4;
  const uint32_t table = TableLength(streams);
  std::vector<uint8_t> f(table + kIndexBlockSize, 0);
  qv::StoreU32(f.data(), table);
  for (uint32_t i = 0; i < streams; ++i) qv::StoreU16(&f[kFirstDataStreamOffset + 70 * i + 4], uint16_t(2 + i));
  uint8_t* block = &f[table];
  qv::StoreU16(block, 1);
  qv::StoreU32(block + 2, kIndexBlockSize);
  const uint16_t count = uint16_t(qv::LoadU16(data + 2) % 1600);
  qv::StoreU16(block + 6, count);
  // The next-block offset: 0, or somewhere in the records that follow.
  const uint32_t next = qv::LoadU32(data + 4);
  qv::StoreU32(block + 8, (next & 1) ? 0 : uint32_t(table + kIndexBlockSize + (next >> 1) % (size + 1)));
  std::memcpy(block + 12, data + 8, 8);  // start and end
  const size_t body = size - 16;
  const size_t entryBytes = std::min<size_t>(body / 2, size_t(kMaxIndexEntries) * kIndexEntrySize);
  std::memcpy(block + kIndexHeadSize, data + 16, entryBytes);
  f.insert(f.end(), data + 16 + entryBytes, data + size);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("recfuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  const std::vector<uint8_t> file = FileFor(data, size);
  if (!file.empty() && write(fd, file.data(), file.size()) != ssize_t(file.size())) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  {
    DrainingReader reader;
    if (reader.OpenFile(path.c_str())) {
      // Times to seek to come from the input's last bytes.
      uint32_t t1 = size >= 4 ? qv::LoadU32(data + size - 4) : 1;
      for (int pass = 0; pass < 2; ++pass) {
        reader.AllowReading();
        for (int i = 0; i < 64; ++i)
          if (reader.ReadStep() != qv::rec::TRecFileReader::ReadResult::kData) break;
        reader.SeekPosition(pass == 0 ? t1 : t1 >> 7);
      }
      reader.SeekPosition(0);
    }
  }
  close(fd);
  return 0;
}
