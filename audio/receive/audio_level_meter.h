// CAudioLevelMeter: how loud a stream of 16-bit mono PCM is, 0 to 100, renewed every 100 ms of
// the process clock: the mean magnitude of the last window x 100 / 24575, capped at 100.
#pragma once
#include <atomic>
#include <cstdint>

class CAudioLevelMeter {
 public:
  static constexpr uint32_t kWindowMs = 100;
  static constexpr int kFullScale = 24575;  // mean magnitude shown as level 100

  CAudioLevelMeter() = default;
  virtual ~CAudioLevelMeter() = default;

  // Starts a window now and switches summing on; returns 1. Before Start, fed samples are
  // counted but not summed.
  int Start();
  // Closes the window first when 100 ms have passed since it started, then adds the block.
  void Feed(const short* pcm, unsigned bytes);
  int GetLevel() const { return level_; }

 private:
  uint64_t sum_ = 0;  // 64-bit, so a window fed faster than real time cannot overflow
  int64_t count_ = 0;
  std::atomic<int> level_{0};  // read by the client thread while the capture thread feeds
  uint32_t windowStart_ = 0;
  bool summing_ = false;
};
