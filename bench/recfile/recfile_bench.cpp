// Writing 100,000 records of 1,000 bytes through the recording writer (queue, writer thread,
// record headers, index), beside writing the same 101.2 MB to a file with write() per record
// and with buffered fwrite, in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "foundation/byte_io.h"
#include "recfile/rec_writer.h"
#include "testing/temp_dir.h"

namespace {

constexpr int kRecords = 100000;
constexpr uint16_t kPayload = 1000;

std::vector<uint8_t> Record() {
  std::vector<uint8_t> r(12 + kPayload);
  qv::StoreU16(r.data(), 2);
  qv::StoreU16(r.data() + 2, uint16_t(r.size()));
  for (size_t i = 12; i < r.size(); ++i) r[i] = uint8_t(i);
  return r;
}

void Report(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
  state.SetBytesProcessed(int64_t(state.iterations()) * kRecords * (12 + kPayload));
}

void BM_RecWriter(benchmark::State& state) {
  qv::testing::TempDir dir;
  const std::vector<uint8_t> rec = Record();
  REC_STREAM_TYPE t{};
  t.wStreamID = 2;
  for (auto _ : state) {
    qv::rec::TRecWriter w;
    w.Open(dir.File("w.dat").c_str());
    w.AddStreamType(t);
    w.StartThread();
    for (int i = 0; i < kRecords; ++i) w.WriteRecData(2, REC_FLAG_KEY, rec.data() + 12, kPayload);
    w.Close();  // waits until every record is in the file
  }
  Report(state);
}
BENCHMARK(BM_RecWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WritePerRecord(benchmark::State& state) {
  qv::testing::TempDir dir;
  const std::vector<uint8_t> rec = Record();
  for (auto _ : state) {
    int fd = ::open(dir.File("p.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int i = 0; i < kRecords; ++i) benchmark::DoNotOptimize(::write(fd, rec.data(), rec.size()));
    ::close(fd);
  }
  Report(state);
}
BENCHMARK(BM_WritePerRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BufferedFwrite(benchmark::State& state) {
  qv::testing::TempDir dir;
  const std::vector<uint8_t> rec = Record();
  for (auto _ : state) {
    FILE* f = std::fopen(dir.File("f.dat").c_str(), "wb");
    for (int i = 0; i < kRecords; ++i) std::fwrite(rec.data(), 1, rec.size(), f);
    std::fclose(f);
  }
  Report(state);
}
BENCHMARK(BM_BufferedFwrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
