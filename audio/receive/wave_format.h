// WAVEFORMATEX: the 18-byte PCM format record passed by the capture library to the media sound
// feeder and kept by the stream mixer (packed, as the record is laid out byte by byte).
#pragma once
#include <cstdint>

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
