// The video format block: VIDEOINFOHEADER (88 bytes, the picture's bitmap info header at offset
// 48), read and written byte by byte. Codec bytes may follow it in a format block. The sound
// format block is WAVEFORMATEX (foundation/wave_format.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/byte_io.h"
#include "foundation/wave_format.h"
#include "platform/picture/bitmap.h"
#include "platform/window/window_types.h"

struct VIDEOINFOHEADER {
  qv::win::RECT rcSource;
  qv::win::RECT rcTarget;
  uint32_t dwBitRate;
  uint32_t dwBitErrorRate;
  int64_t AvgTimePerFrame;  // 100-ns units
  BITMAPINFOHEADER bmiHeader;
};

constexpr size_t kVideoInfoSize = 88;

// Reads the 88 bytes at the reader's position; false (out zeroed) when fewer remain.
bool ReadVideoInfo(qv::ByteReader& r, VIDEOINFOHEADER* out);
void WriteVideoInfo(qv::ByteWriter& w, const VIDEOINFOHEADER& v);
void WriteBitmapHeader(qv::ByteWriter& w, const BITMAPINFOHEADER& h);
bool ReadBitmapHeader(qv::ByteReader& r, BITMAPINFOHEADER* out);
