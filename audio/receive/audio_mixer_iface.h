// IAudioMixer: the stream mixer as the host sees it (QvAudio_CreateMixer). Interface only.
#pragma once
#include <cstdint>

#include "audio/sendstage/audio_frame_info.h"

typedef unsigned char BYTE;

// The stream mixer interface, in slot order (the host gets one through QvAudio_CreateMixer).
class IAudioMixer {
 public:
  // 1 when a stream was added; 0 before SetFormat, for an id present, or without memory.
  virtual int AddStream(int id) = 0;
  // 1 when the stream was removed (with its buffer), 0 when none has this id.
  virtual int RemoveStream(int id) = 0;
  virtual int HasStream(int id) = 0;
  // Zero-fills dst and adds every stream that has `bytes` ready; returns bytes, or 0 (dst
  // untouched) when the scratch buffer cannot be allocated.
  virtual int Mix(short* dst, unsigned bytes) = 0;
  // Hands the packet to the stream nStreamID; 1 when the stream exists (whatever its buffer
  // did with the packet), else 0. The decode runs outside the mixer's lock (under the stream
  // buffer's own), so Mix never waits behind it.
  virtual int InputPacket(const AUDIO_FRAME_INFO* packet) = 0;
  virtual int SetValue(int value) = 0;
  virtual int GetStreamValue(int id) = 0;
  virtual int SetStreamValue(int id, int value) = 0;
  virtual int GetStreamState(int id) = 0;
  // Leaves the 32-byte block unchanged; 1 when the stream exists.
  virtual int GetFeedback(int id, BYTE* block) = 0;
  // Output level 0 to 100; the first call switches the meter on and returns 0.
  virtual int GetLevel() = 0;
  // PCM mono 16-bit at 8000, 16000 or 22050 Hz (other rates keep the format); also prepares
  // the local source and adds the mixer's own stream 65535. Returns 1.
  virtual int SetFormat(int rate) = 0;
  virtual ~IAudioMixer() = default;
};
