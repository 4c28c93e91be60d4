/*
 * Exercises the exported silence detector and the wide-band VAD it builds on. The fixture creates
 * a detector through the C-style factory and keeps a second pointer cast to CSilenceDetector to
 * read its silent-buffer count and last result. It destroys the detector after each test. Zero
 * buffers of 1280 bytes drive the run counting. Synthetic voice and seeded noise drive WbVad
 * directly, 320 samples per call, with its state carried from call to call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio/dsp/dsp_exports.h"

namespace {

std::vector<short> Zeros(size_t samples) { return std::vector<short>(samples, 0); }

// Uniform integer noise in [-amplitude, amplitude]; a fixed seed makes each buffer repeatable, and
// another seed gives a different buffer of the same level.
std::vector<short> Noise(size_t samples, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<short> v(samples);
  for (auto& s : v) s = short(d(rng));
  return v;
}

// Voiced-speech-like buffer: harmonics of 150 Hz under a 4 Hz syllable envelope.
std::vector<short> Voice(size_t samples, size_t start) {
  std::vector<short> v(samples);
  for (size_t i = 0; i < samples; ++i) {
    // Time comes from the absolute sample index start + i at 16 kHz, so buffers made with start
    // advanced by their length join without a phase jump.
    double t = double(start + i) / 16000.0;
    // The envelope swings between 0.1 and 1.0.
    double env = 0.55 + 0.45 * std::sin(2 * M_PI * 4 * t);
    double s = 0;
    // Harmonic h has amplitude 1/h; the twelve weights sum to about 3.10, so 6000 times the peak
    // stays below about 18700 and fits a short.
    for (int h = 1; h <= 12; ++h) s += std::sin(2 * M_PI * 150 * h * t) / h;
    v[i] = short(6000 * env * s);
  }
  return v;
}

class SilenceDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    det_ = CreateSilenceDetector();
    ASSERT_NE(det_, nullptr);
    // The interface exposes no counters, so the tests rely on the factory returning a
    // CSilenceDetector to read SilentCount and LastResult.
    impl_ = static_cast<CSilenceDetector*>(det_);
  }
  void TearDown() override {
    DestroySilenceDetector(&det_);
    // Destroy takes the pointer's address and must leave it null.
    EXPECT_EQ(det_, nullptr);
  }
  // Feeds n buffers of 1280 zero bytes and returns their results.
  std::vector<int> FeedZeros(int n, int bytes = 1280) {
    std::vector<int> r;
    // 640 shorts make 1280 bytes, two 320-sample halves; the bytes argument may state another
    // length over the same data.
    auto z = Zeros(640);
    for (int i = 0; i < n; ++i) r.push_back(det_->Process(z.data(), bytes));
    return r;
  }
  ISilenceDetector* det_ = nullptr;
  CSilenceDetector* impl_ = nullptr;
};

TEST_F(SilenceDetectorTest, NewDetectorIsDisabledAndIgnoresInput) {
  EXPECT_EQ(det_->IsEnabled(), 0);
  for (int r : FeedZeros(40)) EXPECT_EQ(r, 0);
  EXPECT_EQ(impl_->SilentCount(), 0u);
  EXPECT_EQ(det_->Enable(1), 1);
  EXPECT_EQ(det_->IsEnabled(), 1);
  EXPECT_EQ(det_->Enable(0), 1);
  EXPECT_EQ(det_->IsEnabled(), 0);
}

// Twenty-five silent buffers build the run without reporting; from the 26th on each returns 1,
// while the count stays held at 25.
TEST_F(SilenceDetectorTest, ReportsSilenceFromTheTwentySixthSilentBuffer) {
  det_->Enable(1);
  auto r = FeedZeros(30);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(r[size_t(i)], 0) << "buffer " << i + 1;
  for (int i = 25; i < 30; ++i) EXPECT_EQ(r[size_t(i)], 1) << "buffer " << i + 1;
  EXPECT_EQ(impl_->SilentCount(), 25u);
  EXPECT_EQ(impl_->LastResult(), 1);
}

TEST_F(SilenceDetectorTest, DisablingFreezesTheCount) {
  det_->Enable(1);
  FeedZeros(10);
  det_->Enable(0);
  FeedZeros(10);
  EXPECT_EQ(impl_->SilentCount(), 10u);
  EXPECT_EQ(impl_->LastResult(), 0);
  det_->Enable(1);
  auto r = FeedZeros(16);
  // The 10 buffers before the pause plus 15 after it make the 25 that precede a report, so the
  // 16th after re-enabling, the 26th overall, reports silence.
  EXPECT_EQ(r[14], 0);
  EXPECT_EQ(r[15], 1);
}

// Halves that are not 320 samples count as speech whatever they hold.
TEST_F(SilenceDetectorTest, BuffersOfOtherLengthsCountAsSpeech) {
  det_->Enable(1);
  FeedZeros(26);
  ASSERT_EQ(impl_->SilentCount(), 25u);
  // 640 bytes is one half, 1284 and 1276 are no whole number of halves, 0 is empty and 2560 is
  // four halves; each must reset the run, and three silent buffers then start a new run before the
  // next length.
  for (int bytes : {640, 1284, 1276, 0, 2560}) {
    // 1280 shorts back even the 2560-byte case with real data.
    std::vector<short> z(1280, 0);
    EXPECT_EQ(det_->Process(z.data(), bytes), 0) << bytes;
    EXPECT_EQ(impl_->SilentCount(), 0u) << bytes;
    FeedZeros(3);
  }
}

TEST_F(SilenceDetectorTest, LengthIsTakenModulo65536) {
  det_->Enable(1);
  // 66816 is 65536 + 1280, so it must behave like the usual 1280-byte buffer.
  auto r = FeedZeros(30, 66816);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(r[size_t(i)], 0);
  for (int i = 25; i < 30; ++i) EXPECT_EQ(r[size_t(i)], 1);
}

TEST_F(SilenceDetectorTest, SpeechResetsTheRun) {
  det_->Enable(1);
  auto r = FeedZeros(40);
  EXPECT_EQ(r.back(), 1);
  auto voice = Voice(640, 0);
  EXPECT_EQ(det_->Process(voice.data(), 1280), 0);
  EXPECT_EQ(impl_->SilentCount(), 0u);
  // The first silent buffer may still carry the end of the speech (power of two frames).
  r = FeedZeros(28);
  // Indices 25 and 26 are left unchecked; only the 28th buffer must report silence.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(r[size_t(i)], 0) << i;
  EXPECT_EQ(r[27], 1);
}

TEST_F(SilenceDetectorTest, NullBufferCountsAsSpeech) {
  det_->Enable(1);
  FeedZeros(30);
  EXPECT_EQ(det_->Process(nullptr, 1280), 0);
  EXPECT_EQ(impl_->SilentCount(), 0u);
}

TEST(SilenceDetectorExports, DestroyAcceptsNull) {
  DestroySilenceDetector(nullptr);
  ISilenceDetector* p = nullptr;
  DestroySilenceDetector(&p);
  EXPECT_EQ(p, nullptr);
}

// The VAD itself over a few signals: speech is kept through the talk spurt, a steady quiet
// background is learnt as noise, and a loud burst after it is speech again.
TEST(WbVadTest, TracksSpeechAndBackgroundNoise) {
  qv::dsp::WbVad vad;
  auto count = [&](const std::vector<short>& sig) {
    int speech = 0;
    // Steps through in 320-sample halves; a trailing partial half is dropped.
    for (size_t off = 0; off + 320 <= sig.size(); off += 320) speech += vad.Process(&sig[off], 320);
    return speech;
  };
  const int halves = 100;  // 2 s
  EXPECT_EQ(count(Zeros(320 * halves)), 0);
  // At least 90 of the 100 voiced halves must be flagged here, and 80 once the noise has been
  // learnt.
  EXPECT_GE(count(Voice(320 * halves, 0)), halves * 9 / 10);
  count(Noise(320 * 400, 60, 1));  // 8 s of quiet background to learn
  // Seed 2 gives fresh noise of the same level, so the learnt background, not a replay of the
  // training buffer, must read as silence.
  EXPECT_EQ(count(Noise(320 * halves, 60, 2)), 0);
  EXPECT_GE(count(Voice(320 * halves, 0)), halves * 8 / 10);
}

TEST(WbVadTest, WrongLengthIsRefusedWithoutState) {
  qv::dsp::WbVad a, b;
  auto v = Voice(640, 0);
  // Both the short and the long call must return -1; the voice buffer holds 640 samples, so the
  // 321-sample call reads inside it.
  EXPECT_EQ(a.Process(v.data(), 319), -1);
  EXPECT_EQ(a.Process(v.data(), 321), -1);
  for (int i = 0; i < 50; ++i) {
    auto s = Voice(320, size_t(i) * 320);
    // a saw the refused calls and b did not; equal results on every half show the refusals left
    // a's state as it was.
    EXPECT_EQ(a.Process(s.data(), 320), b.Process(s.data(), 320));
  }
}

}  // namespace
