// IMediaAudioFeeder: the media sound feeder as the capture library sees it
// (QvAudio_CreateMediaFeeder). Interface only.
#pragma once
#include "foundation/wave_format.h"

typedef int BOOL;

// The interface handed to the capture library, in slot order.
class IMediaAudioFeeder {
 public:
  // Clears the input queue's stop event and starts the thread; CNamedThread::Start's result.
  virtual BOOL Start() = 0;
  // Ends the thread and drops the blocks not yet processed; ready frames stay for the engine.
  virtual void Stop() = 0;
  // The media's format (18 bytes). Zero channels, a zero rate or a rate whose 20-ms steps do
  // not fit the work areas is refused (logged): no frames are made until a usable format.
  virtual void SetFormat(const WAVEFORMATEX* format) = 0;
  // Queues a copy of one block. With the queue full the oldest quarter is dropped first;
  // 0 when no buffer could be had (also between Stop and the next Start).
  virtual BOOL PushData(const short* pcm, int bytes) = 0;
  virtual ~IMediaAudioFeeder() = default;
};
