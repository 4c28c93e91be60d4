// WAVEFORMATEX: the 18-byte sound format record. The capture library hands it to the media sound
// feeder; the Windows Media codec objects carry it as their audio format block, where codec bytes
// (cbSize of them) follow it. Packed, as the record is laid out byte by byte; format blocks are
// read and written through ReadWaveFormat / WriteWaveFormat, never by casting.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/byte_io.h"

struct __attribute__((packed)) WAVEFORMATEX {
  uint16_t wFormatTag;       // 1: PCM
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;           // extra bytes after the record (0 for PCM)
};
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

enum : uint16_t { WAVE_FORMAT_PCM = 1 };
constexpr size_t kWaveFormatSize = 18;

// A 16-bit PCM format of the given rate and channel count.
inline WAVEFORMATEX MakePcmFormat(uint32_t rate, uint16_t channels) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.nAvgBytesPerSec = rate * channels * 2u;
  f.nBlockAlign = uint16_t(channels * 2u);
  f.wBitsPerSample = 16;
  f.cbSize = 0;
  return f;
}

// Reads the 18 bytes at the reader's position; false (out zeroed) when fewer remain.
inline bool ReadWaveFormat(qv::ByteReader& r, WAVEFORMATEX* out) {
  WAVEFORMATEX f{};
  f.wFormatTag = r.U16();
  f.nChannels = r.U16();
  f.nSamplesPerSec = r.U32();
  f.nAvgBytesPerSec = r.U32();
  f.nBlockAlign = r.U16();
  f.wBitsPerSample = r.U16();
  f.cbSize = r.U16();
  *out = r.Ok() ? f : WAVEFORMATEX{};
  return r.Ok();
}

inline void WriteWaveFormat(qv::ByteWriter& w, const WAVEFORMATEX& f) {
  w.U16(f.wFormatTag).U16(f.nChannels).U32(f.nSamplesPerSec).U32(f.nAvgBytesPerSec).U16(f.nBlockAlign);
  w.U16(f.wBitsPerSample).U16(f.cbSize);
}
