// Exports of QvAudio (ordinal: name):
//   1 QvAudio_CreateInstance, 2 QvAudio_DestroyInstance, 3 QvAudio_GetCapDevCount,
//   4 QvAudio_GetCapDevName, 5 QvAudio_GetPlayDevCount, 6 QvAudio_GetPlayDevName,
//   7 QvAudio_CreateMixer, 8 QvAudio_DestroyMixer, 9 QvAudio_GetCodecCount,
//   10 QvAudio_GetCodecInfo, 11 QvAudio_CreateMediaFeeder, 12 QvAudio_DestroyMediaFeeder.
//
// This header holds the records, interfaces and exported functions only; it includes no
// implementation header of the library.
#pragma once
#include <cstdint>

#include "audio/adapter/audio_dev_engine.h"
#include "audio/receive/audio_mixer_iface.h"
#include "audio/receive/media_feeder_iface.h"
#include "audio/sendstage/audio_frame_info.h"

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef int BOOL;

// The record mix (encoded when a record codec is set) and the same mix as raw PCM, on the
// playback thread. The data is lent for the call.
using AudioRecordCallback = void (*)(void* user, const BYTE* data, int len);
using AudioPcmCallback = void (*)(void* user, const short* pcm, int bytes);

enum AudioParam {
  AUDIO_PARAM_VOICE_SWITCH1 = 1,  // echo cancellation
  AUDIO_PARAM_VOICE_SWITCH2 = 2,  // noise suppression
  AUDIO_PARAM_VOICE_SWITCH3 = 3,  // microphone steering (2 when on)
  AUDIO_PARAM_VOICE_SWITCH4 = 4,  // automatic gain
  AUDIO_PARAM_PLAY_VOLUME = 5,
  AUDIO_PARAM_CAP_VOLUME = 6,
  AUDIO_PARAM_PLAY_MUTE = 7,
  AUDIO_PARAM_CAP_PAUSE = 8,
  AUDIO_PARAM_LOOPBACK = 9,
  AUDIO_PARAM_SEND = 10,
  AUDIO_PARAM_MIX_MEDIA = 11,
  AUDIO_PARAM_CAP_LEVEL = 101,
  AUDIO_PARAM_PLAY_LEVEL = 102,
  AUDIO_PARAM_SILENCE_DETECT = 103,
  AUDIO_PARAM_FEC_TYPE = 104,
  AUDIO_PARAM_FEC_COUNT = 105,
  AUDIO_PARAM_PROC_FLAG = 106,
  AUDIO_PARAM_CODEC_TYPE = 107,
};

// The engine interface, in slot order.
class IAudioInstance {
 public:
  // Stores cb and user (also when opening fails), then opens the capture device; nonzero on
  // success. cb gets every packet on the capture thread, with 64 writable bytes before pData.
  virtual int OpenCapture(int device, void* user, AudioPacketCallback cb) = 0;
  virtual int CloseCapture() = 0;
  virtual BOOL OpenPlayback(int device) = 0;
  virtual int ClosePlayback() = 0;
  // See AudioParam; ids the engine does not handle go to the device adapter.
  virtual int GetParam(int id, int* value) = 0;
  virtual int SetParam(int id, const int* value) = 0;
  // Receive streams: 1 when added / removed / present.
  virtual int AddStream(int id) = 0;
  virtual int RemoveStream(int id) = 0;
  virtual int HasStream(int id) = 0;
  // A received packet for stream nStreamID; 1 when the stream exists.
  virtual int InputPacket(AUDIO_FRAME_INFO* packet) = 0;
  virtual int GetStreamValue(int id) = 0;
  virtual int SetStreamValue(int id, int value) = 0;
  virtual int GetStreamState(int id) = 0;
  // The 32-byte feedback blocks carry nothing: the block is left unchanged.
  virtual int GetFeedback(int id, BYTE* block) = 0;
  virtual int InputFeedback(const BYTE* block) = 0;
  // codecType 1 (or no user or cb): the record callback gets raw PCM; another type encodes
  // the record mix with that codec (raw PCM when it cannot be made).
  virtual void SetRecordCallback(void* user, BYTE codecType, AudioRecordCallback cb) = 0;
  // NULL cb switches the PCM tap off.
  virtual void SetPcmCallback(void* user, AudioPcmCallback cb) = 0;
  virtual ~IAudioInstance() = default;
};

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
