// Wide-band voice activity detector for 16 kHz speech: decimation to 12.8 kHz, a 50 Hz
// high-pass, pre-emphasis, then a 12-band filter-bank VAD with noise and speech level tracking.
#pragma once
#include <cstdint>

namespace qv::dsp {

class WbVad {
 public:
  static constexpr int kInputSamples = 320;  // one 20-ms half at 16 kHz
  static constexpr int kFrameSamples = 256;  // the same 20 ms at 12.8 kHz
  static constexpr int kBands = 12;

  WbVad();
  // Runs one half of `samples` 16-kHz samples. Returns 1 for speech, 0 for none, and -1
  // (state untouched) when samples is not 320. `pcm` may be unaligned.
  int Process(const void* pcm, int samples);

 private:
  void Decimate(const float* in, float* out);
  void HighPass(float* x);
  void PreEmphasis(float* x);
  int Decide(float* x);
  void FilterBank(float* x, float* level);
  void UpdateNoise(const float* level);
  void EstimateSpeech(float inLevel);

  // Input chain memories.
  float decimMem_[30] = {};
  float hpX1_ = 0, hpX2_ = 0, hpY1_ = 0, hpY2_ = 0;
  float preMem_ = 0;
  float frame_[kFrameSamples] = {};

  // VAD state.
  double prevPower_ = 0;
  float noise_[kBands];
  float average_[kBands];
  float oldLevel_[kBands];
  float subLevel_[kBands] = {};
  float pairState_[5][2] = {};
  float singleState_[6] = {};
  float speechMax_ = 0;
  float speechLevel_ = 2050.0f;
  int16_t burstCount_ = 0;
  int16_t hangCount_ = 0;
  int16_t statCount_ = 0;
  int16_t vadReg_ = 0;
  int16_t toneFlag_ = 0;
  int16_t spEstCount_ = 0;
  int16_t spMaxCount_ = 0;
};

}  // namespace qv::dsp
