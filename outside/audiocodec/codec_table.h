// The codec types this library offers, with their fixed frame sizes.
#pragma once
#include "outside/audiocodec/audio_codec.h"

namespace qv::acodec {

constexpr int kSampleRate = 16000;
constexpr int kFrameSamples = 320;  // 20 ms
constexpr int kPcmFrameBytes = kFrameSamples * 2;

struct CodecInfo {
  BYTE type;
  int bitRate;    // bits per second
  int codedSize;  // bytes per 20-ms frame
};

constexpr CodecInfo kCodecs[] = {
    {AUDIO_CODEC_PCM, kSampleRate * 16, kPcmFrameBytes},
    {AUDIO_CODEC_OPUS_VOICE, 20000, 50},
    {AUDIO_CODEC_OPUS_RECORD, 32000, 80},
};
constexpr int kCodecCount = int(sizeof kCodecs / sizeof kCodecs[0]);

const CodecInfo* FindCodec(BYTE type);

}  // namespace qv::acodec
