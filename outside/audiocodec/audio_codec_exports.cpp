// Exports of libQvACodec: AUDIO_Codec_Create (2), AUDIO_Codec_Release (3),
// AUDIO_Codec_GetCount (4), AUDIO_Codec_GetInfo (5).
#include <new>

#include "outside/audiocodec/codec_table.h"
#include "outside/audiocodec/opus_codec.h"
#include "outside/audiocodec/pcm_codec.h"

// Keeps the C entry points exported from the shared library even when it is built with hidden
// default visibility.
#define QV_EXPORT __attribute__((visibility("default")))

namespace qv::acodec {

// A linear search of the table; types it lacks, such as 0, 3 or 31, give null.
const CodecInfo* FindCodec(BYTE type) {
  for (const CodecInfo& c : kCodecs)
    if (c.type == type) return &c;
  return nullptr;
}

}  // namespace qv::acodec

using namespace qv::acodec;

extern "C" {

QV_EXPORT IAudioCodec* AUDIO_Codec_Create(BYTE type, int mode) {
  // Only the exact values are accepted, so 17, with both bits set, is refused.
  if (mode != AUDIO_CODEC_ENCODER && mode != AUDIO_CODEC_DECODER) return nullptr;
  const CodecInfo* info = FindCodec(type);
  if (!info) return nullptr;
  const bool encoder = mode == AUDIO_CODEC_ENCODER;
  if (type == AUDIO_CODEC_PCM) return new (std::nothrow) CPcmCodec(encoder);
  // Every other type in the table is Opus, set up from its row.
  return COpusCodec::Create(*info, encoder);
}

QV_EXPORT void AUDIO_Codec_Release(IAudioCodec** p) {
  if (!p || !*p) return;
  delete *p;
  *p = nullptr;
}

QV_EXPORT int AUDIO_Codec_GetCount() { return kCodecCount; }

QV_EXPORT int AUDIO_Codec_GetInfo(BYTE index, int field, int, int) {
  // The index is unsigned, so only the upper bound needs checking.
  if (index >= kCodecCount) return -1;
  const CodecInfo& c = kCodecs[index];
  switch (field) {
    case AUDIO_CODEC_INFO_TYPE: return c.type;
    case AUDIO_CODEC_INFO_BITRATE: return c.bitRate;
    case AUDIO_CODEC_INFO_CODED_SIZE: return c.codedSize;
    // The PCM frame size and the sample rate are the same for every codec.
    case AUDIO_CODEC_INFO_PCM_SIZE: return kPcmFrameBytes;
    case AUDIO_CODEC_INFO_SAMPLE_RATE: return kSampleRate;
    default: return -1;
  }
}

}  // extern "C"
