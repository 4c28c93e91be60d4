// The sound device manager's interfaces (library QvAudDev): the client registers one capture
// sink and one playback source and opens the devices; the manager exchanges 10-ms blocks of
// 16-bit mono PCM with them on the device threads.
#pragma once
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using BOOL = int;

// Implemented by the client; called on the capture thread with one processed 10-ms block:
// 320 bytes at 16 kHz, 160 bytes at 8 kHz. The block is lent for the call.
class IAudioCaptureSink {
 public:
  virtual void OnCaptureData(const short* pcm, int bytes) = 0;

 protected:
  ~IAudioCaptureSink() = default;
};

// Implemented by the client; called on the playback thread. The source writes the next 10-ms
// block into buf (at least 960 bytes) and stores the bytes written in *bytes (which holds the
// kit's buffer length on entry). One block at the manager's rate is consumed whatever is stored.
class IAudioPlaybackSource {
 public:
  virtual void GetPlaybackData(short* buf, WORD* bytes) = 0;

 protected:
  ~IAudioPlaybackSource() = default;
};

// The process-wide sound device manager (GetAudioDevManager). Operations in slot order.
class IAudioDevManager {
 public:
  // Stores the sink (NULL unregisters). Returns only when no call into the previous sink is
  // running, so the client may free it right after.
  virtual void SetCaptureSink(IAudioCaptureSink* sink) = 0;
  // As SetCaptureSink, for the playback source.
  virtual void SetPlaybackSource(IAudioPlaybackSource* source) = 0;
  // Opens (restarts) the devices with `device` as output; 1 on success, 0 on failure.
  virtual BOOL OpenPlayback(int device) = 0;
  // Stops forwarding playback; stops the devices unless capture is open. 1 while capture stays
  // open, else 1 if the devices were running, 0 if not.
  virtual int ClosePlayback() = 0;
  // As OpenPlayback, with `device` as input.
  virtual BOOL OpenCapture(int device) = 0;
  // The mirror of ClosePlayback.
  virtual int CloseCapture() = 0;
  // Raw mixer value for every channel of the output line; 0 when the mixer cannot take it.
  virtual BOOL SetPlayVolume(int volume) = 0;
  // First channel's raw output volume, or 30 when it cannot be read.
  virtual int GetPlayVolume() = 0;
  // Exactly 1 plays silence; result 1.
  virtual int SetPlayMute(int mute) = 0;
  // Microphone mixer volume; a failure is logged.
  virtual void SetCapVolume(int volume) = 0;
  // First channel's raw microphone volume, or 3000 when it cannot be read.
  virtual int GetCapVolume() = 0;
  // Exactly 1 turns each capture block into silence (the sink still receives it); result 1.
  virtual int SetCapMute(int mute) = 0;
  // Kinds 1 to 4: stores the switch in *value, result 1; other kinds: 0, *value untouched.
  virtual BOOL GetSwitch(int kind, int* value) = 0;
  // Kinds 1 to 4: stores the low byte and passes all four switches to the kit.
  virtual int SetSwitch(int kind, int value) = 0;
  virtual int GetSampleRate() = 0;
  // 8000 or 16000: stored, result 1 (the devices take it at the next open); else 0.
  virtual BOOL SetSampleRate(int rate) = 0;
  // Clients never destroy the manager; it lives as long as the library.
  virtual ~IAudioDevManager() = default;
};

// Exports of QvAudDev (ordinal: name).
//   1 GetAudioDevManager, 2 GetCapDevCount, 3 GetCapDevName, 4 GetPlayDevCount,
//   5 GetPlayDevName, 6 CreateSilenceDetector, 7 DestroySilenceDetector, 8 CreateResampler,
//   9 DestroyResampler.
extern "C" {
IAudioDevManager* GetAudioDevManager();
int GetCapDevCount();
// Copies the device name with its terminating zero and returns its length; 0 (buf untouched)
// when the index is not below the count, the query fails or the name does not fit below bufLen.
int GetCapDevName(BYTE index, char* buf, WORD bufLen);
int GetPlayDevCount();
int GetPlayDevName(BYTE index, char* buf, WORD bufLen);
}
