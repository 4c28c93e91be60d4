// Log lines per second of the stop variant writing to a file, beside fprintf to a file.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "foundation/log.h"
#include "testing/temp_dir.h"

namespace {

void Print(CLog& log, const char* fmt, ...) {
  va_list a;
  va_start(a, fmt);
  log.PrintLine(1, fmt, a);
  va_end(a);
}

void BM_StopVariantToFile(benchmark::State& state) {
  qv::testing::TempDir dir;
  CLog log(LogVariant::Stop, LOG_TO_FILE, 3, dir.File("b.log").c_str(), false);
  log.SetMaxSize(0xFFFFFFFFu);
  int i = 0;
  for (auto _ : state) Print(log, "CMediaControl::StartRecvVideo %d user %u\n", i++, 12345u);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StopVariantToFile);

void BM_FprintfToFile(benchmark::State& state) {
  qv::testing::TempDir dir;
  FILE* f = std::fopen(dir.File("f.log").c_str(), "w");
  int i = 0;
  for (auto _ : state) std::fprintf(f, "CMediaControl::StartRecvVideo %d user %u\r\n", i++, 12345u);
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfToFile);

// The log writes each line through to the file (nothing is lost on a crash); this is the
// same guarantee with stdio.
void BM_FprintfFlushedToFile(benchmark::State& state) {
  qv::testing::TempDir dir;
  FILE* f = std::fopen(dir.File("g.log").c_str(), "w");
  int i = 0;
  for (auto _ : state) {
    std::fprintf(f, "CMediaControl::StartRecvVideo %d user %u\r\n", i++, 12345u);
    std::fflush(f);
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFlushedToFile);

}  // namespace

BENCHMARK_MAIN();
