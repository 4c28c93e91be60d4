// Arbitrary bytes into the reassembler (first byte: how many inputs they are split into) and
// into the stream header parse.
#include <cstddef>
#include <cstdint>

#include "mediashare/packet/frame_maker.h"
#include "mediashare/packet/media_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CMediaBufferAllocator allocator;
  qv::mediashare::MEDIA_STREAM_HEADER h;
  qv::mediashare::ParseStreamHeader(data, size, &h);
  if (size == 0) return 0;
  size_t parts = size_t(data[0] % 4) + 1;
  ++data;
  --size;
  CTVFrmMaker maker(&allocator, [](uint8_t, CMediaSample* s) {
    uint8_t* p = nullptr;
    DWORD n = 0;
    s->GetBufferAndLength(&p, &n);
    volatile uint8_t sum = 0;
    for (DWORD i = 0; i < n; ++i) sum = uint8_t(sum + p[i]);
    s->Release();
  });
  const size_t step = size / parts + 1;
  for (size_t at = 0; at < size; at += step) maker.Input(data + at, step < size - at ? step : size - at);
  return 0;
}
