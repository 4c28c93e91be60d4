// The group decoder under hostile input. The first byte picks a form:
// - even: the rest is raw packets, records of one length byte and that many bytes;
// - odd: an honest encoder's stream (shape from the second byte) where each further byte
//   decides whether the next packet is delivered, dropped, delivered twice or corrupted.
// Every block is taken out after each packet and read to the end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/netpack/fec_group.h"

namespace {

void DrainAll(qv::fec::GroupDecoder& dec) {
  size_t bytes;
  while (const uint8_t* b = dec.GetBlock(&bytes)) {
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < bytes; ++i) sink = uint8_t(sink ^ b[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if (size > 4096) size = 4096;  // longer streams reach no new state and slow the run down
  // One decoder for the whole run, reset per input: fresh memory per input makes the
  // sanitizer build crawl.
  static qv::fec::GroupDecoder dec(32, 248, 80);
  dec.Reset();
  if ((data[0] & 1) == 0) {
    size_t pos = 1;
    while (pos < size) {
      size_t len = data[pos++];
      if (len > size - pos) len = size - pos;
      dec.Put(data + pos, len);
      pos += len;
      DrainAll(dec);
    }
  } else {
    const int k = 1 + data[1] % 16;
    const int n = k + (data[1] >> 4) % (33 - k);
    qv::fec::GroupEncoder enc(k, n, 248);
    std::vector<uint8_t> packet;
    const size_t end = size < 600 ? size : 600;  // keeps each run short
    for (size_t pos = 2; pos < end; ++pos) {
      const uint8_t op = data[pos];
      uint8_t block[200];
      const size_t len = 1 + op % 200;
      for (size_t i = 0; i < len; ++i) block[i] = uint8_t(pos + i);
      enc.Put(block, len);
      size_t bytes;
      while (const uint8_t* p = enc.GetPacket(&bytes)) {
        packet.assign(p, p + bytes);
        switch ((op + packet[2]) % 5) {
          case 0: break;  // dropped
          case 1: packet[(op * 7u) % packet.size()] ^= uint8_t(op | 1); [[fallthrough]];
          default: dec.Put(packet.data(), packet.size());
        }
        if (op % 11 == 0) dec.Put(packet.data(), packet.size());
        DrainAll(dec);
      }
    }
  }
  dec.Flush();
  DrainAll(dec);
  return 0;
}
