// Rational-factor resampler for 16-bit mono PCM: a Kaiser-windowed sinc polyphase filter whose
// design is fixed at creation; the filter history carries over between calls, so a stream can
// be fed in pieces of whole groups.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace qv::dsp {

// The polyphase filter: design, history ring and the per-sample work.
class PolyphaseFilter {
 public:
  // Longest filter (phases x taps) we agree to build; beyond it the design fails.
  static constexpr int64_t kMaxTotalTaps = int64_t(1) << 22;

  // Designs the filter for ratio (out/in) and quality (0..2). NULL when the ratio needs more
  // taps than kMaxTotalTaps or memory runs out.
  static std::unique_ptr<PolyphaseFilter> Design(double ratio, int quality);

  // The ratio as p/q in lowest terms by continued fractions, each at most 2^28 - 1; a ratio
  // that is not above 0 (or not finite) counts as 1.
  static void Fraction(double ratio, int* p, int* q);

  // Consumes inSamples (a multiple of q) and writes inSamples / q * p outputs.
  void Run(const short* in, int inSamples, short* out);

  double Ratio() const { return ratio_; }
  int Up() const { return p_; }
  int Down() const { return q_; }
  int HalfLength() const { return g_; }
  int HistorySize() const { return h_; }
  // Tap j (from -g) of phase i.
  float Tap(int phase, int j) const { return taps_[size_t(phase) * stride_ + size_t(j + g_)]; }
  int TapCount(int phase) const { return phase == 0 ? 2 * g_ + 1 : 2 * g_; }

  // The float-to-16-bit conversion of an output: nearest, ties to even, saturated.
  static short ToSample(float v);

 private:
  PolyphaseFilter() = default;
  void Push(short s);
  short Output(int phase) const;

  double ratio_ = 1.0;
  int p_ = 1, q_ = 1;
  int g_ = 0;
  size_t stride_ = 0;           // floats between the starts of two phases
  std::vector<float> taps_;     // p phases, each 2g+1 slots (the last unused for phases > 0)
  std::vector<float> history_;  // the ring of h samples, stored twice
  int h_ = 0;
  int write_ = 0;
  int mask_ = 0;
  std::vector<int> groupInput_;  // per output k of a group: the input it follows
  std::vector<int> groupPhase_;  // per output k of a group: its phase
};

}  // namespace qv::dsp

// Interface handed out by the sound-device library (slot order is part of the contract).
class IResampler {
 public:
  // Returns outSamples after consuming all inSamples, or 0 (nothing done) when the filter is
  // missing or q * outSamples != p * inSamples.
  virtual int Process(const short* in, int inSamples, short* out, int outSamples) = 0;
  virtual ~IResampler() = default;
};

class CResampler final : public IResampler {
 public:
  // Designs the filter for outRate/inRate (both taken as unsigned) at quality 1. The object is
  // made even when the design fails; it then refuses every call.
  CResampler(uint32_t inRate, uint32_t outRate, int quality = 1);
  int Process(const short* in, int inSamples, short* out, int outSamples) override;

  const qv::dsp::PolyphaseFilter* Filter() const { return filter_.get(); }

 private:
  std::unique_ptr<qv::dsp::PolyphaseFilter> filter_;
};
