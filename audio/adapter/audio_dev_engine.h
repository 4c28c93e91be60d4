// What the device adapter calls in the audio engine: the engine implements it and gives itself
// to the adapter (CAudioDevAdapter::SetEngine).
#pragma once

struct AUDIO_FRAME_INFO;  // the 32-byte audio frame descriptor, defined by the audio engine

// Receives each encoded packet on the capture thread (the engine's packet callback).
using AudioPacketCallback = int (*)(void* user, AUDIO_FRAME_INFO* packet);

class IAudioDevEngine {
 public:
  // One captured 20-ms frame (640 bytes at 16 kHz) on the capture thread; the engine may
  // change it in place during the call.
  virtual void HandleCapAudioData(short* pcm, int bytes) = 0;
  // Fills buf with the next `bytes` bytes of playback on the playback thread.
  virtual void FillPlayback(short* buf, int bytes) = 0;

 protected:
  ~IAudioDevEngine() = default;
};
