/*
 * Tests the resampler at three levels. The first is the filter design for common rates and edge
 * ratios. The second is the Process contract: count checks, delay, feeding in pieces, rounding and
 * clipping. The third is signal quality, measured by fitting tones. Design tests read the
 * PolyphaseFilter through CResampler::Filter; most others go through the exported C functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio/dsp/dsp_exports.h"

namespace {

using qv::dsp::PolyphaseFilter;

// Expected p/q, half-length and history size for one rate pair.
struct DesignCase {
  uint32_t in, out;
  int p, q, g, h;
};

// At quality 1 every pair here reaches the cap of 32, so h is the power of two above 65, 128.
// Example, 16000 to 16000: n = ceil(5.017 / 0.075) = 67 gives gd = 34, capped to 32.
TEST(ResamplerDesign, ParametersForTheRatesInUse) {
  const DesignCase cases[] = {
      {48000, 16000, 1, 3, 32, 128},  {16000, 48000, 3, 1, 32, 128}, {44100, 16000, 160, 441, 32, 128},
      {16000, 16000, 1, 1, 32, 128},  {8000, 16000, 2, 1, 32, 128},  {22050, 16000, 320, 441, 32, 128},
      {11025, 16000, 640, 441, 32, 128}, {32000, 16000, 1, 2, 32, 128}, {44100, 48000, 160, 147, 32, 128},
  };
  for (const auto& c : cases) {
    CResampler r(c.in, c.out);
    const PolyphaseFilter* f = r.Filter();
    ASSERT_NE(f, nullptr) << c.in << "->" << c.out;
    EXPECT_EQ(f->Up(), c.p) << c.in << "->" << c.out;
    EXPECT_EQ(f->Down(), c.q) << c.in << "->" << c.out;
    EXPECT_EQ(f->HalfLength(), c.g) << c.in << "->" << c.out;
    EXPECT_EQ(f->HistorySize(), c.h) << c.in << "->" << c.out;
    EXPECT_EQ(f->TapCount(0), 2 * c.g + 1);
    // Phases other than 0 exist only when p > 1.
    if (c.p > 1) {
      EXPECT_EQ(f->TapCount(1), 2 * c.g);
    }
  }
}

TEST(ResamplerDesign, UncappedHalfLengthAndCentreTap) {
  // 16 -> 8 kHz at quality 2: N = ceil(5.017 / (0.15 * 0.25)) = 134, g = 67 capped to 24.
  auto f = PolyphaseFilter::Design(0.5, 2);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->HalfLength(), 24);
  EXPECT_EQ(f->HistorySize(), 64);
  EXPECT_FLOAT_EQ(f->Tap(0, 0), 0.5f);  // 2e
  // 1 -> 4 upsampling at quality 0: N = ceil(4 * 5.017 / (0.125 * 0.5)) = 322, g = 41.
  f = PolyphaseFilter::Design(4.0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->HalfLength(), 41);
  EXPECT_EQ(f->HistorySize(), 128);
  // Ratio 4 gives e = 0.5, so the centre tap 2e * sinc(0) is 1; 2 * 41 + 1 = 83 taps give h = 128.
  EXPECT_FLOAT_EQ(f->Tap(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(f->Tap(0, 4), 0.0f);  // sinc at a whole number
  EXPECT_FLOAT_EQ(f->Tap(0, -41), f->Tap(0, 41));
}

TEST(ResamplerDesign, OddRatiosAndRatesOutsideTheRange) {
  int p, q;
  PolyphaseFilter::Fraction(0.0, &p, &q);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(q, 1);
  // -2 is treated as ratio 1, so p * 10 + q is 11.
  PolyphaseFilter::Fraction(-2.0, &p, &q);
  EXPECT_EQ(p * 10 + q, 11);
  PolyphaseFilter::Fraction(1.0 / 3.0, &p, &q);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(q, 3);
  PolyphaseFilter::Fraction(M_PI, &p, &q);  // cut at the 2^28 - 1 bound
  EXPECT_LE(p, (1 << 28) - 1);
  EXPECT_NEAR(double(p) / q, M_PI, 1e-12);
  // Zero rates count as ratio 1; a ratio with too many phases makes an object that refuses.
  CResampler zeroIn(0, 16000), zeroOut(16000, 0), huge(1, 268435455);
  ASSERT_NE(zeroIn.Filter(), nullptr);
  EXPECT_EQ(zeroIn.Filter()->Up(), 1);
  EXPECT_EQ(zeroOut.Filter()->Down(), 1);
  EXPECT_EQ(huge.Filter(), nullptr);
  short in[4] = {}, out[4] = {};
  EXPECT_EQ(huge.Process(in, 1, out, 4), 0);
}

TEST(ResamplerProcess, CountsMustMatchTheRatio) {
  IResampler* r = CreateResampler(48000, 16000);
  ASSERT_NE(r, nullptr);
  std::vector<short> in(960, 100), out(330, 7);
  // 3 * 321 differs from 960, so nothing is written and out[0] keeps 7.
  EXPECT_EQ(r->Process(in.data(), 960, out.data(), 321), 0);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(r->Process(in.data(), 961, out.data(), 320), 0);
  EXPECT_EQ(r->Process(in.data(), -3, out.data(), -1), 0);
  EXPECT_EQ(r->Process(in.data(), 960, out.data(), 320), 320);
  DestroyResampler(&r);
  EXPECT_EQ(r, nullptr);
  // Destroying an already-NULL pointer, or passing no handle, must do nothing.
  DestroyResampler(&r);
  DestroyResampler(nullptr);
}

// Ratio 1 leaves one phase with centre tap 1, so each output is the input from 32 pushes earlier.
// The zeroed history gives 32 leading zeros.
TEST(ResamplerProcess, EqualRatesDelayByHalfLength) {
  IResampler* r = CreateResampler(16000, 16000);
  std::vector<short> in(200), out(200);
  for (size_t i = 0; i < in.size(); ++i) in[i] = short(int(i * 97 % 6001) - 3000);
  ASSERT_EQ(r->Process(in.data(), 200, out.data(), 200), 200);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(out[i], 0);
  for (size_t i = 32; i < 200; ++i) ASSERT_EQ(out[i], in[i - 32]) << i;
  DestroyResampler(&r);
}

// Every third output is phase 0, which is only the centre tap times the input 32 samples back;
// starting at 32 skips the zeroed history.
TEST(ResamplerProcess, UpsamplingPhaseZeroIsTheCentreTap) {
  CResampler r(16000, 48000);
  const float centre = r.Filter()->Tap(0, 0);
  std::vector<short> in(100), out(300);
  std::mt19937 rng(3);
  for (auto& s : in) s = short(rng() % 20001) - 10000;
  ASSERT_EQ(r.Process(in.data(), 100, out.data(), 300), 300);
  for (size_t n = 32; n < 100; ++n)
    EXPECT_EQ(out[3 * n], PolyphaseFilter::ToSample(float(double(centre) * in[n - 32]))) << n;
}

// Random pieces of 1 to 4 whole groups must match one call, because the history carries over. For
// 44100 to 16000 a group is 441 inputs.
TEST(ResamplerProcess, PiecesGiveTheSameOutputAsOneCall) {
  struct Case {
    int in, out, groups;
  };
  for (const Case& c : {Case{48000, 16000, 400}, Case{44100, 16000, 6}, Case{16000, 48000, 500},
                        Case{8000, 44100, 3}}) {
    CResampler whole(uint32_t(c.in), uint32_t(c.out)), pieces(uint32_t(c.in), uint32_t(c.out));
    const int p = whole.Filter()->Up(), q = whole.Filter()->Down();
    std::vector<short> in(size_t(q * c.groups)), a(size_t(p * c.groups)), b(a.size());
    // The seed comes from the rates, so each case is reproducible.
    std::mt19937 rng(uint32_t(c.in + c.out));
    for (auto& s : in) s = short(int(rng() % 60001) - 30000);
    ASSERT_EQ(whole.Process(in.data(), int(in.size()), a.data(), int(a.size())), int(a.size()));
    int done = 0;
    while (done < c.groups) {
      int n = std::min(c.groups - done, int(rng() % 4) + 1);
      ASSERT_EQ(pieces.Process(&in[size_t(done * q)], n * q, &b[size_t(done * p)], n * p), n * p);
      done += n;
    }
    EXPECT_EQ(a, b) << c.in << "->" << c.out;
  }
}

TEST(ResamplerProcess, RoundingIsNearestEvenAndSaturates) {
  // Ties go to the even neighbour, and values are rounded before they saturate; e.g. 32767.5
  // rounds to 32768, then clamps to 32767.
  const std::pair<float, short> cases[] = {
      {40000.4f, 32767}, {-40000.0f, -32768}, {2.5f, 2},          {3.5f, 4},          {-2.5f, -2},
      {-3.5f, -4},       {0.49f, 0},          {32767.4f, 32767},  {32767.5f, 32767},  {-32768.4f, -32768},
      {-32768.5f, -32768}, {-32769.0f, -32768}, {1e30f, 32767},   {-1e30f, -32768}};
  for (auto [v, want] : cases) EXPECT_EQ(PolyphaseFilter::ToSample(v), want) << v;
}

TEST(ResamplerProcess, FullScaleSquareWaveClipsWithoutWrapping) {
  IResampler* r = CreateResampler(48000, 16000);
  std::vector<short> in(4800), out(1600);
  // Full-scale half periods of 240 inputs (80 outputs); ringing at the edges exceeds the 16-bit
  // range, so conversion must clamp rather than wrap.
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 240) % 2 ? -32768 : 32767;
  ASSERT_EQ(r->Process(in.data(), 4800, out.data(), 1600), 1600);
  int clippedHigh = 0, clippedLow = 0;
  for (size_t i = 100; i < out.size(); ++i) {
    // Within a half period the output keeps the sign of the input around it.
    const bool high = ((i * 3 - 32) / 240) % 2 == 0;
    if ((i * 3 - 32) % 240 > 30 && (i * 3 - 32) % 240 < 210) {
      EXPECT_EQ(out[i] > 0, high) << i;
    }
    clippedHigh += out[i] == 32767;
    clippedLow += out[i] == -32768;
  }
  EXPECT_GT(clippedHigh, 0);
  EXPECT_GT(clippedLow, 0);
  DestroyResampler(&r);
}

// Amplitude and phase of a tone at freq in x (sampled at rate), and the residual RMS.
struct ToneFit {
  double amplitude, residual;
};
// A single-bin projection onto cosine and sine. The 2/n scaling gives the amplitude when the span
// holds whole cycles: 43200 samples of 1 kHz at 48 kHz hold 900.
ToneFit FitTone(const std::vector<short>& x, size_t from, double freq, double rate) {
  double c = 0, s = 0;
  const size_t n = x.size() - from;
  for (size_t i = from; i < x.size(); ++i) {
    double w = 2 * M_PI * freq * double(i) / rate;
    c += x[i] * std::cos(w);
    s += x[i] * std::sin(w);
  }
  c *= 2.0 / double(n);
  s *= 2.0 / double(n);
  double res = 0;
  for (size_t i = from; i < x.size(); ++i) {
    double w = 2 * M_PI * freq * double(i) / rate;
    double e = x[i] - (c * std::cos(w) + s * std::sin(w));
    res += e * e;
  }
  return {std::hypot(c, s), std::sqrt(res / double(n))};
}

std::vector<short> Tone(double freq, double rate, size_t n, double amp) {
  std::vector<short> v(n);
  // Amplitudes below 32767 keep the rounded value inside short.
  for (size_t i = 0; i < n; ++i) v[i] = short(std::lround(amp * std::sin(2 * M_PI * freq * double(i) / rate)));
  return v;
}

// 1 kHz through 48 -> 16 -> 48 kHz: the level stays within 0.1 dB and what is left after
// removing the 1 kHz tone is at least 60 dB down (so no other frequency appeared).
TEST(ResamplerSignal, OneKilohertzSurvivesTheRoundTrip) {
  IResampler* down = CreateResampler(48000, 16000);
  IResampler* up = CreateResampler(16000, 48000);
  const double amp = 16000;
  auto in = Tone(1000, 48000, 48000, amp);
  std::vector<short> mid(16000), out(48000);
  // Both resamplers are fed block by block, so the history carries across 100 calls each.
  for (int block = 0; block < 100; ++block) {  // 10-ms blocks
    ASSERT_EQ(down->Process(&in[size_t(block) * 480], 480, &mid[size_t(block) * 160], 160), 160);
    ASSERT_EQ(up->Process(&mid[size_t(block) * 160], 160, &out[size_t(block) * 480], 480), 480);
  }
  // Skips the first 4800 samples (0.1 s) so the start-up transients of both filters are left out.
  ToneFit fit = FitTone(out, 4800, 1000, 48000);
  EXPECT_NEAR(20 * std::log10(fit.amplitude / amp), 0.0, 0.1);
  // The residual is measured against the tone's RMS, amp / sqrt(2).
  EXPECT_LT(20 * std::log10(fit.residual / (amp / std::sqrt(2.0))), -60.0);
  DestroyResampler(&down);
  DestroyResampler(&up);
}

// Tones at 11 kHz and above lie in the stop band of 48 -> 16 kHz: at least 80 dB down.
TEST(ResamplerSignal, TonesAboveElevenKilohertzAreRemoved) {
  // A fresh resampler per tone, so no history carries from one frequency to the next.
  for (double freq : {11000.0, 12000.0, 14000.0, 17000.0, 20000.0, 23500.0}) {
    IResampler* down = CreateResampler(48000, 16000);
    const double amp = 30000;
    auto in = Tone(freq, 48000, 48000, amp);
    std::vector<short> out(16000);
    ASSERT_EQ(down->Process(in.data(), 48000, out.data(), 16000), 16000);
    double sum = 0;
    for (size_t i = 100; i < out.size(); ++i) sum += double(out[i]) * out[i];
    double rms = std::sqrt(sum / double(out.size() - 100));
    // The floor of 1e-9 keeps log10 finite when the output is all zeros.
    EXPECT_LT(20 * std::log10(std::max(rms, 1e-9) / (amp / std::sqrt(2.0))), -80.0) << freq;
    DestroyResampler(&down);
  }
}

}  // namespace
