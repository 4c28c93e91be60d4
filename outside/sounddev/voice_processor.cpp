/*
 * Captured 48 kHz device periods are cut down to 16 kHz blocks, measured, echo-cancelled against
 * the queued played signal, run through the speexdsp preprocessor and then brought to the client's
 * rate. Played blocks go the other way: they are raised to 16 kHz, optionally denoised, appended
 * to the reference queue and raised to 48 kHz. The switches sit packed in one atomic word, so
 * either direction reads them without a lock. The capture side reconfigures its preprocessor only
 * when that word differs from the one it last applied. The reference queue is the shared state
 * guarded by refMutex_.
 */
#include "outside/sounddev/voice_processor.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

#include "outside/sounddev/sound_device.h"

namespace qv::sounddev {

namespace {
constexpr int kResidualEchoSuppressDb = -25;
constexpr int kResidualEchoSuppressActiveDb = -5;
}  // namespace

namespace {

// One byte per switch, noise suppression lowest and level highest; the defaults {1,1,1,2} pack to
// 0x02010101.
uint32_t Pack(const VoiceSwitches& s) {
  return uint32_t(s.noiseSuppression) | uint32_t(s.automaticGain) << 8 | uint32_t(s.echoCancellation) << 16 |
         uint32_t(s.level) << 24;
}

VoiceSwitches Unpack(uint32_t v) {
  return VoiceSwitches{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

SpeexResamplerState* NewResampler(int in, int out) {
  int err = 0;
  return speex_resampler_init(1, spx_uint32_t(in), spx_uint32_t(out), SPEEX_RESAMPLER_QUALITY_VOIP, &err);
}

// Queued reference beyond this is stale (the capture side stalled); the oldest is dropped.
constexpr size_t kMaxReference = VoiceProcessor::kProcessRate / 2;

}  // namespace

// Any rate other than 8000 becomes 16000; for example 44100 gives 160-sample blocks.
VoiceProcessor::VoiceProcessor(int rate) : rate_(rate == 8000 ? 8000 : 16000), switches_(Pack(VoiceSwitches{})) {
  capDown_ = NewResampler(kDeviceRate, kProcessRate);
  playUp_ = NewResampler(kProcessRate, kDeviceRate);
  // Only an 8 kHz client needs the extra stage; at 16 kHz both pointers stay null and blocks are
  // copied as they are.
  if (rate_ != kProcessRate) {
    capRate_ = NewResampler(kProcessRate, rate_);
    playRate_ = NewResampler(rate_, kProcessRate);
  }
  // The filter length in samples is 16000 * 200 / 1000 = 3200, with frames of 160.
  echo_ = speex_echo_state_init(kProcessBlock, kProcessRate * kEchoTailMs / 1000);
  int sampleRate = kProcessRate;
  speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &sampleRate);
  capPre_ = speex_preprocess_state_init(kProcessBlock, kProcessRate);
  // The capture preprocessor is configured at its first processed block instead, because
  // appliedCapture_ starts at a value the default switches do not pack to.
  playPre_ = speex_preprocess_state_init(kProcessBlock, kProcessRate);
  int on = 1, off = 0;
  speex_preprocess_ctl(playPre_, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(playPre_, SPEEX_PREPROCESS_SET_AGC, &off);
}

VoiceProcessor::~VoiceProcessor() {
  // capRate_ and playRate_ are null for 16 kHz clients, hence the check.
  for (SpeexResamplerState* rs : {capDown_, capRate_, playRate_, playUp_})
    if (rs) speex_resampler_destroy(rs);
  speex_preprocess_state_destroy(capPre_);
  speex_preprocess_state_destroy(playPre_);
  speex_echo_state_destroy(echo_);
}

void VoiceProcessor::SetSwitches(VoiceSwitches s) { switches_.store(Pack(s)); }

void VoiceProcessor::Resample(SpeexResamplerState* rs, const int16_t* in, int inLen, int16_t* out, int outLen) {
  spx_uint32_t inCount = spx_uint32_t(inLen), outCount = spx_uint32_t(outLen);
  speex_resampler_process_int(rs, 0, in, &inCount, out, &outCount);
  // Integer ratios give exact counts; anything short is padded so a block is always whole.
  if (int(outCount) < outLen) std::memset(out + outCount, 0, sizeof(int16_t) * size_t(outLen - int(outCount)));
}

void VoiceProcessor::ApplyCaptureSwitches(const VoiceSwitches& s) {
  const bool echo = s.echoCancellation == 1;
  // Residual echo suppression works through the preprocessor's spectral gain, so the
  // denoiser runs whenever echo cancellation does; without noise suppression it then leaves
  // noise unattenuated.
  int denoise = (s.noiseSuppression || echo) ? 1 : 0;
  // -15 dB only when noise suppression is on; 0 dB when the denoiser runs only to carry echo
  // suppression.
  int noiseDb = s.noiseSuppression ? -15 : 0;
  int agc = s.automaticGain ? 1 : 0;
  speex_preprocess_ctl(capPre_, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
  speex_preprocess_ctl(capPre_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noiseDb);
  speex_preprocess_ctl(capPre_, SPEEX_PREPROCESS_SET_AGC, &agc);
  // Passing null detaches the canceller, so the preprocessor stops using its residual echo
  // estimate.
  speex_preprocess_ctl(capPre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo ? echo_ : nullptr);
  // Residual echo suppression: -25 dB while only the far end talks, -5 dB while the near end
  // talks too, so double talk keeps the near end within 2 dB of its level.
  int suppress = kResidualEchoSuppressDb, suppressActive = kResidualEchoSuppressActiveDb;
  speex_preprocess_ctl(capPre_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &suppress);
  speex_preprocess_ctl(capPre_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &suppressActive);
}

void VoiceProcessor::ProcessCapture(const int16_t* period, int16_t* block) {
  int16_t mic[kProcessBlock];
  Resample(capDown_, period, kDevicePeriod, mic, kProcessBlock);
  double energy = 0;
  for (int16_t v : mic) energy += double(v) * v;
  // The mean square is taken before any processing; a constant input of 1000 gives 1e6.
  lastEnergy_.store(energy / kProcessBlock);

  int16_t ref[kProcessBlock] = {};
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    // With less than a block queued, ref stays all zeros, so the canceller sees a silent far end,
    // and the queued samples wait for a later block.
    if (reference_.size() >= size_t(kProcessBlock)) {
      std::copy_n(reference_.begin(), kProcessBlock, ref);
      reference_.erase(reference_.begin(), reference_.begin() + kProcessBlock);
    }
  }

  // Loaded once, so the whole block is processed with one consistent set of switches.
  const uint32_t packed = switches_.load();
  const VoiceSwitches s = Unpack(packed);
  int16_t out[kProcessBlock];
  // Level 0 bypasses everything, including applying new switches; they are applied when the level
  // rises again.
  if (s.level == 0) {
    std::copy_n(mic, kProcessBlock, out);
  } else {
    if (packed != appliedCapture_) {
      ApplyCaptureSwitches(s);
      appliedCapture_ = packed;
    }
    if (s.echoCancellation == 1) {
      speex_echo_cancellation(echo_, mic, ref, out);
    } else {
      std::copy_n(mic, kProcessBlock, out);
    }
    // With all three features off, the block leaves as the microphone signal even at level 1 or
    // above.
    if (s.noiseSuppression || s.automaticGain || s.echoCancellation == 1) speex_preprocess_run(capPre_, out);
  }
  if (capRate_) {
    // 160 samples at 16 kHz become 80 at 8 kHz.
    Resample(capRate_, out, kProcessBlock, block, BlockSamples());
  } else {
    std::copy_n(out, kProcessBlock, block);
  }
}

void VoiceProcessor::ProcessPlayback(const int16_t* block, int16_t* period) {
  int16_t wide[kProcessBlock];
  if (playRate_) {
    Resample(playRate_, block, BlockSamples(), wide, kProcessBlock);
  } else {
    std::copy_n(block, kProcessBlock, wide);
  }
  // At level 3 or above the played signal is denoised, and that denoised signal is also what the
  // echo canceller receives as reference.
  if (Unpack(switches_.load()).level > 2) speex_preprocess_run(playPre_, wide);
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    reference_.insert(reference_.end(), wide, wide + kProcessBlock);
    // The cap is 8000 samples, which is 500 ms or 50 blocks; anything beyond it is dropped from
    // the oldest end.
    if (reference_.size() > kMaxReference) reference_.erase(reference_.begin(), reference_.end() - kMaxReference);
  }
  // 160 samples at 16 kHz become one 480-sample period at 48 kHz.
  Resample(playUp_, wide, kProcessBlock, period, kDevicePeriod);
}

}  // namespace qv::sounddev
