#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "audio/receive/audio_source.h"
#include "audio/sendstage/audio_processer.h"
#include "foundation/log.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kFrame = 640;

// A talking voice: harmonics of 180 Hz under a syllable envelope.
std::vector<short> Voice(int frames) {
  std::vector<short> v(size_t(frames) * 320);
  for (size_t i = 0; i < v.size(); ++i) {
    double t = double(i) / 16000.0;
    double s = 0;
    for (int h = 1; h <= 10; ++h) s += std::sin(2 * M_PI * 180 * h * t) / h;
    v[i] = short(5000 * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) * s);
  }
  return v;
}

AUDIO_FRAME_INFO PacketOf(Bytes& data, int codec, int fec) {
  AUDIO_FRAME_INFO p{};
  p.nCodecType = codec;
  p.nFECType = fec;
  p.nDataLen = int(data.size());
  p.pData = data.data();
  return p;
}

// Raw PCM packet of `frames` frames whose samples all hold `value`.
Bytes PcmPacket(int frames, short value = 1000) {
  std::vector<short> s(size_t(frames) * 320, value);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(s.data());
  return Bytes(b, b + s.size() * 2);
}

// Reads every whole frame the buffer gives right now.
void Drain(AudioSource& src, Bytes* out) {
  short frame[320];
  while (src.Read(frame, kFrame) == kFrame) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(frame);
    out->insert(out->end(), b, b + kFrame);
  }
}

class AudioSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDefaultLog(nullptr); }
  int InputPcm(int frames, short value = 1000) {
    Bytes b = PcmPacket(frames, value);
    AUDIO_FRAME_INFO p = PacketOf(b, AUDIO_CODEC_PCM, 0);
    return src_.InputPacket(&p);
  }
  int Read() { return src_.Read(frame_, kFrame); }

  AudioSource src_;
  short frame_[320];
};

TEST_F(AudioSourceTest, UnprotectedTwoFramePacketsStartAfterTheThird) {
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(InputPcm(2), 1280);
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(InputPcm(2), 1280);
  EXPECT_EQ(Read(), 0);  // two busy buffers count as 2 x 640 < 1920
  EXPECT_EQ(InputPcm(2), 1280);
  EXPECT_EQ(Read(), kFrame);
  EXPECT_TRUE(src_.Started());
  // Six frames were queued: all come out, then the stream runs dry and waits again.
  for (int i = 1; i < 6; ++i) EXPECT_EQ(Read(), kFrame) << i;
  EXPECT_EQ(Read(), 0);
  EXPECT_FALSE(src_.Started());
}

// Delay recovery. A stream that loses nothing never sheds; a queue left deep (a burst after a
// repaired loss) comes back to the start threshold plus one block: silence at once, speech one
// frame in kTrimEvery reads; and nothing is shed before the depth has lasted a whole window.
TEST_F(AudioSourceTest, DeepQueueComesBackToTheTargetAndAStableOneIsLeftAlone) {
  struct Case {
    const char* name;
    int burst;   // frames queued at once before the steady flow
    bool voice;  // else digital silence
    int maxSteps;  // reads by which the depth must be back
  };
  const Case cases[] = {
      {"stable stream", 3, true, 0},
      {"speech, 20 frames deep", 20, true, AudioSource::kTrimWindow + 18 * AudioSource::kTrimEvery},
      {"silence, 20 frames deep", 20, false, AudioSource::kTrimWindow + 25 + 18},
  };
  const std::vector<short> voice = Voice(600);
  for (const Case& c : cases) {
    AudioSource src;
    int next = 0;
    auto input = [&] {
      std::vector<short> frame(320, 0);
      if (c.voice) frame.assign(voice.begin() + long(next % 600) * 320, voice.begin() + long(next % 600 + 1) * 320);
      ++next;
      Bytes b(reinterpret_cast<uint8_t*>(frame.data()), reinterpret_cast<uint8_t*>(frame.data()) + kFrame);
      AUDIO_FRAME_INFO p = PacketOf(b, AUDIO_CODEC_PCM, 0);
      ASSERT_EQ(src.InputPacket(&p), kFrame);
    };
    for (int i = 0; i < c.burst; ++i) input();
    short out[320];
    int backAt = -1, played = 0;
    for (int step = 0; step < 400; ++step) {
      input();
      if (src.Read(out, kFrame) == kFrame) ++played;
      const int depth = int(src.GetBufferBusyCount()) + int(src.LeftoverLength() / kFrame);
      if (step < AudioSource::kTrimWindow - 1) {
        EXPECT_GE(depth, c.burst - 1) << c.name << " sheds too early";
      }
      if (backAt < 0 && depth <= 3) backAt = step;
    }
    const AudioSource::Counts counts = src.GetCounts();
    std::printf("[ delay recovery ] %-24s shed %2d frames, back at depth 3 after %d reads\n", c.name,
                int(counts.framesShed), backAt);
    EXPECT_EQ(played, 400) << c.name;
    if (c.maxSteps == 0) {
      EXPECT_EQ(counts.framesShed, 0u) << c.name;
    } else {
      EXPECT_GE(backAt, 0) << c.name;
      EXPECT_LE(backAt, c.maxSteps) << c.name;
      EXPECT_GE(int(counts.framesShed), c.burst - 4) << c.name;
      EXPECT_LE(int(counts.framesShed), c.burst - 2) << c.name;
    }
  }
}

TEST_F(AudioSourceTest, AfterRunningDryOneBlockDoesNotRestart) {
  for (int i = 0; i < 3; ++i) InputPcm(1, short(i));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Read(), kFrame);
  EXPECT_EQ(Read(), 0);
  InputPcm(1, 7);
  EXPECT_EQ(Read(), 0);
  InputPcm(1, 8);
  EXPECT_EQ(Read(), 0);
  InputPcm(1, 9);
  ASSERT_EQ(Read(), kFrame);
  EXPECT_EQ(frame_[0], 7);  // nothing queued while waiting was lost
}

TEST_F(AudioSourceTest, ReadBridgesBlockBoundariesThroughTheLeftover) {
  // Three-frame blocks read in 960-byte steps: each read takes part of a block. The estimate
  // counts a block as one frame, so five blocks are needed for 3 x 960 bytes.
  for (int b = 0; b < 5; ++b) {
    std::vector<short> s(960);
    for (size_t i = 0; i < s.size(); ++i) s[i] = short(b * 960 + int(i));
    Bytes bytes(reinterpret_cast<uint8_t*>(s.data()), reinterpret_cast<uint8_t*>(s.data()) + 1920);
    AUDIO_FRAME_INFO p = PacketOf(bytes, AUDIO_CODEC_PCM, 0);
    ASSERT_EQ(src_.InputPacket(&p), 1920);
  }
  std::vector<short> got;
  short step[480];
  while (src_.Read(step, 960) == 960) got.insert(got.end(), step, step + 480);
  ASSERT_EQ(got.size(), 4800u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], short(i)) << i;
}

TEST_F(AudioSourceTest, FullQueueDropsTheOlderHalfAndLosesThePacket) {
  for (int i = 0; i < 30; ++i) ASSERT_EQ(InputPcm(1, short(i)), kFrame);
  EXPECT_EQ(src_.GetBufferBusyCount(), 30u);
  EXPECT_EQ(InputPcm(1, 99), 0);
  EXPECT_EQ(src_.GetBufferBusyCount(), 15u);
  ASSERT_EQ(Read(), kFrame);
  EXPECT_EQ(frame_[0], 15);  // the oldest fifteen went
}

TEST_F(AudioSourceTest, CodecChangeMakesANewDecoder) {
  InputPcm(1);
  EXPECT_EQ(src_.DecoderType(), AUDIO_CODEC_PCM);
  // One Opus frame, made by the codec library's encoder.
  IAudioCodec* enc = AUDIO_Codec_Create(AUDIO_CODEC_OPUS_VOICE, AUDIO_CODEC_ENCODER);
  ASSERT_NE(enc, nullptr);
  std::vector<short> pcm = Voice(1);
  Bytes coded(200);
  const int n = enc->Encode(pcm.data(), WORD(kFrame), coded.data(), int(coded.size()));
  AUDIO_Codec_Release(&enc);
  ASSERT_GT(n, 0);
  coded.resize(size_t(n));
  AUDIO_FRAME_INFO p = PacketOf(coded, AUDIO_CODEC_OPUS_VOICE, 0);
  EXPECT_EQ(src_.InputPacket(&p), n);
  EXPECT_EQ(src_.DecoderType(), AUDIO_CODEC_OPUS_VOICE);
  EXPECT_EQ(src_.GetBufferBusyCount(), 2u);
  // A type without a decoder is refused; the next good packet tries again.
  Bytes junk(50, 1);
  AUDIO_FRAME_INFO bad = PacketOf(junk, 30, 0);
  EXPECT_EQ(src_.InputPacket(&bad), 0);
  EXPECT_EQ(InputPcm(1), kFrame);
}

struct RefusedCase {
  const char* name;
  int codec;
  int fec;
  int bytes;       // -1: the real length
  bool nullData;
};

TEST_F(AudioSourceTest, RefusedPacketsQueueNothing) {
  const RefusedCase cases[] = {
      {"fec type 6", AUDIO_CODEC_PCM, 6, -1, false},
      {"fec type 7", AUDIO_CODEC_PCM, 7, -1, false},
      {"negative fec type", AUDIO_CODEC_PCM, -1, -1, false},
      {"negative length", AUDIO_CODEC_PCM, 0, -5, false},
      {"no data", AUDIO_CODEC_PCM, 0, 640, true},
      {"shorter than one frame", AUDIO_CODEC_PCM, 0, 100, false},
  };
  for (const RefusedCase& c : cases) {
    AudioSource src;
    Bytes data = PcmPacket(1);
    AUDIO_FRAME_INFO p = PacketOf(data, c.codec, c.fec);
    if (c.bytes != -1) p.nDataLen = c.bytes;
    if (c.nullData) p.pData = nullptr;
    EXPECT_EQ(src.InputPacket(&p), 0) << c.name;
    EXPECT_EQ(src.GetBufferBusyCount(), 0u) << c.name;
  }
  EXPECT_EQ(src_.InputPacket(nullptr), 0);
}

TEST_F(AudioSourceTest, PacketDecodingPastOneBufferKeepsTheFramesThatFit) {
  Bytes four = PcmPacket(4);
  AUDIO_FRAME_INFO p = PacketOf(four, AUDIO_CODEC_PCM, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(src_.InputPacket(&p), 2560);
  ASSERT_EQ(src_.GetBufferBusyCount(), 3u);
  EXPECT_EQ(Read(), kFrame);
  EXPECT_EQ(src_.LeftoverLength(), 1280u);  // three of the four frames were kept
}

// Builds a protected payload from blocks through the real FEC coder (K of N).
std::vector<Bytes> ProtectedPackets(const std::vector<Bytes>& blocks, int k, int n) {
  IFecEncoder* enc = FEC_CreateEncoder(WORD(k), n - k);
  std::vector<Bytes> out;
  for (const Bytes& b : blocks) {
    EXPECT_TRUE(enc->Put(b.data(), WORD(b.size())));
    Bytes payload;
    int len = 0;
    while (BYTE* pkt = enc->GetPacket(&len)) {
      payload.push_back(uint8_t(len));
      payload.insert(payload.end(), pkt, pkt + len);
    }
    out.push_back(payload);
  }
  FEC_DestroyEncoder(&enc);
  return out;
}

TEST_F(AudioSourceTest, SilentBlockOfAProtectedGroupQueuesNothing) {
  // Raw PCM blocks of 100 bytes are not whole frames; use Opus frames of 50 bytes each.
  IAudioCodec* enc = AUDIO_Codec_Create(AUDIO_CODEC_OPUS_VOICE, AUDIO_CODEC_ENCODER);
  std::vector<short> pcm = Voice(2);
  Bytes block(100);
  ASSERT_EQ(enc->Encode(pcm.data(), WORD(1280), block.data(), 100), 100);
  AUDIO_Codec_Release(&enc);
  const std::vector<Bytes> blocks = {block, Bytes{0}, block, block};
  std::vector<Bytes> packets = ProtectedPackets(blocks, 4, 8);
  for (Bytes& payload : packets) {
    AUDIO_FRAME_INFO p = PacketOf(payload, AUDIO_CODEC_OPUS_VOICE, 1);
    EXPECT_EQ(src_.InputPacket(&p), int(payload.size()));
  }
  EXPECT_EQ(src_.GetBufferBusyCount(), 3u);
  EXPECT_EQ(src_.FecType(), 1);
  // Join count 2: two busy blocks of two frames already meet the threshold (2560 >= 1920).
  EXPECT_EQ(Read(), kFrame);
}

TEST_F(AudioSourceTest, RecordLengthPastThePacketEndStopsTheWalk) {
  IAudioCodec* enc = AUDIO_Codec_Create(AUDIO_CODEC_OPUS_VOICE, AUDIO_CODEC_ENCODER);
  std::vector<short> pcm = Voice(2);
  Bytes block(100);
  ASSERT_EQ(enc->Encode(pcm.data(), WORD(1280), block.data(), 100), 100);
  AUDIO_Codec_Release(&enc);
  Bytes payload = ProtectedPackets({block}, 4, 8)[0];
  // A second record claims 200 bytes where 3 are left; the exact-size copy lets the address
  // sanitizer catch any read past it.
  payload.push_back(200);
  payload.insert(payload.end(), {1, 2, 3});
  Bytes exact(payload);
  AUDIO_FRAME_INFO p = PacketOf(exact, AUDIO_CODEC_OPUS_VOICE, 1);
  EXPECT_EQ(src_.InputPacket(&p), int(payload.size()));
  EXPECT_EQ(src_.GetBufferBusyCount(), 1u);  // the good record's block
}

// The send stage's packets with FEC mode 1 (Opus voice), through a loss pattern, into an
// AudioSource; the output must be exactly what a decoder makes of the blocks that survive.
class FecRoundTrip : public ::testing::Test {
 protected:
  static constexpr int kFrames = 160;  // 80 blocks, 20 groups of four

  void SetUp() override {
    SetDefaultLog(nullptr);
    ASSERT_TRUE(stage_.SetCodec(AUDIO_CODEC_OPUS_VOICE));
    ASSERT_TRUE(stage_.EnableFEC(1));
    const std::vector<short> voice = Voice(kFrames);
    Bytes room(1960);
    // Every block's coded bytes, taken from a lossless decoder pass over the same packets.
    IFecDecoder* dec = FEC_CreateDecoder(80);
    for (int f = 0; f < kFrames; ++f) {
      AUDIO_FRAME_INFO in{};
      in.bLocal = 1;
      in.nCodecType = 1;
      in.nDataLen = kFrame;
      in.pData = reinterpret_cast<uint8_t*>(const_cast<short*>(voice.data() + size_t(f) * 320));
      AUDIO_FRAME_INFO out{};
      out.pData = room.data() + 64;
      out.nDataLen = 1896;
      ASSERT_TRUE(stage_.Process(&in, &out));
      if (out.nDataLen == 0) continue;
      packets_.emplace_back(out.pData, out.pData + out.nDataLen);
      size_t pos = 0;
      while (pos < packets_.back().size()) {
        const uint8_t len = packets_.back()[pos];
        ASSERT_TRUE(dec->Put(&packets_.back()[pos + 1], len));
        pos += 1 + len;
        int bytes = 0, count = 0;
        while (BYTE* b = dec->GetBlock(&bytes, &count, 0)) blocks_.emplace_back(b, b + bytes);
      }
    }
    FEC_DestroyDecoder(&dec);
    ASSERT_EQ(packets_.size(), size_t(kFrames / 2));
    ASSERT_EQ(blocks_.size(), size_t(kFrames / 2));
  }

  // Decodes the blocks not in `lost`, in order, with a fresh decoder.
  Bytes Expected(const std::set<int>& lost) {
    IAudioCodec* dec = AUDIO_Codec_Create(AUDIO_CODEC_OPUS_VOICE, AUDIO_CODEC_DECODER);
    Bytes pcm;
    for (size_t i = 0; i < blocks_.size(); ++i) {
      if (lost.count(int(i))) continue;
      std::vector<short> s(640);
      const int n = dec->Decode(blocks_[i].data(), int(blocks_[i].size()), s.data(), 1280);
      EXPECT_EQ(n, 1280);
      const uint8_t* b = reinterpret_cast<const uint8_t*>(s.data());
      pcm.insert(pcm.end(), b, b + 1280);
    }
    AUDIO_Codec_Release(&dec);
    return pcm;
  }

  // Feeds the packets not dropped, reading after each as the playback would.
  Bytes Receive(const std::set<int>& dropped) {
    AudioSource src;
    Bytes got;
    for (size_t i = 0; i < packets_.size(); ++i) {
      if (!dropped.count(int(i))) {
        AUDIO_FRAME_INFO p = PacketOf(packets_[i], AUDIO_CODEC_OPUS_VOICE, 1);
        EXPECT_EQ(src.InputPacket(&p), int(packets_[i].size()));
      }
      Drain(src, &got);
    }
    return got;
  }

  CAudioProcesser stage_;
  std::vector<Bytes> packets_;
  std::vector<Bytes> blocks_;
};

struct LossPattern {
  const char* name;
  bool (*drop)(int packet);  // packet i carries block i and, from the second group on, one parity
                             // packet of the previous group
  std::set<int> (*lost)(int blocks);
};

std::set<int> NoneLost(int) { return {}; }
std::set<int> FirstOfEveryFourGroupsLost(int blocks) {
  std::set<int> s;
  for (int i = 0; i < blocks; ++i)
    if (i % 16 < 4) s.insert(i);
  return s;
}

TEST_F(FecRoundTrip, LossInsideTheCorrectablePatternLeavesTheDecodedStreamExact) {
  const LossPattern patterns[] = {
      {"nothing dropped", [](int) { return false; }, NoneLost},
      {"second block of each group", [](int i) { return i % 4 == 1; }, NoneLost},
      {"burst of three data packets in every other group", [](int i) { return (i / 4) % 2 == 0 && i % 4 < 3; },
       NoneLost},
  };
  const int tailBlocks = 8;  // the last groups wait for packets that never come
  for (const LossPattern& p : patterns) {
    std::set<int> dropped;
    for (int i = 0; i < int(packets_.size()); ++i)
      if (p.drop(i)) dropped.insert(i);
    const Bytes got = Receive(dropped);
    const Bytes want = Expected(p.lost(int(blocks_.size())));
    ASSERT_LE(got.size(), want.size()) << p.name;
    EXPECT_GE(got.size(), want.size() - size_t(tailBlocks) * 1280) << p.name;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << p.name;
  }
}

TEST_F(FecRoundTrip, LossBeyondThePatternDropsOnlyTheLostFrames) {
  // A group's 8 packets travel in 8 consecutive packets (its 4 blocks, then its parity with the
  // next group's blocks). Packets 16m to 16m+4 take 5 of group 4m's: its blocks are gone; the
  // group before loses only its parity, the group after one block, which is rebuilt.
  std::set<int> dropped;
  for (int i = 0; i < int(packets_.size()); ++i)
    if (i % 16 < 5) dropped.insert(i);
  const Bytes got = Receive(dropped);
  const Bytes want = Expected(FirstOfEveryFourGroupsLost(int(blocks_.size())));
  ASSERT_LE(got.size(), want.size());
  EXPECT_GE(got.size(), want.size() - size_t(8) * 1280);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
}

}  // namespace
