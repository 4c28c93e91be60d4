/*
 * Copies whole 640-byte frames unchanged in both directions; the constructor's flag decides which
 * direction the object does.
 */
#include "outside/audiocodec/pcm_codec.h"

#include <cstring>

namespace qv::acodec {

int CPcmCodec::Encode(const short* pcm, WORD pcmBytes, BYTE* out, int outCapacity) {
  if (!encoder_ || !pcm || !out || pcmBytes == 0 || pcmBytes % kPcmFrameBytes != 0) return 0;
  if (outCapacity < int(pcmBytes)) return 0;
  std::memcpy(out, pcm, pcmBytes);
  return pcmBytes;
}

int CPcmCodec::Decode(const BYTE* in, int inBytes, short* pcm, int pcmCapacity) {
  if (encoder_ || !in || !pcm || inBytes <= 0 || pcmCapacity <= 0) return 0;
  int frames = inBytes / kPcmFrameBytes;
  // Only whole frames are copied, clipped to the room: 1000 bytes of room takes one frame.
  if (frames > pcmCapacity / kPcmFrameBytes) frames = pcmCapacity / kPcmFrameBytes;
  std::memcpy(pcm, in, size_t(frames) * kPcmFrameBytes);
  return frames * kPcmFrameBytes;
}

}  // namespace qv::acodec
