// The voice kit's signal processing on speexdsp: 48 kHz device periods to and from blocks at
// the client's rate (16 or 8 kHz), with echo cancellation, noise suppression and automatic gain
// at 16 kHz in between. Capture and playback may run on different threads; the played signal
// reaches the echo canceller through a locked reference queue.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

struct SpeexEchoState_;
struct SpeexPreprocessState_;
struct SpeexResamplerState_;

namespace qv::sounddev {

// The four processing switches (kinds 1 to 4 of the sound device manager).
struct VoiceSwitches {
  uint8_t noiseSuppression = 1;  // kind 1
  uint8_t automaticGain = 1;     // kind 2
  uint8_t echoCancellation = 1;  // kind 3: only the value 1 switches it on
  uint8_t level = 2;             // kind 4: 0 off, 1 on, 2 also mixer steering, >2 also playback
};

class VoiceProcessor {
 public:
  static constexpr int kProcessRate = 16000;
  static constexpr int kProcessBlock = 160;   // 10 ms at 16 kHz
  static constexpr int kEchoTailMs = 200;     // echo canceller filter length

  // rate: the client's block rate, 8000 or 16000.
  explicit VoiceProcessor(int rate);
  ~VoiceProcessor();
  VoiceProcessor(const VoiceProcessor&) = delete;
  VoiceProcessor& operator=(const VoiceProcessor&) = delete;

  int BlockSamples() const { return rate_ / 100; }
  // New switches take effect at the next block of each direction.
  void SetSwitches(VoiceSwitches s);

  // One 480-sample device period in, one block of BlockSamples() samples out.
  void ProcessCapture(const int16_t* period, int16_t* block);
  // One block of BlockSamples() samples in, one 480-sample device period out. The block is
  // also the echo reference for the capture side.
  void ProcessPlayback(const int16_t* block, int16_t* period);

  // Mean square of the last captured block before processing (16 kHz), for gain steering.
  double LastCaptureEnergy() const { return lastEnergy_.load(); }

 private:
  void ApplyCaptureSwitches(const VoiceSwitches& s);
  static void Resample(SpeexResamplerState_* rs, const int16_t* in, int inLen, int16_t* out, int outLen);

  const int rate_;
  std::atomic<uint32_t> switches_;
  uint32_t appliedCapture_ = 0xFFFFFFFFu;
  std::atomic<double> lastEnergy_{0.0};

  SpeexResamplerState_* capDown_ = nullptr;   // 48 kHz -> 16 kHz
  SpeexResamplerState_* capRate_ = nullptr;   // 16 kHz -> 8 kHz (8 kHz clients)
  SpeexResamplerState_* playRate_ = nullptr;  // 8 kHz -> 16 kHz (8 kHz clients)
  SpeexResamplerState_* playUp_ = nullptr;    // 16 kHz -> 48 kHz
  SpeexEchoState_* echo_ = nullptr;
  SpeexPreprocessState_* capPre_ = nullptr;
  SpeexPreprocessState_* playPre_ = nullptr;

  std::mutex refMutex_;
  std::deque<int16_t> reference_;  // played 16 kHz signal not yet matched with a capture block
};

}  // namespace qv::sounddev
