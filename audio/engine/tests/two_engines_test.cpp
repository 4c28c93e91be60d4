// Two engines talk: A captures speech from the virtual device and sends packets; B and a
// lossless twin C receive them (B through a loss model) and their playback is pulled on the
// test's 20-ms step. B's playback must follow A's microphone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <functional>
#include <random>
#include <vector>

#include "audio/engine/audio_instance.h"
#include "audio/sendstage/audio_fec_mode.h"
#include "engine_test_support.h"
#include "foundation/log.h"

namespace {

constexpr int kFrame = 640;

struct Link {
  CAudioInstance* b = nullptr;
  CAudioInstance* c = nullptr;
  std::function<bool(int)> drop;  // by packet index
  int index = 0;
  int dropped = 0;
  std::vector<std::vector<uint8_t>> scratch;
  static int OnPacket(void* user, AUDIO_FRAME_INFO* p) {
    Link* l = static_cast<Link*>(user);
    // The media library writes its datagram header into the 64 bytes in front.
    std::memset(p->pData - 6, 0x11, 6);
    AUDIO_FRAME_INFO r = *p;
    r.bLocal = 0;
    r.nStreamID = 1;
    l->c->InputPacket(&r);
    if (l->drop(l->index++)) {
      ++l->dropped;
      return 0;
    }
    l->b->InputPacket(&r);
    return 0;
  }
};

struct TalkResult {
  std::vector<short> input;  // A's microphone at 16 kHz
  std::vector<short> outB, outC;
  int packets = 0, dropped = 0;
  uint64_t shedB = 0, shedC = 0;  // frames the receive buffers shed to win back delay
};

TalkResult Talk(int fecType, std::function<bool(int)> drop, int seconds = 6) {
  qv::sounddev::VirtualSoundDevice& device = enginetest::Device();
  // B and C first: the most recently built engine's adapter gets the device, so A holds it.
  CAudioInstance b(&enginetest::Mixers()), c(&enginetest::Mixers());
  CAudioInstance a(&enginetest::Mixers());
  b.AddStream(1);
  c.AddStream(1);
  Link link;
  link.b = &b;
  link.c = &c;
  link.drop = std::move(drop);
  int off = 0;
  for (int id = 1; id <= 4; ++id) a.SetParam(id, &off);  // plain microphone, no processing
  int v = AUDIO_CODEC_OPUS_VOICE;
  EXPECT_EQ(a.SetParam(AUDIO_PARAM_CODEC_TYPE, &v), 1);
  EXPECT_EQ(a.SetParam(AUDIO_PARAM_FEC_TYPE, &fecType), 1);
  v = 1;
  a.SetParam(AUDIO_PARAM_SEND, &v);

  const size_t capturedBefore = device.CapturedSamples().size();
  EXPECT_TRUE(a.OpenCapture(0, &link, &Link::OnPacket));
  const size_t capturedAtOpen = device.CapturedSamples().size();
  EXPECT_EQ(capturedAtOpen, capturedBefore);
  TalkResult run;
  std::vector<short> frame(320);
  for (int step = 0; step < seconds * 50; ++step) {
    device.Pump(2);
    b.FillPlayback(frame.data(), kFrame);
    run.outB.insert(run.outB.end(), frame.begin(), frame.end());
    c.FillPlayback(frame.data(), kFrame);
    run.outC.insert(run.outC.end(), frame.begin(), frame.end());
  }
  a.CloseCapture();
  const std::vector<int16_t> captured = device.CapturedSamples();
  run.input = enginetest::Decimate3(std::vector<int16_t>(captured.begin() + long(capturedAtOpen), captured.end()));
  run.packets = link.index;
  run.dropped = link.dropped;
  AudioSource::Counts counts;
  if (b.Mixer().StreamCounts(1, &counts)) run.shedB = counts.framesShed;
  if (c.Mixer().StreamCounts(1, &counts)) run.shedC = counts.framesShed;
  return run;
}

// Frames that carry sound, in order (playback frames of pure silence are waiting gaps).
std::vector<std::vector<short>> SoundFrames(const std::vector<short>& out) {
  std::vector<std::vector<short>> frames;
  for (size_t i = 0; i + 320 <= out.size(); i += 320) {
    bool any = false;
    for (size_t k = i; k < i + 320 && !any; ++k) any = out[k] != 0;
    if (any) frames.emplace_back(out.begin() + long(i), out.begin() + long(i + 320));
  }
  return frames;
}

std::function<bool(int)> NoLoss() {
  return [](int) { return false; };
}
std::function<bool(int)> RandomLoss(double rate, unsigned seed) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng, rate](int) { return std::uniform_real_distribution<double>(0, 1)(*rng) < rate; };
}
// Bursts of `length` packets every `period` packets.
std::function<bool(int)> Bursts(int length, int period) {
  return [=](int i) { return i % period >= period - length; };
}

TEST(TwoEngines, PlaybackFollowsTheMicrophone) {
  SetDefaultLog(nullptr);
  struct Case {
    const char* name;
    int fec;
    std::function<bool(int)> drop;
    double floor;  // waveform correlation: Opus at 20 kbit/s keeps about 0.55 to 0.6 of
                   // speech's waveform (lost frames without concealment cost more); the
                   // same sound played backwards gives about 0.12
  };
  const Case cases[] = {
      {"plain, no loss", 0, NoLoss(), 0.45},
      {"plain, 5% random", 0, RandomLoss(0.05, 7), 0.35},
      {"plain, bursts of 3 in 50", 0, Bursts(3, 50), 0.35},
      {"FEC 1, no loss", 1, NoLoss(), 0.45},
      {"FEC 1, 5% random", 1, RandomLoss(0.05, 7), 0.35},
      {"FEC 1, bursts of 3 in 50", 1, Bursts(3, 50), 0.35},
  };
  for (const Case& c : cases) {
    const TalkResult run = Talk(c.fec, c.drop);
    const enginetest::Match m = enginetest::Correlate(run.input, run.outB);
    std::printf("[ two engines ] %-26s packets %3d dropped %2d  correlation %.3f over %d windows, "
                "mouth-to-ear %.1f ms\n",
                c.name, run.packets, run.dropped, m.correlation, m.windows, m.delayMs);
    EXPECT_GT(m.windows, 5) << c.name;
    EXPECT_GE(m.correlation, c.floor) << c.name;
    EXPECT_GT(m.delayMs, 20) << c.name;
    EXPECT_LT(m.delayMs, 300) << c.name;
    // The measure tells sound apart: the output played backwards does not match.
    const std::vector<short> reversed(run.outB.rbegin(), run.outB.rend());
    const double control = enginetest::Correlate(run.input, reversed).correlation;
    std::printf("[ two engines ] %-26s played backwards: %.3f\n", c.name, control);
    EXPECT_LT(control, 0.25) << c.name;
  }
}

TEST(TwoEngines, LossTheFecRepairsLeavesNoGap) {
  SetDefaultLog(nullptr);
  // Each datagram carries one block and at most one parity packet of the previous group, so a
  // group loses one packet per lost datagram: any loss of at most N - K datagrams among the N
  // that carry a group is repaired.
  struct Case {
    const char* name;
    int fec;
    std::function<bool(int)> drop;
  };
  auto random = RandomLoss(0.3, 3);
  const Case cases[] = {
      {"mode 1, one datagram per group", 1, [](int i) { return i % 4 == 1; }},
      {"mode 1, a burst of three in 20", 1, [](int i) { return i % 20 < 3; }},
      {"mode 1, bursts of four in 12", 1, [](int i) { return i % 12 >= 8; }},
      {"mode 3, 30% random in the first of 4", 3, [random](int i) { return i % 64 < 16 && random(i); }},
  };
  for (const Case& c : cases) {
    const TalkResult run = Talk(c.fec, c.drop, 4);
    EXPECT_GT(run.dropped, 0) << c.name;
    // B heard what lossless C heard, frame for frame, in order; only the waiting differs, and
    // the frames B shed to win the waiting back.
    const auto b = SoundFrames(run.outB), cc = SoundFrames(run.outC);
    ASSERT_GT(cc.size(), 100u) << c.name;
    EXPECT_EQ(run.shedC, 0u) << c.name;
    size_t j = 0;
    uint64_t skipped = 0;
    for (size_t i = 0; i < b.size(); ++i, ++j) {
      while (j < cc.size() && cc[j] != b[i]) ++j, ++skipped;
      ASSERT_LT(j, cc.size()) << c.name << ": B's frame " << i << " is not one C played";
    }
    EXPECT_EQ(skipped, run.shedB) << c.name;
    // The last groups may still wait for parity, which follows in the next group's datagrams.
    EXPECT_GE(b.size() + run.shedB + 2 * size_t(kAudioFecModes[c.fec].bN), cc.size()) << c.name;
  }
}

}  // namespace
