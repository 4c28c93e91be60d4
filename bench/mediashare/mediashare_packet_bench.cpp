// Cutting 1 MB of media packets (100 packets of 10,000 bytes) into sub-packets and reassembling
// them, beside memcpy of the same bytes, in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/common/side_by_side.h"
#include "mediashare/packet/frame_maker.h"
#include "mediashare/packet/media_packet.h"

namespace {

// Each packet is copied kRoom bytes into buffer, leaving that space in front of it on both sides.
constexpr size_t kPacket = 10000, kPackets = 100, kRoom = 32;

void BM_CutAndReassemble(benchmark::State& state) {
  std::vector<uint8_t> source(kPackets * kPacket);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 13);
  std::vector<uint8_t> buffer(kRoom + kPacket), copy(source.size()), wire(8192);
  CMediaBufferAllocator allocator;
  size_t delivered = 0;
  // The maker's callback counts each reassembled sample and releases it, so after the run
  // delivered must equal iterations * kPackets.
  CTVFrmMaker maker(&allocator, [&](uint8_t, CMediaSample* s) {
    ++delivered;
    s->Release();
  });
  auto ours = [&] {
    for (size_t p = 0; p < kPackets; ++p) {
      std::memcpy(buffer.data() + kRoom, source.data() + p * kPacket, kPacket);  // the encoder's output
      // Each piece is first copied into the reused wire buffer and fed to the maker from there, so
      // the reassembly never reads from the cut buffer.
      qv::mediashare::CutMediaPacket(buffer.data() + kRoom, kPacket, 4000, uint8_t(p),
                                     [&](const uint8_t* piece, size_t n, bool, bool) {
                                       std::memcpy(wire.data(), piece, n);  // the send
                                       maker.Input(wire.data(), n);
                                     });
    }
  };
  auto base = [&] {
    for (size_t p = 0; p < kPackets; ++p) {
      std::memcpy(buffer.data() + kRoom, source.data() + p * kPacket, kPacket);
      // The baseline does the same first copy plus one more, standing in for cutting and
      // reassembly.
      std::memcpy(copy.data() + p * kPacket, buffer.data() + kRoom, kPacket);
    }
    benchmark::DoNotOptimize(copy.data());
  };
  qv::bench::SideBySide(state, ours, base);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
  // Checked only after timing; with 10 iterations, any count other than 10 * 100 = 1,000 reports
  // lost packets.
  if (delivered != state.iterations() * kPackets) state.SkipWithError("packets lost");
}
BENCHMARK(BM_CutAndReassemble)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
