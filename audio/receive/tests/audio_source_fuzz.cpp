// Arbitrary packets into an AudioSource, with reads in between. Each packet: one byte of codec
// type, one of FEC type (0 to 7, as the datagram's 3-bit field allows), two bytes of length,
// then up to that many payload bytes (an exact-size copy, so a read past it is caught).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/receive/audio_source.h"
#include "foundation/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetDefaultLog(nullptr);
  AudioSource src;
  short frame[1024];
  size_t pos = 0;
  while (pos + 4 <= size) {
    const uint8_t codec = data[pos] % 8;  // mostly types with a decoder: 1, 2 and 7
    const uint8_t fec = data[pos + 1] & 7;
    size_t len = size_t(data[pos + 2]) | size_t(data[pos + 3]) << 8;
    pos += 4;
    if (len > size - pos) len = size - pos;
    std::vector<uint8_t> payload(data + pos, data + pos + len);
    pos += len;
    AUDIO_FRAME_INFO p{};
    p.nCodecType = codec;
    p.nFECType = fec;
    p.nDataLen = int(len);
    p.pData = payload.empty() ? nullptr : payload.data();
    src.InputPacket(&p);
    const int want = (codec & 1) ? 640 : 2048;
    while (src.Read(frame, want) == want) {
    }
  }
  return 0;
}
