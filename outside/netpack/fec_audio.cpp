// Exports of libQvNetPackA: FEC_CreateEncoder (1), FEC_DestroyEncoder (2), FEC_CreateDecoder (3),
// FEC_DestroyDecoder (4).
#include "outside/netpack/fec_audio.h"

#include <new>

#include "outside/netpack/fec_group.h"

// Keeps the factory functions visible when the library is built with hidden default visibility.
#define QV_EXPORT __attribute__((visibility("default")))

namespace {

constexpr int kMaxPacket = 255;
constexpr int kMaxAudioCount = 32;
// The longest block whose parity packet, with its header and the shard's length prefix, still fits
// in 255 bytes.
constexpr int kMaxAudioBlock = kMaxPacket - qv::fec::kHeaderBytes - qv::fec::kShardPrefix;  // 248
static_assert(kMaxAudioBlock == qv::fec::kAudioMaxBlock);
constexpr int kParityPerPut = 1;  // each datagram carries at most one packet of a group

class CFecEncoder final : public IFecEncoder {
 public:
  CFecEncoder(int k, int n) : coder_(k, n, kMaxAudioBlock, kParityPerPut) {}
  bool Valid() const { return coder_.Valid(); }
  BYTE Put(const BYTE* block, WORD bytes) override { return coder_.Put(block, bytes) ? 1 : 0; }
  // The pointer refers into the encoder's ring; the cast only adapts it to the C-style interface.
  BYTE* GetPacket(int* bytes) override {
    size_t len = 0;
    const uint8_t* p = coder_.GetPacket(&len);
    if (bytes) *bytes = int(len);
    return const_cast<BYTE*>(p);
  }

 private:
  qv::fec::GroupEncoder coder_;
};

class CFecDecoder final : public IFecDecoder {
 public:
  // Accepts N up to 32, the most FEC_CreateEncoder allows, so any group it produces can be
  // decoded.
  explicit CFecDecoder(int depth) : coder_(kMaxAudioCount, kMaxAudioBlock, depth) {}
  BYTE Put(const BYTE* packet, BYTE bytes) override { return coder_.Put(packet, bytes) ? 1 : 0; }
  // Blocks come out one per call.
  BYTE* GetBlock(int* bytes, int* count, int) override {
    size_t len = 0;
    const uint8_t* b = coder_.GetBlock(&len);
    if (bytes) *bytes = int(len);
    if (count) *count = b ? 1 : 0;
    return const_cast<BYTE*>(b);
  }

 private:
  qv::fec::GroupDecoder coder_;
};

}  // namespace

extern "C" {

// For example, K 20 with 12 redundant passes and K 20 with 13 is rejected. An allocation failure
// also gives NULL.
QV_EXPORT IFecEncoder* FEC_CreateEncoder(WORD K, int redundant) {
  if (K < 1 || redundant < 0 || int(K) + redundant > kMaxAudioCount) return nullptr;
  auto* e = new (std::nothrow) CFecEncoder(K, K + redundant);
  if (e && !e->Valid()) {
    delete e;
    return nullptr;
  }
  return e;
}

// Clears the caller's pointer, so a second destroy does nothing.
QV_EXPORT void FEC_DestroyEncoder(IFecEncoder** p) {
  if (!p || !*p) return;
  delete *p;
  *p = nullptr;
}

QV_EXPORT IFecDecoder* FEC_CreateDecoder(int depth) {
  return new (std::nothrow) CFecDecoder(depth < 1 ? 80 : depth);
}

QV_EXPORT void FEC_DestroyDecoder(IFecDecoder** p) {
  if (!p || !*p) return;
  delete *p;
  *p = nullptr;
}

}  // extern "C"
