// QvNetPackA: the audio forward-error-correction coder. Any K of a group's N packets rebuild
// its K blocks, in order; no packet is longer than 255 bytes (blocks of 1 to 248 bytes).
// A group's data packets are ready as soon as their block is put; its N - K parity packets
// follow one with each of the next puts (more when N - K exceeds K), so a sender that puts each
// put's packets into one datagram loses at most one packet of a group with a datagram.
#pragma once
#include <cstdint>

namespace qv::fec {
constexpr int kAudioMaxBlock = 248;  // longest block the audio coder takes
}

typedef unsigned char BYTE;
typedef unsigned short WORD;

class IFecEncoder {
 public:
  // Adds one block (1 to 248 bytes); nonzero on success.
  virtual BYTE Put(const BYTE* block, WORD bytes) = 0;
  // The next ready packet, or NULL when none is left; valid until the next call. After a put:
  // the parity due from the previous group first, then the put's own data packet.
  virtual BYTE* GetPacket(int* bytes) = 0;
  virtual ~IFecEncoder() = default;
};

class IFecDecoder {
 public:
  // Takes one packet; zero when it is malformed or contradicts its group.
  virtual BYTE Put(const BYTE* packet, BYTE bytes) = 0;
  // The next block in order with *count 1, or NULL with *count and *bytes 0 when none is
  // ready; valid until the next call. The third argument is unused (0).
  virtual BYTE* GetBlock(int* bytes, int* count, int reserved) = 0;
  virtual ~IFecDecoder() = default;
};

extern "C" {
// K data packets and `redundant` parity packets per group, K + redundant at most 32; NULL for
// other values.
IFecEncoder* FEC_CreateEncoder(WORD K, int redundant);
void FEC_DestroyEncoder(IFecEncoder** p);
// depth: the most packets held while a group waits for its missing ones (80 from the engine);
// past it the oldest group is given up. Values below 1 mean 80.
IFecDecoder* FEC_CreateDecoder(int depth);
void FEC_DestroyDecoder(IFecDecoder** p);
}
