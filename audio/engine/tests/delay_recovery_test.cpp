// Mouth-to-ear delay over a long call with loss: engine A's datagrams reach engine B with 2 %
// of them lost, B's playback is pulled in step (the virtual clock is the sample count). Each
// loss that FEC repairs makes B's queue wait, then fill with the held blocks at once; the
// receive buffer must shed that depth again, so the delay at the end of a 60-s call stays near
// the delay of its first 10 s.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "audio/engine/audio_instance.h"
#include "audio/sendstage/audio_fec_mode.h"
#include "engine_test_support.h"
#include "foundation/log.h"

namespace {

struct Delays {
  double first = 0, last = 0;  // median mouth-to-ear in ms over 0-10 s and 50-60 s
  double firstCorr = 0, lastCorr = 0;
};

std::vector<short> Concat(const std::vector<enginetest::Datagram>&, int frames) {
  std::vector<short> in;
  for (int f = 0; f < frames; ++f) {
    const std::vector<short> v = enginetest::VoiceFrame(f);
    in.insert(in.end(), v.begin(), v.end());
  }
  return in;
}

// lossUntilS: loss stops after this many seconds of the call.
Delays MouthToEar(const std::vector<enginetest::Datagram>& sent, int fec, double loss, unsigned seed, int frames,
                  int lossUntilS = 60) {
  CAudioInstance b(&enginetest::Mixers());
  b.AddStream(1);
  std::mt19937 rng(seed);
  std::vector<bool> lost(sent.size());
  const int join = kAudioFecModes[fec].bJoin ? kAudioFecModes[fec].bJoin : 1;
  for (size_t i = 0; i < lost.size(); ++i)
    lost[i] = std::uniform_real_distribution<double>(0, 1)(rng) < loss && int(i) * join < lossUntilS * 50;
  std::vector<short> played;
  enginetest::Receive(b, sent, [&](int i) { return bool(lost[size_t(i)]); }, join, &played);
  const std::vector<short> in = Concat(sent, frames);
  const int maxLagMs = 1000;
  auto at = [&](int fromS, int toS, double* corr) {
    const size_t a = size_t(fromS) * 16000 >= size_t(maxLagMs) * 16 ? size_t(fromS) * 16000 - size_t(maxLagMs) * 16 : 0;
    const size_t z = std::min(played.size(), size_t(toS) * 16000);
    const std::vector<short> ref(in.begin() + long(a), in.begin() + long(std::min(z, in.size())));
    const std::vector<short> out(played.begin() + long(a), played.begin() + long(z));
    const enginetest::Match m = enginetest::Correlate(ref, out, maxLagMs);
    *corr = m.correlation;
    return m.delayMs;
  };
  Delays d;
  d.first = at(0, 10, &d.firstCorr);
  d.last = at(50, 60, &d.lastCorr);
  return d;
}

TEST(DelayRecovery, MouthToEarAfterAMinuteWithLossStaysNearTheStart) {
  SetDefaultLog(nullptr);
  const int frames = 60 * 50;
  // Losses all call long: the last 10 s stay within the allowance of the first 10 s. Losses
  // only in the first 20 s: the last 10 s come back to within it of the lossless call (a
  // buffer that keeps the depth a repaired loss left behind fails this).
  struct Case {
    int fec;
    double loss;
    int lossUntilS;
    double allowedMs;
  };
  const Case cases[] = {{1, 0.0, 60, 0.0},  {1, 0.02, 60, 30.0}, {1, 0.02, 20, 30.0},
                        {3, 0.0, 60, 0.0},  {3, 0.02, 60, 60.0}, {3, 0.02, 20, 60.0}};
  int recorded = -1;
  double lossless = 0;
  std::vector<enginetest::Datagram> sent;
  for (const Case& c : cases) {
    if (c.fec != recorded) {
      CAudioInstance a(&enginetest::Mixers());
      int v = AUDIO_CODEC_OPUS_VOICE, f = c.fec;
      ASSERT_EQ(a.SetParam(AUDIO_PARAM_CODEC_TYPE, &v), 1);
      ASSERT_EQ(a.SetParam(AUDIO_PARAM_FEC_TYPE, &f), 1);
      sent = enginetest::Send(a, frames);
      recorded = c.fec;
    }
    const Delays d = MouthToEar(sent, c.fec, c.loss, 11u + unsigned(c.fec), frames, c.lossUntilS);
    if (c.loss == 0) lossless = d.first;
    std::printf("[ mouth-to-ear ] FEC %d, %2.0f%% loss for %2d s: %6.1f ms in the first 10 s (correlation %.2f), "
                "%6.1f ms in the last 10 s (%.2f)\n",
                c.fec, 100 * c.loss, c.lossUntilS, d.first, d.firstCorr, d.last, d.lastCorr);
    EXPECT_GT(d.firstCorr, 0.3);
    EXPECT_GT(d.lastCorr, 0.3);
    const double reference = c.lossUntilS < 60 ? lossless : d.first;
    EXPECT_LE(d.last, reference + c.allowedMs + 1.0) << "FEC " << c.fec << " loss " << c.loss << " for " << c.lossUntilS;
  }
}

}  // namespace
