// The exports of QvAudio (see qvaudio.h).
#include "audio/device/audio_dev.h"
#include "audio/engine/audio_instance.h"
#include "audio/engine/qvaudio.h"
#include "audio/receive/audio_mixer.h"
#include "audio/receive/media_audio_feeder.h"
#include "audio/receive/media_feeder_registry.h"
#include "outside/audiocodec/audio_codec.h"

// Exposes the audio engine through a C interface: create/destroy pairs for instances, mixers and
// media feeders, plus pass-throughs for device enumeration and codec queries. Instance and mixer
// creation goes through MakeOrNull, so a caller sees NULL rather than an exception. Device-name
// lookups go through DevName, which fits index and length to the sound-device library's narrower
// types. Each Destroy call takes a pointer returned by its matching Create.
#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The sound-device library takes 8-bit indexes and 16-bit lengths.
int DevName(int (*get)(BYTE, char*, WORD), UINT index, char* buf, UINT bufLen) {
  // Indexes above 255 would wrap in the BYTE cast and name the wrong device, so 256 returns 0
  // instead of reading device 0.
  if (!buf || index > 0xFF) return 0;
  // A larger buffer is capped rather than truncated: 100000 becomes 65535, where a plain WORD cast
  // would give 34464.
  return get(BYTE(index), buf, WORD(bufLen > 0xFFFF ? 0xFFFF : bufLen));
}

// No exception leaves the library: a failed allocation inside a constructor gives NULL.
template <typename T>
T* MakeOrNull() {
  try {
    return new T();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

QV_EXPORT IAudioInstance* QvAudio_CreateInstance() { return MakeOrNull<CAudioInstance>(); }

QV_EXPORT void QvAudio_DestroyInstance(IAudioInstance* instance) { delete instance; }

QV_EXPORT int QvAudio_GetCapDevCount() { return GetCapDevCount(); }

QV_EXPORT int QvAudio_GetCapDevName(UINT index, char* buf, UINT bufLen) {
  return DevName(&GetCapDevName, index, buf, bufLen);
}

QV_EXPORT int QvAudio_GetPlayDevCount() { return GetPlayDevCount(); }

QV_EXPORT int QvAudio_GetPlayDevName(UINT index, char* buf, UINT bufLen) {
  return DevName(&GetPlayDevName, index, buf, bufLen);
}

QV_EXPORT IAudioMixer* QvAudio_CreateMixer() { return MakeOrNull<CAudioMixer>(); }

QV_EXPORT void QvAudio_DestroyMixer(IAudioMixer* mixer) { delete mixer; }

QV_EXPORT int QvAudio_GetCodecCount() { return AUDIO_Codec_GetCount(); }

QV_EXPORT int QvAudio_GetCodecInfo(BYTE index, int a, int b, int c) { return AUDIO_Codec_GetInfo(index, a, b, c); }

QV_EXPORT IMediaAudioFeeder* QvAudio_CreateMediaFeeder() { return CreateMediaFeeder(); }

QV_EXPORT void QvAudio_DestroyMediaFeeder(IMediaAudioFeeder* feeder) { DestroyMediaFeeder(feeder); }
