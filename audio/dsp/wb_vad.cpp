/*
 * Decides for each 20-ms half of 16-kHz audio whether it holds speech. Process copies the 320
 * samples and prepends the last 30 of the previous call. It resamples them to 256 samples at 12.8
 * kHz and runs them through a second-order high-pass and a first-order pre-emphasis. Decide then
 * splits the frame into 12 band levels and compares their SNR against a threshold derived from
 * tracked noise and speech levels. It applies burst and hangover counting and updates those levels
 * for the next call. Every filter and tracker keeps its state in members, so calls must carry
 * consecutive halves of one signal.
 */
#include "audio/dsp/wb_vad.h"

#include <cmath>
#include <cstring>

namespace qv::dsp {
namespace {

// The 4:5 down-sampling filter (16 kHz to 12.8 kHz), 61 taps.
constexpr float kDecimFilter[61] = {
    0.99998f,   0.93487f,   0.75487f,   0.501632f,  0.231474f,  0.0f,       -0.152337f, -0.209502f,
    -0.181536f, -0.09863f,  0.0f,       0.078607f,  0.114831f,  0.104252f,  0.05876f,   0.0f,
    -0.049374f, -0.073516f, -0.067781f, -0.038681f, 0.0f,       0.033082f,  0.04955f,   0.045881f,
    0.026258f,  0.0f,       -0.022499f, -0.033672f, -0.031122f, -0.017761f, 0.0f,       0.015088f,
    0.022452f,  0.020614f,  0.011674f,  0.0f,       -0.009736f, -0.014331f, -0.012999f, -0.007264f,
    0.0f,       0.005872f,  0.008488f,  0.007546f,  0.004123f,  0.0f,       -0.003163f, -0.004431f,
    -0.003804f, -0.001997f, 0.0f,       0.001388f,  0.001829f,  0.001459f,  0.000702f,  0.0f,
    -0.000383f, -0.000424f, -0.000267f, -0.000091f, 0.0f};

// Magnitudes at or below 1e-10 become exactly 0, so recursive memories that decay toward zero
// settle there instead of lingering at tiny values.
constexpr float kTiny = 1e-10f;
inline float Flush(float v) { return std::fabs(v) > kTiny ? v : 0.0f; }

// Two-coefficient section on a pair of samples.
inline void Section2(float& a, float& b, float* s) {
  // Each of a and b runs through its own first-order section with memory s[0] or s[1]; the pair is
  // then replaced by half the sum and half the difference of the two outputs.
  constexpr float c0 = 0.670013f, c1 = 0.195007f;
  float t0 = a - c0 * s[0];
  float o0 = s[0] + c0 * t0;
  float t1 = b - c1 * s[1];
  float o1 = s[1] + c1 * t1;
  a = (o0 + o1) * 0.5f;
  b = (o0 - o1) * 0.5f;
  s[0] = Flush(t0);
  s[1] = Flush(t1);
}

// One-coefficient section on a pair of samples.
inline void Section1(float& a, float& b, float& s) {
  // Only b is filtered; a passes straight through into the half-sum and half-difference.
  constexpr float c = 0.407806f;
  float t = b - c * s;
  float o = s + c * t;
  b = (a - o) * 0.5f;
  a = (a + o) * 0.5f;
  s = Flush(t);
}

// A band reads samples offset + step*i of the filtered frame: i below count1 form the head, count1
// up to count2 the tail.
struct BandParam {
  int count1, count2, step, offset;
  float scale;
};
// In every row step*count2 is 256, so the picks span the frame and the largest index, 255, stays
// in bounds; count1 is a quarter of count2, and scale*count2 is 16 (2*8 or 0.25*64), giving each
// band the same weight.
constexpr BandParam kBandParams[WbVad::kBands] = {
    {2, 8, 32, 0, 2.0f},    {2, 8, 32, 16, 2.0f},   {2, 8, 32, 24, 2.0f},  {2, 8, 32, 8, 2.0f},
    {4, 16, 16, 12, 1.0f},  {4, 16, 16, 4, 1.0f},   {4, 16, 16, 6, 1.0f},  {4, 16, 16, 14, 1.0f},
    {8, 32, 8, 2, 0.5f},    {8, 32, 8, 3, 0.5f},    {8, 32, 8, 7, 0.5f},   {16, 64, 4, 1, 0.25f}};

// kStatCount is the reset value of the stationarity counter; a two-frame power below
// kToneThreshold clears the top bits of toneFlag_, and one below kLowPower forces a no-speech
// result.
constexpr int16_t kStatCount = 20;
constexpr double kToneThreshold = 686080.0;
constexpr double kLowPower = 30000.0;

}  // namespace

// Noise, average and previous level all start at 150, so the SNR division is defined from the
// first call.
WbVad::WbVad() {
  for (int i = 0; i < kBands; ++i) {
    noise_[i] = 150.0f;
    average_[i] = 150.0f;
    oldLevel_[i] = 150.0f;
  }
}

int WbVad::Process(const void* pcm, int samples) {
  // The refusal comes before any member is touched, so a wrong length leaves the detector exactly
  // as it was.
  if (samples != kInputSamples || !pcm) return -1;
  int16_t raw[kInputSamples];
  // Copying allows unaligned input.
  std::memcpy(raw, pcm, sizeof raw);
  float buf[30 + kInputSamples];
  // buf holds the previous call's last 30 input samples, then the 320 new ones; the left-hand taps
  // of the first outputs reach back into those 30.
  std::memcpy(buf, decimMem_, sizeof decimMem_);
  for (int i = 0; i < kInputSamples; ++i) buf[30 + i] = float(raw[i]);
  Decimate(buf, frame_);
  // buf + 320 is the last 30 of the 350 entries, kept for the next call.
  std::memcpy(decimMem_, buf + kInputSamples, sizeof decimMem_);
  HighPass(frame_);
  PreEmphasis(frame_);
  return Decide(frame_);
}

void WbVad::Decimate(const float* in, float* out) {
  for (int i = 0; i < kFrameSamples; ++i) {
    // Position 15 + 1.25 i, in quarters of a sample so that it stays exact.
    int quarters = 60 + 5 * i;
    // For i = 1, quarters is 65, so j = 16 is the whole-sample position and f = 1 picks the filter
    // phase.
    int j = quarters >> 2;
    int f = quarters & 3;
    float sum = 0.0f;
    // Fifteen taps on each side; for i = 0 the left taps reach down to in[1], and for i = 255 (j =
    // 333) the right taps end at in[348], inside the 350-entry buffer.
    for (int k = 0; k < 15; ++k) {
      sum += in[j - k] * kDecimFilter[f + 4 * k];
      sum += in[j + 1 + k] * kDecimFilter[4 - f + 4 * k];
    }
    out[i] = 0.8f * sum;
  }
}

// A direct-form biquad whose feedback signs are folded into a1 and a2; its two input and two
// output memories carry across frames and are flushed once per frame.
void WbVad::HighPass(float* x) {
  constexpr float b0 = 0.989501953125f, b1 = -1.97900390625f, b2 = 0.989501953125f;
  constexpr float a1 = 1.9788818359375f, a2 = -0.9791259765625f;
  for (int n = 0; n < kFrameSamples; ++n) {
    float in = x[n];
    float y = b0 * in + b1 * hpX1_ + b2 * hpX2_ + a1 * hpY1_ + a2 * hpY2_;
    hpX2_ = hpX1_;
    hpX1_ = in;
    hpY2_ = hpY1_;
    hpY1_ = y;
    x[n] = y;
  }
  hpX1_ = Flush(hpX1_);
  hpX2_ = Flush(hpX2_);
  hpY1_ = Flush(hpY1_);
  hpY2_ = Flush(hpY2_);
}

void WbVad::PreEmphasis(float* x) {
  constexpr float mu = 0.68f;
  // x[255] is saved before the loop overwrites it; running backward keeps x[n-1] unmodified when
  // it is used, and preMem_ stands in for the sample before x[0].
  float last = x[kFrameSamples - 1];
  for (int n = kFrameSamples - 1; n > 0; --n) x[n] -= mu * x[n - 1];
  x[0] -= mu * preMem_;
  preMem_ = last;
}

void WbVad::FilterBank(float* x, float* level) {
  // The input is halved, then split by a tree of sections at strides 2, 4, 8, 16 and 32, each with
  // its own memory, which leaves the sub-bands interleaved in place where kBandParams picks them.
  for (int i = 0; i < kFrameSamples; ++i) x[i] *= 0.5f;
  for (int b = 0; b < kFrameSamples; b += 2) Section2(x[b], x[b + 1], pairState_[0]);
  for (int b = 0; b < kFrameSamples; b += 4) {
    Section2(x[b], x[b + 2], pairState_[1]);
    Section2(x[b + 1], x[b + 3], pairState_[2]);
  }
  for (int b = 0; b < kFrameSamples; b += 8) {
    Section2(x[b], x[b + 4], pairState_[3]);
    Section2(x[b + 2], x[b + 6], pairState_[4]);
    Section1(x[b + 3], x[b + 7], singleState_[0]);
  }
  for (int b = 0; b < kFrameSamples; b += 16) {
    Section1(x[b], x[b + 8], singleState_[1]);
    Section1(x[b + 4], x[b + 12], singleState_[2]);
    Section1(x[b + 6], x[b + 14], singleState_[3]);
  }
  for (int b = 0; b < kFrameSamples; b += 32) {
    Section1(x[b], x[b + 16], singleState_[4]);
    Section1(x[b + 8], x[b + 24], singleState_[5]);
  }
  for (int band = 0; band < kBands; ++band) {
    const BandParam& bp = kBandParams[band];
    float head = 0.0f, tail = 0.0f;
    for (int i = 0; i < bp.count1; ++i) head += std::fabs(x[bp.step * i + bp.offset]);
    for (int i = bp.count1; i < bp.count2; ++i) tail += std::fabs(x[bp.step * i + bp.offset]);
    head *= 2.0f;
    tail *= 2.0f;
    // Since subLevel_ is already scaled, level is scale times the doubled head and tail plus the
    // previous frame's scaled tail, so each band spans this frame and the last three quarters of
    // the one before.
    level[band] = bp.scale * (tail + subLevel_[band] / bp.scale + head);
    subLevel_[band] = bp.scale * tail;
  }
}

int WbVad::Decide(float* x) {
  // 1. Power of this and the previous frame.
  double power = 0.0;
  for (int i = 0; i < kFrameSamples; ++i) power += double(x[i]) * double(x[i]);
  // The summed power covers this frame and the previous one.
  power *= 2.0;
  double powerSum = power + prevPower_;
  prevPower_ = power;
  if (powerSum < kToneThreshold) toneFlag_ = int16_t(toneFlag_ & 0x1FFF);

  // 2. Band levels.
  float level[kBands];
  FilterBank(x, level);

  // 3. Decision.
  float snrSum = 0.0f;
  for (int i = 0; i < kBands; ++i) {
    // noise_ never drops below 40, so the division is defined.
    float snr = level[i] / noise_[i];
    snrSum += snr * snr;
  }
  float noiseLevel = 0.0f;
  for (int i = 1; i < kBands; ++i) noiseLevel += noise_[i];
  // Bands 1 to 11 are summed and divided by 16; with the starting noise of 150 that gives 103.125.
  noiseLevel /= 16.0f;
  // Keeping speechLevel_ at or above noiseLevel keeps the logarithm's argument from going
  // negative; at equality s is infinite and t1 ends at its -96 clamp.
  if (noiseLevel > speechLevel_) speechLevel_ = noiseLevel;

  constexpr float kScale = 1.0f / 2147483648.0f;  // 2^-31
  // Both values are logarithmic, and larger means quieter. With the starting levels s is about
  // 20555 and n about 24895, so t1 is about -15.4, t2 about 452.8 and the threshold about 437,
  // which makes speech an SNR sum above about 41.
  float s = -1024.0f * std::log2((speechLevel_ - noiseLevel) * kScale);
  float n = -1024.0f * std::log2(noiseLevel * kScale);
  float t1 = -96.0f - 0.0408945680f * (s - 22527.0f);
  if (t1 < -96.0f) t1 = -96.0f;
  if (t1 > 96.0f) t1 = 96.0f;
  float t2 = 0.0460277647f * (n - 31744.0f) + 768.0f;
  float threshold = t1 + t2;
  if (threshold < 204.8f) threshold = 204.8f;

  // vadReg_ is a decision history: each call shifts it right and puts the new decision in bit 14,
  // so 0x7F80 covers the last eight decisions and 0x7800 the last four.
  vadReg_ = int16_t(uint16_t(vadReg_) >> 1);
  if (snrSum > 0.09375f * threshold) vadReg_ = int16_t(vadReg_ | 0x4000);
  const bool lowPower = powerSum < kLowPower;

  UpdateNoise(level);

  // With the threshold of 437 the hangover is trunc(4.03) = 4 and the burst length trunc(4.50) =
  // 4; higher thresholds shorten the hangover, down to 2, and lengthen the burst needed to set it.
  int hangLen = int(std::trunc(12.0f - 0.5f - 0.03396739f * (threshold - 217.6f)));
  if (hangLen < 2) hangLen = 2;
  int burstLen = int(std::trunc(8.0f - 0.5f + 0.009084302f * (threshold - 768.0f)));

  int flag;
  // Too little power overrides the SNR decision and clears both counters.
  if (lowPower) {
    burstCount_ = 0;
    hangCount_ = 0;
    flag = 0;
  } else if (vadReg_ & 0x4000) {
    // Held at the top of its range so that a long talk spurt keeps setting the hangover.
    if (burstCount_ < INT16_MAX) ++burstCount_;
    if (burstCount_ >= burstLen) hangCount_ = int16_t(hangLen);
    flag = 1;
  } else {
    burstCount_ = 0;
    // After a burst of at least burstLen speech frames, up to hangLen more frames are still
    // reported as speech.
    if (hangCount_ > 0) {
      --hangCount_;
      flag = 1;
    } else {
      flag = 0;
    }
  }

  // 5. Speech level estimate.
  float inLevel = 0.0f;
  for (int i = 1; i < kBands; ++i) inLevel += level[i];
  inLevel /= 16.0f;
  EstimateSpeech(inLevel);
  return flag;
}

void WbVad::UpdateNoise(const float* level) {
  // No speech in the last eight decisions resets the counter to 20; otherwise a large spectral
  // change also resets it, and it counts down only on speech frames.
  if ((vadReg_ & 0x7F80) == 0) {
    statCount_ = kStatCount;
  } else {
    float ratio = 0.0f;
    for (int i = 0; i < kBands; ++i) {
      float a = level[i] < 184.0f ? 184.0f : level[i];
      float b = average_[i] < 184.0f ? 184.0f : average_[i];
      // Levels are floored at 184 and each band adds at least 64, so the sum is at least 768 and
      // passes 1000 only when bands differ noticeably from their averages.
      ratio += a > b ? 64.0f * a / b : 64.0f * b / a;
    }
    if (ratio > 1000.0f)
      statCount_ = kStatCount;
    else if ((vadReg_ & 0x4000) && statCount_ > 0)
      --statCount_;
  }
  // The average follows fully while the counter is at its reset value, at half speed on a
  // no-speech frame and at a tenth on speech.
  float factor = statCount_ == kStatCount ? 1.0f : ((vadReg_ & 0x4000) == 0 ? 0.5f : 0.1f);
  for (int i = 0; i < kBands; ++i) average_[i] += factor * (level[i] - average_[i]);

  float down, up, add;
  // With no speech in the last four decisions the noise may rise fastest; once the counter has run
  // out it rises slowly; otherwise it can only fall.
  if ((vadReg_ & 0x7800) == 0) {
    down = 0.064f, up = 0.05f, add = 2.0f;
  } else if (statCount_ == 0) {
    down = 0.057f, up = 0.015f, add = 2.0f;
  } else {
    down = 0.05f, up = 0.0f, add = 0.0f;
  }
  for (int i = 0; i < kBands; ++i) {
    // The noise moves toward the previous frame's level, and the current level is stored below for
    // the next call; a falling step also subtracts 2, and the result is held between 40 and 20000.
    float d = oldLevel_[i] - noise_[i];
    if (d < 0.0f) {
      noise_[i] += down * d - 2.0f;
      if (noise_[i] < 40.0f) noise_[i] = 40.0f;
    } else {
      noise_[i] += up * d + add;
      if (noise_[i] > 20000.0f) noise_[i] = 20000.0f;
    }
    oldLevel_[i] = level[i];
  }
}

void WbVad::EstimateSpeech(float inLevel) {
  // More than 55 frames without a qualifying one discard the running maximum.
  if (spEstCount_ - spMaxCount_ > 55) {
    spEstCount_ = 0;
    spMaxCount_ = 0;
    speechMax_ = 0.0f;
  }
  ++spEstCount_;
  // A frame qualifies when it is flagged or louder than the speech level, and above 129.15.
  if (((vadReg_ & 0x4000) || inLevel > speechLevel_) && inLevel > 129.15f) {
    if (inLevel > speechMax_) speechMax_ = inLevel;
    ++spMaxCount_;
    if (spMaxCount_ >= 25) {
      float half = speechMax_ * 0.5f;
      // After 25 qualifying frames speechLevel_ moves 15% toward half the maximum if that half
      // exceeds 410: a maximum of 2000 takes a level of 2050 to 1892.5.
      if (half > 410.0f) speechLevel_ += 0.15f * (half - speechLevel_);
      speechMax_ = 0.0f;
      spMaxCount_ = 0;
      spEstCount_ = 0;
    }
  }
}

}  // namespace qv::dsp
