// Exports of QvAudio (ordinal: name):
//   1 QvAudio_CreateInstance, 2 QvAudio_DestroyInstance, 3 QvAudio_GetCapDevCount,
//   4 QvAudio_GetCapDevName, 5 QvAudio_GetPlayDevCount, 6 QvAudio_GetPlayDevName,
//   7 QvAudio_CreateMixer, 8 QvAudio_DestroyMixer, 9 QvAudio_GetCodecCount,
//   10 QvAudio_GetCodecInfo, 11 QvAudio_CreateMediaFeeder, 12 QvAudio_DestroyMediaFeeder.
#pragma once
#include "audio/engine/audio_instance.h"
#include "audio/receive/audio_mixer.h"
#include "audio/receive/media_audio_feeder.h"

typedef unsigned int UINT;

extern "C" {
// A new engine, or NULL when memory runs out; each call makes another one.
IAudioInstance* QvAudio_CreateInstance();
// NULL is ignored.
void QvAudio_DestroyInstance(IAudioInstance* instance);
int QvAudio_GetCapDevCount();
// Copies the device name with its terminating zero and returns its length; 0 (buf untouched)
// when the index is not below the count, the query fails or the length is not below bufLen.
int QvAudio_GetCapDevName(UINT index, char* buf, UINT bufLen);
int QvAudio_GetPlayDevCount();
int QvAudio_GetPlayDevName(UINT index, char* buf, UINT bufLen);
// A stand-alone stream mixer (SetFormat before AddStream), or NULL.
IAudioMixer* QvAudio_CreateMixer();
void QvAudio_DestroyMixer(IAudioMixer* mixer);
// The codec library's answers, unchanged.
int QvAudio_GetCodecCount();
int QvAudio_GetCodecInfo(BYTE index, int a, int b, int c);
// A new media sound feeder that becomes the library's current one, or NULL.
IMediaAudioFeeder* QvAudio_CreateMediaFeeder();
// Stops and destroys the feeder; when it was the current one the library then has none.
void QvAudio_DestroyMediaFeeder(IMediaAudioFeeder* feeder);
}
