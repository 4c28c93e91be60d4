/*
 * Feed closes a window lazily: the level changes only when a block arrives 100 ms or more after
 * the window began, so a stream that stops being fed keeps its last level.
 */
#include "audio/receive/audio_level_meter.h"

#include <cstdlib>

#include "platform/os/clock.h"

int CAudioLevelMeter::Start() {
  windowStart_ = qv::os::GetTickCount();
  summing_ = true;
  return 1;
}

void CAudioLevelMeter::Feed(const short* pcm, unsigned bytes) {
  const uint32_t now = qv::os::GetTickCount();
  if (now - windowStart_ >= kWindowMs) {
    const uint64_t mean = count_ > 0 ? sum_ / uint64_t(count_) : 0;
    // For example, a mean magnitude of 12287 gives 1228700 / 24575 = 49.
    const uint64_t level = mean * 100 / kFullScale;
    level_ = level > 100 ? 100 : int(level);
    sum_ = 0;
    count_ = 0;
    windowStart_ = now;
  }
  const unsigned samples = bytes / 2;
  count_ += samples;
  if (summing_ && pcm) {
    uint64_t s = 0;
    for (unsigned i = 0; i < samples; ++i) s += uint64_t(std::abs(int(pcm[i])));
    sum_ += s;
  }
}
