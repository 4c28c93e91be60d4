// The audio send stage per 20-ms frame (Opus encode + FEC mode 3 "2X 16+ 16") as a share of
// the 20-ms budget, beside Opus alone; and the FEC coder's throughput.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/sendstage/audio_processer.h"
#include "bench/common/side_by_side.h"
#include "outside/netpack/fec_group.h"

namespace {

std::vector<short> Voice(int frames) {
  std::vector<short> v(size_t(frames) * 320);
  for (size_t i = 0; i < v.size(); ++i) {
    double t = double(i) / 16000.0, s = 0;
    for (int h = 1; h <= 10; ++h) s += std::sin(2 * M_PI * 170 * h * t) / h;
    v[i] = short(5000 * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) * s);
  }
  return v;
}

// Wall time per iteration as a percentage of a 20-ms frame.
struct BudgetTimer {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  void Report(benchmark::State& state) const {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["pct_of_20ms"] = 100.0 * s / (double(state.iterations()) * 0.020);
  }
};

void BM_SendStage_Opus_Fec3(benchmark::State& state) {
  CAudioProcesser stage;
  stage.SetCodec(AUDIO_CODEC_OPUS_VOICE);
  stage.EnableFEC(int(state.range(0)));
  auto pcm = Voice(200);
  std::vector<uint8_t> room(1960);
  int f = 0;
  BudgetTimer timer;
  for (auto _ : state) {
    AUDIO_FRAME_INFO in{1, 0, 1, 0, f, 0, 640, reinterpret_cast<uint8_t*>(&pcm[size_t(f % 200) * 320])};
    AUDIO_FRAME_INFO out{1, 0, 0, 0, 0, 0, 1896, &room[64]};
    stage.Process(&in, &out);
    benchmark::DoNotOptimize(out.nDataLen);
    ++f;
  }
  timer.Report(state);
}
BENCHMARK(BM_SendStage_Opus_Fec3)->Arg(3)->Arg(0)->ArgName("fec_mode");

void BM_OpusEncodeOnly(benchmark::State& state) {
  IAudioCodec* enc = AUDIO_Codec_Create(AUDIO_CODEC_OPUS_VOICE, AUDIO_CODEC_ENCODER);
  auto pcm = Voice(200);
  uint8_t out[128];
  int f = 0;
  BudgetTimer timer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(enc->Encode(&pcm[size_t(f++ % 200) * 320], 640, out, sizeof out));
  }
  timer.Report(state);
  AUDIO_Codec_Release(&enc);
}
BENCHMARK(BM_OpusEncodeOnly);

// FEC encoding of whole groups; bytes counted are the data blocks put in.
void BM_FecEncode(benchmark::State& state) {
  const int k = int(state.range(0)), n = 2 * k, block = int(state.range(1));
  qv::fec::GroupEncoder enc(k, n, block);
  std::vector<uint8_t> data(size_t(block), 0x5A);
  for (auto _ : state) {
    for (int i = 0; i < k; ++i) {
      enc.Put(data.data(), data.size());
      size_t len;
      while (const uint8_t* p = enc.GetPacket(&len)) benchmark::DoNotOptimize(p);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * k * block);
}
BENCHMARK(BM_FecEncode)->Args({16, 100})->Args({4, 100})->Args({16, 1200})->ArgNames({"k", "block"});

// The send path of one 2-frame block after encoding, in mode 3 (16 + 16) with 100-byte blocks:
// put into the coder and every ready packet written as a record. Ours spreads a group's parity
// over the next group's puts (one a put); the baseline is the earlier layout, all parity with
// the group's last block.
void BM_FecSendPath_SpreadVsAllAtOnce(benchmark::State& state) {
  const int k = 16, n = 32, block = 100;
  qv::fec::GroupEncoder spread(k, n, qv::fec::kAudioMaxBlock, 1), atOnce(k, n, qv::fec::kAudioMaxBlock, 0);
  std::vector<uint8_t> data(size_t(block), 0x5A), out(1896);
  auto send = [&](qv::fec::GroupEncoder& enc) {
    enc.Put(data.data(), data.size());
    size_t len, written = 0;
    while (const uint8_t* p = enc.GetPacket(&len)) {
      if (written + 1 + len > out.size()) continue;
      out[written] = uint8_t(len);
      std::memcpy(&out[written + 1], p, len);
      written += 1 + len;
    }
    benchmark::DoNotOptimize(written);
  };
  qv::bench::SideBySide(state, [&] { send(spread); }, [&] { send(atOnce); }, k);
}
BENCHMARK(BM_FecSendPath_SpreadVsAllAtOnce);

// Decoding with the first N - K packets (all data) lost, so every group is rebuilt.
void BM_FecRebuild(benchmark::State& state) {
  const int k = int(state.range(0)), n = 2 * k, block = int(state.range(1));
  qv::fec::GroupEncoder enc(k, n, block);
  std::vector<uint8_t> data(size_t(block), 0x5A);
  std::vector<std::vector<uint8_t>> packets;
  for (int group = 0; group < 64; ++group) {
    for (int i = 0; i < k; ++i) {
      enc.Put(data.data(), data.size());
      size_t len;
      while (const uint8_t* p = enc.GetPacket(&len)) {
        if (uint8_t(p[2]) >= n - k) packets.emplace_back(p, p + len);
      }
    }
  }
  for (auto _ : state) {
    qv::fec::GroupDecoder dec(n, block, 4 * n);
    for (auto& p : packets) {
      dec.Put(p.data(), p.size());
      size_t len;
      while (const uint8_t* b = dec.GetBlock(&len)) benchmark::DoNotOptimize(b);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * k * block);
}
BENCHMARK(BM_FecRebuild)->Args({16, 100})->Args({4, 100})->Args({16, 1200})->ArgNames({"k", "block"});

}  // namespace

BENCHMARK_MAIN();
