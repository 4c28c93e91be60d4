// Every codec with every FEC mode, set in either order: a pair the engine accepts sends packets
// that a far engine plays; a pair whose blocks the coder cannot carry is refused with 0 and a
// line the engine's log keeps (level 2 passes its threshold of 1), and the engine goes on with
// its earlier setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio/engine/audio_instance.h"
#include "audio/sendstage/audio_fec_mode.h"
#include "engine_test_support.h"
#include "foundation/log.h"
#include "platform/os/debug_output.h"

namespace {

// The engine library's log as QvAudio sets it up (wrap variant, threshold 1), read through the
// debugger output.
class EngineLog {
 public:
  EngineLog() {
    log_.SetLevel(1);
    previous_ = qv::os::SetDebugOutputHook([this](const std::string& s) { text_ += s; });
    SetDefaultLog(&log_);
  }
  ~EngineLog() {
    SetDefaultLog(nullptr);
    qv::os::SetDebugOutputHook(previous_);
  }
  bool Has(const std::string& s) const { return text_.find(s) != std::string::npos; }
  const std::string& Text() const { return text_; }

 private:
  CLog log_{LOG_TO_DEBUGGER, nullptr, false};
  qv::os::DebugOutputHook previous_;
  std::string text_;
};

TEST(SettingsTable, EveryCodecWithEveryFecModeSendsOrIsRefused) {
  const int codecs[] = {AUDIO_CODEC_PCM, AUDIO_CODEC_OPUS_VOICE, AUDIO_CODEC_OPUS_RECORD};
  for (int codec : codecs) {
    for (int fec = 0; fec < kAudioFecModeCount; ++fec) {
      for (bool codecFirst : {true, false}) {
        SCOPED_TRACE(testing::Message() << "codec " << codec << " FEC " << fec
                                        << (codecFirst ? ", codec set first" : ", FEC set first"));
        const bool fits = codec != AUDIO_CODEC_PCM || fec == 0;
        EngineLog log;
        CAudioInstance a(&enginetest::Mixers());
        // An earlier working setting to fall back on: Opus voice without protection.
        int v = AUDIO_CODEC_OPUS_VOICE, zero = 0;
        ASSERT_EQ(a.SetParam(AUDIO_PARAM_CODEC_TYPE, &v), 1);
        ASSERT_EQ(a.SetParam(AUDIO_PARAM_FEC_TYPE, &zero), 1);
        int c = codec, f = fec;
        int first, second;
        if (codecFirst) {
          first = a.SetParam(AUDIO_PARAM_CODEC_TYPE, &c);
          second = a.SetParam(AUDIO_PARAM_FEC_TYPE, &f);
        } else {
          first = a.SetParam(AUDIO_PARAM_FEC_TYPE, &f);
          second = a.SetParam(AUDIO_PARAM_CODEC_TYPE, &c);
        }
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, fits ? 1 : 0);
        int codecNow = 0, fecNow = 0;
        a.GetParam(AUDIO_PARAM_CODEC_TYPE, &codecNow);
        a.GetParam(AUDIO_PARAM_FEC_TYPE, &fecNow);
        if (fits) {
          EXPECT_EQ(codecNow, codec);
          EXPECT_EQ(fecNow, fec);
          EXPECT_FALSE(log.Has("refused"));
        } else {
          EXPECT_TRUE(log.Has("refused")) << log.Text();
          // What the refused call would have changed stays as it was.
          EXPECT_EQ(codecNow, codecFirst ? codec : AUDIO_CODEC_OPUS_VOICE);
          EXPECT_EQ(fecNow, codecFirst ? 0 : fec);
        }

        // Whatever was accepted sends, and the far engine plays it.
        const std::vector<enginetest::Datagram> sent = enginetest::Send(a, 60);
        ASSERT_GE(sent.size(), 30u);
        CAudioInstance b(&enginetest::Mixers());
        b.AddStream(1);
        std::vector<short> played;
        enginetest::Receive(b, sent, [](int) { return false; }, 60 / int(sent.size()), &played);
        AudioSource::Counts counts;
        ASSERT_TRUE(b.Mixer().StreamCounts(1, &counts));
        EXPECT_EQ(counts.framesQueued, 60u);
        long loud = 0;
        for (short s : played) loud += std::abs(s) > 500;
        EXPECT_GT(loud, 8000) << "far end played " << played.size() << " samples";
      }
    }
  }
}

}  // namespace
