// Codec type 1: raw 16-bit PCM, one 640-byte coded frame per 640-byte PCM frame.
#pragma once
#include "outside/audiocodec/codec_table.h"

namespace qv::acodec {

class CPcmCodec final : public IAudioCodec {
 public:
  explicit CPcmCodec(bool encoder) : encoder_(encoder) {}
  int Encode(const short* pcm, WORD pcmBytes, BYTE* out, int outCapacity) override;
  int Decode(const BYTE* in, int inBytes, short* pcm, int pcmCapacity) override;
  int GetCodedFrameSize() override { return kPcmFrameBytes; }
  int GetBitRate() override { return kSampleRate * 16; }
  int GetPcmFrameSize() override { return kPcmFrameBytes; }

 private:
  const bool encoder_;
};

}  // namespace qv::acodec
