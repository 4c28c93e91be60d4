// Silence detector: judges a captured buffer of two 20-ms halves (16 kHz) silent once both
// halves have held no speech for a run of 25 buffers (about one second).
#pragma once
#include <cstdint>
#include <memory>

#include "audio/dsp/wb_vad.h"

typedef int BOOL;

// Interface handed out by the sound-device library (slot order is part of the contract).
class ISilenceDetector {
 public:
  // 1 when the buffer is judged silent, else 0. Only the low 16 bits of bytes are used.
  virtual int Process(const short* pcm, int bytes) = 0;
  // Switches detection on or off; returns 1.
  virtual int Enable(BOOL on) = 0;
  virtual BOOL IsEnabled() = 0;
  virtual ~ISilenceDetector() = default;
};

class CSilenceDetector final : public ISilenceDetector {
 public:
  static constexpr uint32_t kSilentRun = 25;  // all-silent buffers before "silent" is reported

  // Returns NULL when the detector or its VAD context cannot be allocated.
  static CSilenceDetector* Create();

  int Process(const short* pcm, int bytes) override;
  int Enable(BOOL on) override;
  BOOL IsEnabled() override { return enabled_; }

  BOOL LastResult() const { return lastResult_; }
  uint32_t SilentCount() const { return silentCount_; }

 private:
  explicit CSilenceDetector(std::unique_ptr<qv::dsp::WbVad> vad) : vad_(std::move(vad)) {}

  BOOL enabled_ = 0;
  std::unique_ptr<qv::dsp::WbVad> vad_;
  BOOL lastResult_ = 0;
  uint32_t silentCount_ = 0;
};
