#include "video/pixels/cpu.h"

#include <xvid.h>

#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_PIXELS_X86 1
#endif

namespace qv::pixels {
namespace {

uint32_t g_features = 0;
FastCopyKind g_copyKind = FastCopyKind::Plain;
std::once_flag g_detectOnce;

// Finishes a copy: 4-byte words, then one 2-byte and one 1-byte remainder.
inline void CopyTail(BYTE* dst, const BYTE* src, unsigned n) {
  for (; n >= 4; n -= 4, dst += 4, src += 4) std::memcpy(dst, src, 4);
  if (n & 2) {
    std::memcpy(dst, src, 2);
    dst += 2;
    src += 2;
  }
  if (n & 1) *dst = *src;
}

#ifdef QV_PIXELS_X86
// Aligns the destination to 8 bytes, then moves 64-byte blocks with prefetching and
// non-temporal 8-byte stores, fenced at the end.
void CopyStreaming(BYTE* dst, const BYTE* src, unsigned n) {
  if (n >= 64) {
    unsigned head = unsigned(-reinterpret_cast<uintptr_t>(dst)) & 7u;
    CopyTail(dst, src, head);
    dst += head;
    src += head;
    n -= head;
    for (; n >= 64; n -= 64, dst += 64, src += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(src) + 320, _MM_HINT_NTA);
      for (int i = 0; i < 64; i += 8) {
        long long v;
        std::memcpy(&v, src + i, 8);
        _mm_stream_si64(reinterpret_cast<long long*>(dst + i), v);
      }
    }
    _mm_sfence();
  }
  CopyTail(dst, src, n);
}
#endif

// The same block copy with ordinary 8-byte stores.
void CopyBlocks(BYTE* dst, const BYTE* src, unsigned n) {
  if (n >= 64) {
    unsigned head = unsigned(-reinterpret_cast<uintptr_t>(dst)) & 7u;
    CopyTail(dst, src, head);
    dst += head;
    src += head;
    n -= head;
    for (; n >= 64; n -= 64, dst += 64, src += 64) std::memcpy(dst, src, 64);
  }
  CopyTail(dst, src, n);
}

void CopyPlain(BYTE* dst, const BYTE* src, unsigned n) {
  unsigned blocks = n & ~63u;
  std::memcpy(dst, src, blocks);
  CopyTail(dst + blocks, src + blocks, n - blocks);
}

void Detect() {
  xvid_gbl_info_t info;
  std::memset(&info, 0, sizeof(info));
  info.version = XVID_VERSION;
  if (xvid_global(nullptr, XVID_GBL_INFO, &info, nullptr) >= 0) g_features = info.cpu_flags & 0x7F;
#ifdef QV_PIXELS_X86
  if (g_features & CPU_MMXEXT)
    g_copyKind = FastCopyKind::Streaming;
  else if (g_features & CPU_MMX)
    g_copyKind = FastCopyKind::Blocks;
#endif
}

__attribute__((constructor)) void DetectAtLoad() { VideoFx_DetectCpu(); }

}  // namespace

void VideoFx_DetectCpu() { std::call_once(g_detectOnce, Detect); }

uint32_t VideoFx_CpuFeatures() { return g_features; }

FastCopyKind VideoFx_FastCopyKind() { return g_copyKind; }

void FastCopyWith(FastCopyKind kind, BYTE* dst, const BYTE* src, unsigned n) {
  switch (kind) {
#ifdef QV_PIXELS_X86
    case FastCopyKind::Streaming:
      CopyStreaming(dst, src, n);
      return;
#else
    case FastCopyKind::Streaming:
#endif
    case FastCopyKind::Blocks:
      CopyBlocks(dst, src, n);
      return;
    case FastCopyKind::Plain:
      CopyPlain(dst, src, n);
      return;
  }
}

void VideoFx_FastCopy(BYTE* dst, const BYTE* src, unsigned n) {
  if (n == 0 || dst == nullptr || src == nullptr) return;
  // Whole 8-byte groups (all of them: a 24-bit mask would send pictures of 16 MB and more
  // through the byte loop).
  unsigned bulk = n & ~7u;
  FastCopyWith(g_copyKind, dst, src, bulk);
  for (unsigned i = bulk; i < n; ++i) dst[i] = src[i];
}

}  // namespace qv::pixels
