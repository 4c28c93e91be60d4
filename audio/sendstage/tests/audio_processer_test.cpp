#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/sendstage/audio_processer.h"
#include "foundation/log.h"
#include "platform/os/debug_output.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kRoom = 1896;  // what the engine gives behind its 64 bytes of headroom

// A talking voice: harmonics of 180 Hz under a syllable envelope, 20-ms frames.
std::vector<short> VoiceFrame(int index) {
  std::vector<short> v(320);
  for (int i = 0; i < 320; ++i) {
    double t = (index * 320 + i) / 16000.0;
    double s = 0;
    for (int h = 1; h <= 10; ++h) s += std::sin(2 * M_PI * 180 * h * t) / h;
    v[size_t(i)] = short(5000 * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) * s);
  }
  return v;
}

class SendStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDefaultLog(&log_);
    oldHook_ = qv::os::SetDebugOutputHook([this](const std::string& s) {
      std::lock_guard<std::mutex> l(m_);
      lines_.push_back(s);
    });
    buffer_.assign(64 + kRoom, 0);
  }
  void TearDown() override {
    qv::os::SetDebugOutputHook(oldHook_);
    SetDefaultLog(nullptr);
  }
  // Feeds one frame; returns Process's result and leaves the packet in out_.
  BOOL Feed(const std::vector<short>& pcm, int room = kRoom) {
    AUDIO_FRAME_INFO in{};
    in.bLocal = 1;
    in.nCodecType = 1;
    in.nDataLen = int(pcm.size() * 2);
    in.pData = reinterpret_cast<uint8_t*>(const_cast<short*>(pcm.data()));
    out_ = AUDIO_FRAME_INFO{};
    out_.bLocal = 1;
    out_.pData = &buffer_[64];
    out_.nDataLen = room;
    return stage_.Process(&in, &out_);
  }
  Bytes Packet() const { return Bytes(out_.pData, out_.pData + out_.nDataLen); }
  // Splits a protected payload into its coder packets; fails the test on a bad record.
  std::vector<Bytes> Records() const {
    std::vector<Bytes> r;
    int pos = 0;
    while (pos < out_.nDataLen) {
      int len = out_.pData[pos];
      EXPECT_LE(pos + 1 + len, out_.nDataLen);
      if (pos + 1 + len > out_.nDataLen) break;
      r.emplace_back(out_.pData + pos + 1, out_.pData + pos + 1 + len);
      pos += 1 + len;
    }
    return r;
  }
  int LinesWith(const std::string& text) {
    std::lock_guard<std::mutex> l(m_);
    int n = 0;
    for (auto& s : lines_) n += s.find(text) != std::string::npos;
    return n;
  }

  CLog log_{LOG_TO_DEBUGGER, nullptr, false};  // wrap variant, threshold 0: every level shows
  qv::os::DebugOutputHook oldHook_;
  std::mutex m_;
  std::vector<std::string> lines_;
  CAudioProcesser stage_;
  Bytes buffer_;
  AUDIO_FRAME_INFO out_{};
};

TEST_F(SendStageTest, NothingIsSentBeforeACodecIsSet) {
  EXPECT_EQ(stage_.GetCodecType(), 15);
  EXPECT_EQ(Feed(VoiceFrame(0)), 0);
  EXPECT_EQ(out_.nDataLen, 0);
  EXPECT_EQ(LinesWith("<CAudioProcesser::Process> m_pAudioCodec uninitialize!"), 1);
  // The "no encoder yet" type is not taken as already set: it is tried like any other.
  EXPECT_EQ(stage_.SetCodec(15), 0);
  EXPECT_EQ(stage_.GetCodecType(), 0);
  EXPECT_EQ(stage_.SetCodec(AUDIO_CODEC_OPUS_VOICE), 1);
  EXPECT_EQ(stage_.GetCodecType(), AUDIO_CODEC_OPUS_VOICE);
  EXPECT_EQ(Feed(VoiceFrame(1)), 1);
  EXPECT_EQ(out_.nDataLen, 50);
}

TEST_F(SendStageTest, FailedSetCodecLeavesNoEncoderAndCanBeRetried) {
  ASSERT_EQ(stage_.SetCodec(AUDIO_CODEC_PCM), 1);
  EXPECT_EQ(stage_.SetCodec(9), 0);
  EXPECT_EQ(stage_.GetCodecType(), 0);
  EXPECT_EQ(Feed(VoiceFrame(0)), 0);
  EXPECT_EQ(LinesWith("m_pAudioCodec uninitialize!"), 1);
  EXPECT_EQ(stage_.SetCodec(AUDIO_CODEC_PCM), 1);
  EXPECT_EQ(stage_.SetCodec(AUDIO_CODEC_PCM), 1);
  EXPECT_EQ(Feed(VoiceFrame(0)), 1);
}

// Mode 0: each frame is one plain packet with the stage's packet counter.
TEST_F(SendStageTest, PlainModeSendsEveryFrameByItself) {
  struct Case {
    BYTE type;
    int size;
  };
  for (Case c : {Case{AUDIO_CODEC_PCM, 640}, Case{AUDIO_CODEC_OPUS_VOICE, 50}, Case{AUDIO_CODEC_OPUS_RECORD, 80}}) {
    CAudioProcesser stage;
    ASSERT_EQ(stage.SetCodec(c.type), 1);
    IAudioCodec* dec = AUDIO_Codec_Create(c.type, AUDIO_CODEC_DECODER);
    for (int f = 0; f < 5; ++f) {
      auto pcm = VoiceFrame(f);
      AUDIO_FRAME_INFO in{1, 0, 1, 0, f, 0, 640, reinterpret_cast<uint8_t*>(pcm.data())};
      AUDIO_FRAME_INFO out{1, 7, 0, 9, 0, 5, kRoom, &buffer_[64]};
      ASSERT_EQ(stage.Process(&in, &out), 1);
      EXPECT_EQ(out.nDataLen, c.size);
      EXPECT_EQ(out.nSequence, f + 1);
      EXPECT_EQ(out.nFECType, 0);
      EXPECT_EQ(out.nCodecType, c.type);
      EXPECT_EQ(out.nStreamID, 0);
      EXPECT_EQ(out.dwTimeStamp, 0u);
      short back[320];
      ASSERT_EQ(dec->Decode(out.pData, out.nDataLen, back, sizeof back), 640);
      if (c.type == AUDIO_CODEC_PCM) {
        EXPECT_EQ(std::vector<short>(back, back + 320), pcm);
      }
    }
    AUDIO_Codec_Release(&dec);
  }
}

// Every protected mode: frames join in pairs, records fit the room, and the packets rebuild
// the whole stream at a receiver even with N - K of every group's packets lost.
TEST_F(SendStageTest, ProtectedModesCarryTheStreamThroughLoss) {
  for (int mode = 1; mode <= 5; ++mode) {
    SCOPED_TRACE(mode);
    CAudioProcesser stage;
    ASSERT_EQ(stage.SetCodec(AUDIO_CODEC_OPUS_VOICE), 1);
    ASSERT_EQ(stage.EnableFEC(mode), 1);
    EXPECT_EQ(stage.GetFECType(), mode);
    const int k = kAudioFecModes[mode].bK, n = kAudioFecModes[mode].bN;
    IFecDecoder* fec = FEC_CreateDecoder(80);
    IAudioCodec* dec = AUDIO_Codec_Create(AUDIO_CODEC_OPUS_VOICE, AUDIO_CODEC_DECODER);
    int packetIndex = 0, blocks = 0, largest = 0;
    int32_t expectSeq = 1;
    const int frames = 2 * k * 4;  // three groups, and a fourth whose puts carry the third's parity
    for (int f = 0; f < frames; ++f) {
      auto pcm = VoiceFrame(f);
      AUDIO_FRAME_INFO in{1, 0, 1, 0, f, 0, 640, reinterpret_cast<uint8_t*>(pcm.data())};
      AUDIO_FRAME_INFO out{1, 0, 0, 0, 0, 0, kRoom, &buffer_[64]};
      ASSERT_EQ(stage.Process(&in, &out), 1);
      if (f % 2 == 0) {
        EXPECT_EQ(out.nDataLen, 0);
        continue;
      }
      EXPECT_EQ(out.nSequence, expectSeq++);
      EXPECT_EQ(out.nFECType, mode);
      EXPECT_EQ(out.nCodecType, AUDIO_CODEC_OPUS_VOICE);
      largest = std::max(largest, out.nDataLen);
      out_ = out;
      for (const Bytes& p : Records()) {
        // Lose the first N - K packets of every group: the data packets.
        ++packetIndex;
        if (p[2] < n - k) continue;
        ASSERT_NE(fec->Put(p.data(), BYTE(p.size())), 0);
        int len = 0, count = 0;
        while (BYTE* b = fec->GetBlock(&len, &count, 0)) {
          ASSERT_EQ(len, 100);
          short back[640];
          ASSERT_EQ(dec->Decode(b, len, back, sizeof back), 1280);
          ++blocks;
        }
      }
    }
    EXPECT_EQ(blocks, 3 * k);
    EXPECT_EQ(packetIndex, 3 * n + k);
    EXPECT_LE(largest, 2 * (1 + 107));  // a data packet and one parity packet
    FEC_DestroyDecoder(&fec);
    AUDIO_Codec_Release(&dec);
  }
}

TEST_F(SendStageTest, FecModeAndShapeBounds) {
  ASSERT_EQ(stage_.SetCodec(AUDIO_CODEC_OPUS_VOICE), 1);
  EXPECT_EQ(stage_.EnableFEC(6), 0);
  EXPECT_EQ(stage_.EnableFEC(-1), 0);
  EXPECT_EQ(stage_.GetFECType(), 0);
  EXPECT_EQ(stage_.EnableFEC(0), 1);
  EXPECT_EQ(LinesWith("EnableFEC"), 0);
  EXPECT_EQ(stage_.EnableFEC(2), 1);
  EXPECT_EQ(LinesWith("<CAudioProcesser::EnableFEC> m_bFECType = 2,K:6, N:12, Join:2"), 1);
  EXPECT_EQ(stage_.EnableFEC(2), 1);
  EXPECT_EQ(LinesWith("EnableFEC"), 1);
  struct Shape {
    int k, n, join;
    BOOL ok;
  };
  for (Shape s : {Shape{4, 3, 2, 0}, Shape{0, 0, 4, 0}, Shape{33, 33, 2, 0}, Shape{-1, 4, 2, 0}, Shape{4, 33, 2, 0},
                  Shape{2, 4, -1, 0}}) {
    EXPECT_EQ(stage_.SetFEC(s.k, s.n, s.join), s.ok) << s.k << "/" << s.n << "/" << s.join;
  }
  // The refused shapes changed nothing: still mode 2, still protected 2-frame blocks.
  EXPECT_EQ(Feed(VoiceFrame(0)), 1);
  EXPECT_EQ(out_.nDataLen, 0);
  EXPECT_EQ(Feed(VoiceFrame(1)), 1);
  EXPECT_EQ(out_.nFECType, 2);
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_EQ(stage_.SetFEC(32, 32, 3), 1);
  EXPECT_EQ(stage_.SetFEC(0, 0, 0), 1);
}

// Plain mode with 2-frame blocks (SetFEC(0, 0, 2)): silent blocks are not sent at all.
TEST_F(SendStageTest, SilentBlocksAreDroppedInPlainMode) {
  ASSERT_EQ(stage_.SetCodec(AUDIO_CODEC_OPUS_VOICE), 1);
  ASSERT_EQ(stage_.SetFEC(0, 0, 2), 1);
  EXPECT_EQ(stage_.SetSilenceDetect(1), 1);
  EXPECT_EQ(stage_.GetSilenceDetect(), 1);
  std::vector<short> quiet(320, 0);
  int sent = 0;
  int32_t lastSeq = 0;
  for (int block = 0; block < 30; ++block) {
    ASSERT_EQ(Feed(quiet), 1);
    ASSERT_EQ(Feed(quiet), 1);
    if (out_.nDataLen > 0) {
      ++sent;
      EXPECT_EQ(out_.nSequence, lastSeq + 1);
      lastSeq = out_.nSequence;
      EXPECT_EQ(out_.nDataLen, 100);
    }
  }
  EXPECT_EQ(sent, 25);  // the detector needs 25 silent blocks before it says so
  // Speech goes out again at once, numbered on from the last packet sent.
  Feed(VoiceFrame(0));
  Feed(VoiceFrame(1));
  EXPECT_EQ(out_.nDataLen, 100);
  EXPECT_EQ(out_.nSequence, lastSeq + 1);
}

// Protected mode: a silent block still goes to the coder, as a 1-byte block.
TEST_F(SendStageTest, SilentBlocksBecomeOneByteBlocksWhenProtected) {
  ASSERT_EQ(stage_.SetCodec(AUDIO_CODEC_OPUS_VOICE), 1);
  ASSERT_EQ(stage_.EnableFEC(1), 1);
  stage_.SetSilenceDetect(1);
  IFecDecoder* fec = FEC_CreateDecoder(80);
  std::vector<short> quiet(320, 0);
  std::vector<int> lengths;
  int32_t seq = 0;
  for (int block = 0; block < 32; ++block) {
    Feed(quiet);
    ASSERT_EQ(Feed(quiet), 1);
    EXPECT_EQ(out_.nSequence, ++seq);  // one packet per block, silent or not
    for (const Bytes& p : Records()) {
      ASSERT_NE(fec->Put(p.data(), BYTE(p.size())), 0);
      int len = 0, count = 0;
      while (fec->GetBlock(&len, &count, 0)) lengths.push_back(len);
    }
  }
  ASSERT_EQ(lengths.size(), 32u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(lengths[size_t(i)], 100) << i;
  for (int i = 25; i < 32; ++i) EXPECT_EQ(lengths[size_t(i)], 1) << i;
  FEC_DestroyDecoder(&fec);
}

// Raw PCM blocks are too long for a coder packet: a protected mode is refused while raw PCM is
// the codec, and raw PCM while a protected mode is on; the refusal is logged at level 2 (the
// engine's log keeps it) and the stage goes on sending with what it had.
TEST_F(SendStageTest, SettingsTheCoderCannotCarryAreRefused) {
  ASSERT_EQ(stage_.SetCodec(AUDIO_CODEC_PCM), 1);
  EXPECT_EQ(stage_.EnableFEC(1), 0);
  EXPECT_EQ(LinesWith("<CAudioProcesser::EnableFEC>,FEC type 1 does not fit codec 1"), 1);
  EXPECT_EQ(stage_.GetFECType(), 0);
  EXPECT_EQ(stage_.SetFEC(4, 8, 2), 0);
  EXPECT_EQ(LinesWith("<CAudioProcesser::SetFEC>,K:4 N:8 Join:2 cannot carry 640-byte frames"), 1);
  EXPECT_EQ(Feed(VoiceFrame(0)), 1);
  EXPECT_EQ(out_.nDataLen, 640);
  EXPECT_EQ(out_.nFECType, 0);

  CAudioProcesser stage;
  ASSERT_EQ(stage.SetCodec(AUDIO_CODEC_OPUS_VOICE), 1);
  ASSERT_EQ(stage.EnableFEC(3), 1);
  EXPECT_EQ(stage.SetCodec(AUDIO_CODEC_PCM), 0);
  EXPECT_EQ(LinesWith("<CAudioProcesser::SetCodec>,codec 1 (640 bytes a frame) does not fit FEC type 3"), 1);
  EXPECT_EQ(stage.GetCodecType(), AUDIO_CODEC_OPUS_VOICE);
  EXPECT_EQ(stage.GetFECType(), 3);
  EXPECT_EQ(stage.SetCodec(AUDIO_CODEC_OPUS_RECORD), 1);  // 2 x 80 bytes fit
}

// Records that would not fit the room are dropped whole (never a cut length byte), and no
// packet of that frame leaks into the next one.
TEST_F(SendStageTest, RecordsBeyondTheRoomDropTheFrameOutput) {
  ASSERT_EQ(stage_.SetCodec(AUDIO_CODEC_OPUS_VOICE), 1);
  ASSERT_EQ(stage_.EnableFEC(1), 1);
  for (int f = 0; f < 8; ++f) {  // group 0: its data packets, one a block
    Feed(VoiceFrame(f));
    EXPECT_EQ(Records().size(), f % 2 ? 1u : 0u);
  }
  const int32_t seq = out_.nSequence;
  Feed(VoiceFrame(8));
  EXPECT_EQ(Feed(VoiceFrame(9), 150), 0);  // group 0's first parity and group 1's first block
  EXPECT_EQ(out_.nDataLen, 0);
  EXPECT_EQ(LinesWith("frame dropped"), 1);
  Feed(VoiceFrame(10));
  ASSERT_EQ(Feed(VoiceFrame(11)), 1);
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);  // only the next parity packet and the new block's data packet
  EXPECT_EQ(out_.nSequence, seq + 1);
  EXPECT_EQ(records[0][0], 0);  // group 0,
  EXPECT_EQ(records[0][2], 5);  // its second parity packet
  EXPECT_EQ(records[1][0], 1);  // group 1,
  EXPECT_EQ(records[1][2], 1);  // its second block
}

// The engine's encode-failure line, GBK bytes as on Windows.
TEST_F(SendStageTest, EncodingFailureIsLoggedWithResultAndRoom) {
  ASSERT_EQ(stage_.SetCodec(AUDIO_CODEC_PCM), 1);
  EXPECT_EQ(Feed(VoiceFrame(0), 600), 0);
  EXPECT_EQ(LinesWith("<CAudioProcesser::ProcessNoFEC>,\xd2\xf4\xc6\xb5\xb1\xe0\xc2\xeb\xca\xa7\xb0\xdc"), 1);
  EXPECT_EQ(LinesWith(":0,"), 1);
  EXPECT_EQ(LinesWith(":600"), 1);
  EXPECT_EQ(Feed(VoiceFrame(1)), 1);
}

TEST_F(SendStageTest, FramesOfTheWrongSizeAreRefused) {
  ASSERT_EQ(stage_.SetCodec(AUDIO_CODEC_OPUS_VOICE), 1);
  ASSERT_EQ(stage_.SetFEC(0, 0, 2), 1);
  EXPECT_EQ(Feed(VoiceFrame(0)), 1);
  EXPECT_EQ(Feed(std::vector<short>(400, 1)), 0);
  EXPECT_EQ(LinesWith("frame of 800 bytes refused"), 1);
  EXPECT_EQ(Feed(VoiceFrame(1)), 1);  // the waiting frame's partner
  EXPECT_EQ(out_.nDataLen, 100);
}

TEST_F(SendStageTest, StoredParameters) {
  EXPECT_EQ(stage_.GetProcFlag(), 0);
  EXPECT_EQ(stage_.SetProcFlag(77), 1);
  EXPECT_EQ(stage_.GetProcFlag(), 77);
  EXPECT_EQ(stage_.GetSilenceDetect(), 0);
  EXPECT_EQ(stage_.SetSilenceDetect(0), 1);
}

// Codec and mode changes from another thread never fall inside a frame's processing.
TEST_F(SendStageTest, SettingsChangeWhileFramesFlow) {
  ASSERT_EQ(stage_.SetCodec(AUDIO_CODEC_OPUS_VOICE), 1);
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int i = 0; !stop; ++i) {
      stage_.EnableFEC(i % 6);
      stage_.SetCodec(i % 3 ? AUDIO_CODEC_OPUS_VOICE : AUDIO_CODEC_OPUS_RECORD);
    }
  });
  Bytes buf(64 + kRoom);
  for (int f = 0; f < 400; ++f) {
    auto pcm = VoiceFrame(f);
    AUDIO_FRAME_INFO in{1, 0, 1, 0, f, 0, 640, reinterpret_cast<uint8_t*>(pcm.data())};
    AUDIO_FRAME_INFO out{1, 0, 0, 0, 0, 0, kRoom, &buf[64]};
    stage_.Process(&in, &out);
    ASSERT_GE(out.nDataLen, 0);
    ASSERT_LE(out.nDataLen, kRoom);
  }
  stop = true;
  changer.join();
}

}  // namespace
