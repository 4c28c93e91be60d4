// The library's media sound feeders and its module lock: exports 11 and 12 create and destroy
// feeders, and the engine takes frames from the current one, all under the module lock.
#pragma once
#include <cstdint>

#include "audio/receive/media_audio_feeder.h"

enum MediaFrameResult {
  kMediaNoFeeder = 0,  // no current feeder: the microphone is used as it is
  kMediaNoFrame = 1,   // a feeder exists but has no frame ready
  kMediaFrame = 2,     // dst holds the next media frame
};

// A new feeder that becomes the current one; NULL when memory runs out.
IMediaAudioFeeder* CreateMediaFeeder();
// Destroys a feeder made by CreateMediaFeeder (its thread is stopped first). The library is
// left without a current feeder when it was the current one; a newer current feeder stays.
// NULL and pointers that are not live feeders are ignored.
void DestroyMediaFeeder(IMediaAudioFeeder* feeder);
// Under the module lock: takes one ready frame of the current feeder into dst (bytes long).
MediaFrameResult TakeCurrentMediaFrame(uint8_t* dst, int bytes);
