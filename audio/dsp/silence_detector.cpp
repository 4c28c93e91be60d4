/*
 * Turns a wideband VAD into a per-buffer silence decision. Each buffer is split into two halves
 * that the VAD judges separately, and consecutive all-silent buffers are counted. The first
 * kSilentRun of them still return 0, so 1 comes from the next in a row. Speech, or a NULL buffer,
 * resets the count.
 */
#include "audio/dsp/silence_detector.h"

#include <new>

CSilenceDetector* CSilenceDetector::Create() {
  std::unique_ptr<qv::dsp::WbVad> vad(new (std::nothrow) qv::dsp::WbVad());
  if (!vad) return nullptr;
  return new (std::nothrow) CSilenceDetector(std::move(vad));
}

int CSilenceDetector::Enable(BOOL on) {
  enabled_ = on;
  return 1;
}

int CSilenceDetector::Process(const short* pcm, int bytes) {
  lastResult_ = 0;
  if (!enabled_) return 0;
  if (!pcm) {  // no samples: treated as speech
    silentCount_ = 0;
    return 0;
  }
  // Example, 1280 bytes: length 1280 gives 320 samples in each half, the second starting 640 bytes
  // in.
  const int length = bytes & 0xFFFF;
  const int halfSamples = length / 4;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(pcm);
  // A half that is not exactly 320 samples is judged as speech by the VAD (-1).
  const bool firstSilent = vad_->Process(base, halfSamples) == 0;
  const bool secondSilent = vad_->Process(base + length / 2, halfSamples) == 0;
  if (firstSilent && secondSilent) {
    if (silentCount_ < kSilentRun) {
      ++silentCount_;
      return 0;
    }
    lastResult_ = 1;
    return 1;
  }
  silentCount_ = 0;
  return 0;
}
