// Signals for the voice kit tests: a speech-like far-end voice and helpers to measure energy.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace qv::sounddev::testsig {

// Voiced harmonics of a wandering pitch under a syllable envelope, plus a little breath noise.
// basePitch: the voice's mean pitch in Hz.
inline std::vector<int16_t> SpeechLike(int rate, double seconds, double amplitude = 8000.0, unsigned seed = 7,
                                       double basePitch = 140.0) {
  std::vector<int16_t> out(size_t(rate * seconds));
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.05);
  double phase = 0.0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / rate;
    const double pitch = basePitch + 40.0 * std::sin(2 * M_PI * 0.7 * t);
    phase += 2 * M_PI * pitch / rate;
    double v = 0.0;
    for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);  // about 6 syllables a second
    v = v * envelope * 0.5 + noise(rng);
    out[i] = int16_t(std::lround(std::clamp(v * amplitude, -32767.0, 32767.0)));
  }
  return out;
}

inline std::vector<int16_t> Tone(int rate, double seconds, double hz, double amplitude) {
  std::vector<int16_t> out(size_t(rate * seconds));
  for (size_t i = 0; i < out.size(); ++i) out[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)));
  return out;
}

inline double MeanSquare(const int16_t* p, size_t n) {
  double e = 0.0;
  for (size_t i = 0; i < n; ++i) e += double(p[i]) * p[i];
  return n ? e / double(n) : 0.0;
}

}  // namespace qv::sounddev::testsig
