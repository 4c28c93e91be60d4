/*
 * Builds and runs a resampler whose ratio is a fraction p/q. Design reduces out/in to p/q with
 * Fraction, then sizes the filter from the ratio and the quality. It fills p phase rows of
 * Kaiser-windowed sinc taps and records, for each of the p outputs in a group of q inputs, the
 * input that output follows and the phase it uses. Run pushes inputs one at a time into a doubled
 * ring and, after each push, emits the outputs due there through Output, which takes the dot
 * product of one phase row with the newest history. CResampler checks the counts before calling
 * Run, and the history stays between calls.
 */
#include "audio/dsp/resampler.h"

#include <cmath>
#include <cstring>
#include <new>

namespace qv::dsp {
namespace {

// Bound on every numerator and denominator, so p and q fit in int and products such as p * stride
// and k * q stay well inside int64.
constexpr int64_t kMaxTerm = (int64_t(1) << 28) - 1;
constexpr double kKaiserBeta = 7.85726;                 // 0.1102 * (80 - 8.7)
constexpr double kLengthFactor = 5.0174094707520895;   // (80 - 7.95) / 14.36

// Sums the series of ((x/2)^k / k!)^2 and stops once a term adds less than 1e-16 of the sum; the
// negated test also ends the loop on NaN.
double BesselI0(double x) {
  double term = 1.0, sum = 1.0;
  for (int k = 1;; ++k) {
    term *= (x / 2.0) / k;
    double sq = term * term;
    sum += sq;
    if (!(sq > sum * 1e-16)) break;
  }
  return sum;
}

double Sinc(double x) {
  if (x == 0.0) return 1.0;
  // Nonzero whole arguments give an exact 0 instead of the small residue of sin(pi * x), so taps
  // at whole-number offsets are truly zero.
  if (x == std::floor(x)) return 0.0;
  return std::sin(M_PI * x) / (M_PI * x);
}

}  // namespace

void PolyphaseFilter::Fraction(double ratio, int* p, int* q) {
  // Zero, negative, NaN and infinite ratios all become 1; the negated comparison is what catches
  // NaN.
  if (!(ratio > 0.0) || !std::isfinite(ratio)) ratio = 1.0;
  // Convergents h/k of the continued fraction; (h1, k1) is the latest accepted one.
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double x = ratio;
  for (int step = 0; step < 64; ++step) {
    double a = std::floor(x);
    // A partial quotient above the bound would push the next convergent past it, so the last
    // accepted one stands.
    if (a > double(kMaxTerm)) break;
    int64_t ai = int64_t(a);
    int64_t h2 = ai * h1 + h0, k2 = ai * k1 + k0;
    // Example, ratio 2.5: a = 2 gives 2/1, frac 0.5, x = 2; a = 2 gives 5/2, which equals the
    // ratio, so p = 5, q = 2.
    if (h2 > kMaxTerm || k2 > kMaxTerm) break;
    h0 = h1, h1 = h2, k0 = k1, k1 = k2;
    if (h1 > 0 && double(h1) / double(k1) == ratio) break;
    double frac = x - a;
    if (!(frac > 0.0)) break;
    x = 1.0 / frac;
  }
  // Ratios beyond what the bound can express end at its edge.
  if (k1 < 1) h1 = kMaxTerm, k1 = 1;
  if (h1 < 1) h1 = 1, k1 = kMaxTerm;
  *p = int(h1);
  *q = int(k1);
}

// Quality is clamped to 0..2; a lower quality number gives a longer cap and a narrower transition
// band.
std::unique_ptr<PolyphaseFilter> PolyphaseFilter::Design(double ratio, int quality) {
  if (quality < 0) quality = 0;
  if (quality > 2) quality = 2;
  const int cap = quality == 0 ? 64 : (quality == 1 ? 32 : 24);
  const double transition = quality == 0 ? 0.125 : 0.15;
  if (!(ratio > 0.0) || !std::isfinite(ratio)) ratio = 1.0;

  int p, q;
  Fraction(ratio, &p, &q);
  // e is the cutoff in cycles per input sample: the input's Nyquist (0.5) when upsampling, and the
  // output's Nyquist (ratio / 2) when downsampling.
  const double e = 0.5 * (ratio < 1.0 ? ratio : 1.0);
  // Example, ratio 0.5 at quality 2: p = 1, e = 0.25, n = ceil(5.017 / 0.0375) = 134, gd = 67,
  // capped to g = 24, and h = 64.
  const double n = std::ceil(p * kLengthFactor / (transition * e));
  double gd = std::ceil(n / (2.0 * p));
  const int g = gd > cap ? cap : int(gd);
  int h = 1;
  while (h < 2 * g + 1) h <<= 1;
  const size_t stride = size_t(2 * g + 1);
  // The tap count is checked in int64 before anything is allocated.
  if (int64_t(p) * int64_t(stride) > kMaxTotalTaps) return nullptr;

  std::unique_ptr<PolyphaseFilter> f(new (std::nothrow) PolyphaseFilter());
  if (!f) return nullptr;
  // Vector allocation throws on failure; that is turned into the same NULL result.
  try {
    f->taps_.assign(size_t(p) * stride, 0.0f);
    f->history_.assign(size_t(2 * h), 0.0f);
    f->groupInput_.resize(size_t(p));
    f->groupPhase_.resize(size_t(p));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  f->ratio_ = ratio;
  f->p_ = p;
  f->q_ = q;
  f->g_ = g;
  f->stride_ = stride;
  f->h_ = h;
  f->mask_ = h - 1;

  const double i0Beta = BesselI0(kKaiserBeta);
  for (int i = 0; i < p; ++i) {
    // Phase 0 gets the extra tap j = g, which makes its taps symmetric from t = -g to t = g. For
    // other phases, t = i/p + j already stays inside (-g, g).
    const int last = g - 1 + (i == 0 ? 1 : 0);
    float* row = &f->taps_[size_t(i) * stride];
    for (int j = -g; j <= last; ++j) {
      const double t = double(i) / p + j;
      const double x = t / g;
      const double window = std::fabs(x) > 1.0 ? 0.0 : BesselI0(kKaiserBeta * std::sqrt(1.0 - x * x)) / i0Beta;
      // Scaling by 2e makes each phase's taps sum to about 1, giving unity gain at DC; at ratio 1
      // the centre tap is exactly 1.
      row[j + g] = float(Sinc(2.0 * e * t) * window * 2.0 * e);
    }
  }
  // Output k of a group lies at input position k * q / p. Example p = 5, q = 2: inputs 0,0,0,1,1
  // with phases 0,2,4,1,3.
  for (int k = 0; k < p; ++k) {
    const int64_t kq = int64_t(k) * q;
    f->groupInput_[size_t(k)] = int(kq / p);
    f->groupPhase_[size_t(k)] = int(kq % p);
  }
  return f;
}

short PolyphaseFilter::ToSample(float v) {
  const float r = std::nearbyint(v);  // the default rounding mode: nearest, ties to even
  // Saturation comes after rounding, so 32767.5 rounds to 32768 and then clamps to 32767.
  if (r > 32767.0f) return 32767;
  if (r < -32768.0f) return -32768;
  return short(r);
}

void PolyphaseFilter::Push(short s) {
  // Writes go backwards so older samples follow the newest in memory. Each sample is stored at
  // both write_ and write_ + h, so reading 2g + 1 values from write_ never wraps.
  write_ = (write_ - 1) & mask_;
  history_[size_t(write_)] = float(s);
  history_[size_t(write_ + h_)] = float(s);
}

namespace {

// Sum of n products t[j] * x[j], accumulated in double (a product of two floats is exact in
// double), four lanes twice over. Built twice, for AVX2 with FMA and for the baseline; one is
// picked once for the process from the processor's features (a plain pointer rather than an
// indirect-function resolver, which runs before the thread sanitizer's runtime is up).
inline __attribute__((always_inline)) double DotBody(const float* t, const float* x, int n) {
  typedef float Floats4 __attribute__((vector_size(16)));
  typedef double Doubles4 __attribute__((vector_size(32)));
  Doubles4 acc0 = {0, 0, 0, 0}, acc1 = {0, 0, 0, 0};
  int j = 0;
  // Eight products per pass into two independent accumulators; memcpy loads need no alignment.
  for (; j + 8 <= n; j += 8) {
    Floats4 t0, t1, x0, x1;
    std::memcpy(&t0, t + j, sizeof t0);
    std::memcpy(&t1, t + j + 4, sizeof t1);
    std::memcpy(&x0, x + j, sizeof x0);
    std::memcpy(&x1, x + j + 4, sizeof x1);
    acc0 += __builtin_convertvector(t0, Doubles4) * __builtin_convertvector(x0, Doubles4);
    acc1 += __builtin_convertvector(t1, Doubles4) * __builtin_convertvector(x1, Doubles4);
  }
  acc0 += acc1;
  double a0 = acc0[0], a1 = acc0[1], a2 = acc0[2], a3 = acc0[3];
  // Up to seven remaining products go into the first lane.
  for (; j < n; ++j) a0 += double(t[j]) * double(x[j]);
  return (a0 + a1) + (a2 + a3);
}

// The target attribute lets only this copy use AVX2 and FMA instructions.
__attribute__((target("arch=x86-64-v3"))) double DotWide(const float* t, const float* x, int n) {
  return DotBody(t, x, n);
}
double DotBase(const float* t, const float* x, int n) { return DotBody(t, x, n); }

using DotFn = double (*)(const float*, const float*, int);
DotFn PickDot() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? DotWide : DotBase;
}
const DotFn Dot = PickDot();

}  // namespace

short PolyphaseFilter::Output(int phase) const {
  // x[m] is the sample pushed m pushes ago; the doubled ring keeps x[0..2g] contiguous.
  const float* x = &history_[size_t(write_)];
  // When q is 1 the ratio is a whole number p and e is 0.5. Every phase-0 tap except the centre
  // sits at a nonzero whole t, where Sinc gives exactly 0, so only the centre term is computed.
  if (q_ == 1 && phase == 0) return ToSample(float(double(taps_[size_t(g_)]) * double(x[g_])));
  return ToSample(float(Dot(&taps_[size_t(phase) * stride_], x, TapCount(phase))));
}

void PolyphaseFilter::Run(const short* in, int inSamples, short* out) {
  // Only whole groups of q inputs are read; a shorter tail is never pushed.
  for (int base = 0; base + q_ <= inSamples; base += q_) {
    int k = 0;
    for (int n = 0; n < q_; ++n) {
      // groupInput_ never decreases along k, so one index walks the group, emitting every output
      // due after input n.
      Push(in[base + n]);
      while (k < p_ && groupInput_[size_t(k)] == n) *out++ = Output(groupPhase_[size_t(k++)]);
    }
  }
}

}  // namespace qv::dsp

// A zero inRate gives ratio 0, and so does a zero outRate; Design treats both as ratio 1.
CResampler::CResampler(uint32_t inRate, uint32_t outRate, int quality)
    : filter_(qv::dsp::PolyphaseFilter::Design(inRate ? double(outRate) / double(inRate) : 0.0, quality)) {}

int CResampler::Process(const short* in, int inSamples, short* out, int outSamples) {
  if (!filter_ || inSamples < 0 || outSamples < 0) return 0;
  // Because p/q is in lowest terms, equality forces inSamples to be a multiple of q. Example 48000
  // to 16000 (p = 1, q = 3): 960 in needs exactly 320 out.
  if (int64_t(filter_->Down()) * outSamples != int64_t(filter_->Up()) * inSamples) return 0;
  // Zero counts pass the ratio check but still return 0 without touching the filter.
  if (outSamples == 0 || !in || !out) return 0;
  filter_->Run(in, inSamples, out);
  return outSamples;
}
