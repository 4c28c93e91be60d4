// Opus at 16 kHz mono in hard constant bit rate: every 20-ms frame codes to exactly the same
// number of bytes (padded where the coder made it shorter).
#pragma once
#include <opus.h>

#include "outside/audiocodec/codec_table.h"

namespace qv::acodec {

class COpusCodec final : public IAudioCodec {
 public:
  // NULL when libopus cannot make the coder.
  static COpusCodec* Create(const CodecInfo& info, bool encoder);
  ~COpusCodec() override;

  int Encode(const short* pcm, WORD pcmBytes, BYTE* out, int outCapacity) override;
  int Decode(const BYTE* in, int inBytes, short* pcm, int pcmCapacity) override;
  int GetCodedFrameSize() override { return info_.codedSize; }
  int GetBitRate() override { return info_.bitRate; }
  int GetPcmFrameSize() override { return kPcmFrameBytes; }

 private:
  explicit COpusCodec(const CodecInfo& info) : info_(info) {}

  const CodecInfo info_;
  OpusEncoder* encoder_ = nullptr;
  OpusDecoder* decoder_ = nullptr;
};

}  // namespace qv::acodec
