// Processor features found once at load, and the library's bulk copy chosen from them.
#pragma once
#include <cstdint>

#include "video/pixels/bitmap_header.h"

namespace qv::pixels {

// Feature bits as xvidcore reports them.
enum : uint32_t {
  CPU_MMX = 0x1,
  CPU_MMXEXT = 0x2,
  CPU_SSE = 0x4,
  CPU_SSE2 = 0x8,
  CPU_3DNOW = 0x10,
  CPU_3DNOWEXT = 0x20,
  CPU_TSC = 0x40,
};

// Detects the features with xvidcore and chooses the fast copy routine. Runs once from the
// library's static initialisation (later calls do nothing) before any other thread can copy.
void VideoFx_DetectCpu();

// The features found at load (bits above).
uint32_t VideoFx_CpuFeatures();

// Copies n bytes: the whole 8-byte groups through the routine chosen for the processor, the rest one byte
// at a time. The ranges must not overlap.
void VideoFx_FastCopy(BYTE* dst, const BYTE* src, unsigned n);

// The three copy routines, for tests and benchmarks: non-temporal 64-byte blocks (MMX
// extensions), ordinary 8-byte block stores (MMX), and a plain copy.
enum class FastCopyKind { Streaming, Blocks, Plain };
FastCopyKind VideoFx_FastCopyKind();
void FastCopyWith(FastCopyKind kind, BYTE* dst, const BYTE* src, unsigned n);

}  // namespace qv::pixels
