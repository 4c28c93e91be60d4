// Datagram loss between two engines: engine A's datagrams (one per packet callback, as the
// media library sends them) reach engine B through a loss model. Each protected datagram
// carries one block of the current group and at most one parity packet of the previous one,
// so one lost datagram costs a group one packet, and the codes repair what they promise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "audio/engine/audio_instance.h"
#include "audio/sendstage/audio_fec_mode.h"
#include "engine_test_support.h"
#include "foundation/log.h"

namespace {

using enginetest::Datagram;

// Probability that a block is missed when each of the group's N packets travels in its own
// datagram and datagrams are lost independently with probability p: its own packet is lost
// and at least N - K of the other N - 1 are lost too.
double IdealMissRate(int k, int n, double p) {
  if (k == 0) return p;
  double tail = 0;
  for (int j = n - k; j <= n - 1; ++j) {
    double c = 1;
    for (int i = 0; i < j; ++i) c = c * double(n - 1 - i) / double(i + 1);
    tail += c * std::pow(p, j) * std::pow(1 - p, n - 1 - j);
  }
  return p * tail;
}

struct Stream {
  std::vector<Datagram> datagrams;
  int lossy = 0;  // datagrams under the loss model; the rest is a clean tail
  int blocks = 0;
};

// A's datagrams for `blocks` blocks in the mode, then a clean tail of four groups so every
// group under loss is settled at the receiver.
Stream Record(int fec, int blocks) {
  const AUDIO_FEC_MODE& mode = kAudioFecModes[fec];
  const int join = mode.bJoin ? mode.bJoin : 1;
  const int tail = 4 * (mode.bK ? mode.bK : 1);
  CAudioInstance a(&enginetest::Mixers());
  int v = AUDIO_CODEC_OPUS_VOICE;
  EXPECT_EQ(a.SetParam(AUDIO_PARAM_CODEC_TYPE, &v), 1);
  EXPECT_EQ(a.SetParam(AUDIO_PARAM_FEC_TYPE, &fec), 1);
  Stream s;
  s.datagrams = enginetest::Send(a, (blocks + tail) * join);
  EXPECT_EQ(int(s.datagrams.size()), blocks + tail);
  s.lossy = blocks;
  s.blocks = int(s.datagrams.size());
  return s;
}

// Blocks B did not get.
int Missed(const Stream& s, const std::function<bool(int)>& lose, int fec) {
  CAudioInstance b(&enginetest::Mixers());
  b.AddStream(1);
  const int join = kAudioFecModes[fec].bJoin ? kAudioFecModes[fec].bJoin : 1;
  enginetest::Receive(b, s.datagrams, [&](int i) { return i < s.lossy && lose(i); }, join);
  AudioSource::Counts counts;
  EXPECT_TRUE(b.Mixer().StreamCounts(1, &counts));
  return s.blocks - int(counts.blocks);
}

TEST(DatagramLoss, IndependentLossMissesNoMoreThanAnIdealSpread) {
  SetDefaultLog(nullptr);
  struct Case {
    int fec;
    double loss;
    int blocks;
  };
  // Opus costs about a millisecond a frame here, so the runs are a few thousand blocks: enough
  // to tell the spread (mode 1, 10 %: 0.03 % ideal) from all parity in one datagram (3.8 %).
  const Case cases[] = {{0, 0.10, 1000}, {1, 0.05, 3000}, {1, 0.10, 3000}, {1, 0.20, 3000},
                        {3, 0.05, 1000}, {3, 0.10, 1000}, {3, 0.20, 1000}};
  std::printf("[ datagram loss ] mode  loss  blocks  missed  measured   ideal spread  3-sigma bound\n");
  int recordedFec = -1;
  Stream stream;
  for (const Case& c : cases) {
    if (c.fec != recordedFec || int(stream.lossy) < c.blocks) {
      stream = Record(c.fec, c.blocks);
      recordedFec = c.fec;
    }
    Stream s = stream;
    s.lossy = c.blocks;
    std::mt19937 rng(unsigned(1000 * c.fec + int(c.loss * 100)));
    std::vector<bool> lost(s.datagrams.size());
    for (size_t i = 0; i < lost.size(); ++i) lost[i] = std::uniform_real_distribution<double>(0, 1)(rng) < c.loss;
    const int missed = Missed(s, [&](int i) { return lost[size_t(i)]; }, c.fec);
    const AUDIO_FEC_MODE& m = kAudioFecModes[c.fec];
    const double ideal = IdealMissRate(m.bK, m.bN, c.loss);
    const double bound = ideal + 3 * std::sqrt(ideal * (1 - ideal) / c.blocks);
    const double measured = double(missed) / c.blocks;
    std::printf("[ datagram loss ] %4d  %3.0f%%  %6d  %6d  %7.3f%%  %10.4f%%  %10.4f%%\n", c.fec, 100 * c.loss, c.blocks,
                missed, 100 * measured, 100 * ideal, 100 * bound);
    EXPECT_LE(measured, bound) << "mode " << c.fec << " at " << c.loss;
  }
}

// Bursts of 2 or 3 datagrams placed at random, as long as no N consecutive datagrams lose more
// than N - K (a group's packets travel in N consecutive datagrams, one in each): no block is
// missed, in any mode.
TEST(DatagramLoss, BurstsWithinTheModesPromiseLeaveNoGap) {
  SetDefaultLog(nullptr);
  for (int fec = 1; fec < kAudioFecModeCount; ++fec) {
    const AUDIO_FEC_MODE& m = kAudioFecModes[fec];
    const int n = m.bN, canLose = m.bN - m.bK;
    const Stream s = Record(fec, 40 * m.bK);
    std::mt19937 rng{unsigned(fec)};
    std::vector<bool> lost(s.datagrams.size(), false);
    int bursts = 0, dropped = 0;
    for (int i = 0; i + 3 < s.lossy; ++i) {
      if (rng() % 4) continue;
      const int length = 2 + int(rng() % 2);
      for (int j = 0; j < length; ++j) lost[size_t(i + j)] = true;
      bool within = true;  // every window of n datagrams touching the burst
      for (int start = std::max(0, i - n + 1); start < i + length && within; ++start) {
        int count = 0;
        for (int j = start; j < start + n && j < int(lost.size()); ++j) count += lost[size_t(j)];
        within = count <= canLose;
      }
      if (!within) {
        for (int j = 0; j < length; ++j) lost[size_t(i + j)] = false;
        continue;
      }
      ++bursts;
      dropped += length;
      i += length;  // a burst is followed by at least one datagram that arrives
    }
    const int missed = Missed(s, [&](int i) { return lost[size_t(i)]; }, fec);
    std::printf("[ datagram bursts ] mode %d: %d bursts of 2-3, %d of %d datagrams lost, %d blocks missed\n", fec,
                bursts, dropped, s.lossy, missed);
    EXPECT_GT(bursts, 10);
    EXPECT_EQ(missed, 0) << "mode " << fec;
  }
}

}  // namespace
