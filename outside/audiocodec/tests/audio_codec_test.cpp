/*
 * Checks the codec library through its C entry points: the info table and the created codecs
 * agree, bad types and modes give null, PCM round-trips bit for bit, calls that do not fit are
 * refused, and Opus gives fixed-size frames whose decoded speech correlates with the input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "outside/audiocodec/audio_codec.h"

namespace {

// One 20-ms frame at 16 kHz: 320 samples, 640 bytes.
constexpr int kFrame = 320;

// Speech-like test signal: a gliding voiced source (harmonics) through two resonances, with
// syllable-rate loudness changes and short unvoiced noise bursts.
std::vector<short> SpeechLike(int samples, unsigned seed) {
  // The seed is fixed, so each seed gives the same signal on every run.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<short> v(static_cast<size_t>(samples));
  double phase = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0;
  for (int i = 0; i < samples; ++i) {
    double t = i / 16000.0;
    // The pitch glides between 80 and 160 Hz at 1.3 cycles per second.
    double f0 = 120 + 40 * std::sin(2 * M_PI * 1.3 * t);
    phase += 2 * M_PI * f0 / 16000.0;
    double src = 0;
    // Twenty harmonics at 1/h amplitude give a buzzy, sawtooth-like source.
    for (int h = 1; h <= 20; ++h) src += std::sin(h * phase) / h;
    // Replaces the source for the last 0.08 s of every half second.
    if (std::fmod(t, 0.5) > 0.42) src = 0.6 * noise(rng);  // unvoiced stretch
    // Two resonators near 700 Hz and 1800 Hz.
    double r = 0.97, a1 = 2 * r * std::cos(2 * M_PI * 700 / 16000.0), a2 = -r * r;
    // A two-pole resonator with poles at radius 0.97, fed by the same source as the second one.
    double y = src + a1 * y1 + a2 * y2;
    y2 = y1, y1 = y;
    double b1 = 2 * r * std::cos(2 * M_PI * 1800 / 16000.0);
    double z = src + b1 * z1 + a2 * z2;
    z2 = z1, z1 = z;
    // A rectified 2 Hz sine: loudness swells four times a second, between 0.35 and 1.
    double env = 0.35 + 0.65 * std::fabs(std::sin(2 * M_PI * 2.0 * t));
    // Clamped to stay inside the short range.
    v[size_t(i)] = short(std::clamp(350.0 * env * (0.6 * y + 0.4 * z), -32000.0, 32000.0));
  }
  return v;
}

// Best normalised correlation of b against a over lags 0..maxLag (codec delay).
double BestCorrelation(const std::vector<short>& a, const std::vector<short>& b, int maxLag, int* lagOut) {
  double best = -1;
  for (int lag = 0; lag <= maxLag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    // Skips the first 1600 samples, 0.1 s, and stops where the shifted index would leave b.
    for (size_t i = 1600; i + size_t(lag) < b.size(); ++i) {
      double x = a[i], y = b[i + size_t(lag)];
      ab += x * y, aa += x * x, bb += y * y;
    }
    // The small term avoids dividing by zero when either signal is silent.
    double c = ab / std::sqrt(aa * bb + 1e-9);
    // Only a strictly higher value replaces the best, so ties keep the smaller lag.
    if (c > best) best = c, *lagOut = lag;
  }
  return best;
}

TEST(AudioCodecInfo, ListsTheTypesWithTheirSizes) {
  ASSERT_EQ(AUDIO_Codec_GetCount(), 3);
  struct Row {
    int type, bitRate, coded;
  };
  // PCM's rate is 16000 samples x 16 bits.
  const Row rows[] = {{1, 256000, 640}, {2, 20000, 50}, {7, 32000, 80}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(AUDIO_Codec_GetInfo(BYTE(i), AUDIO_CODEC_INFO_TYPE, 0, 0), rows[i].type);
    EXPECT_EQ(AUDIO_Codec_GetInfo(BYTE(i), AUDIO_CODEC_INFO_BITRATE, 0, 0), rows[i].bitRate);
    EXPECT_EQ(AUDIO_Codec_GetInfo(BYTE(i), AUDIO_CODEC_INFO_CODED_SIZE, 0, 0), rows[i].coded);
    EXPECT_EQ(AUDIO_Codec_GetInfo(BYTE(i), AUDIO_CODEC_INFO_PCM_SIZE, 0, 0), 640);
    EXPECT_EQ(AUDIO_Codec_GetInfo(BYTE(i), AUDIO_CODEC_INFO_SAMPLE_RATE, 0, 0), 16000);
    for (int mode : {AUDIO_CODEC_ENCODER, AUDIO_CODEC_DECODER}) {
      IAudioCodec* c = AUDIO_Codec_Create(BYTE(rows[i].type), mode);
      // Every listed type must be creatable in both roles.
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->GetCodedFrameSize(), rows[i].coded);
      EXPECT_EQ(c->GetPcmFrameSize(), 640);
      EXPECT_EQ(c->GetBitRate(), rows[i].bitRate);
      AUDIO_Codec_Release(&c);
      // Release sets the caller's pointer to null.
      EXPECT_EQ(c, nullptr);
    }
  }
  // Index 3 is one past the last codec, and field 9 is not defined.
  EXPECT_EQ(AUDIO_Codec_GetInfo(3, AUDIO_CODEC_INFO_TYPE, 0, 0), -1);
  EXPECT_EQ(AUDIO_Codec_GetInfo(0, 9, 0, 0), -1);
}

TEST(AudioCodecInfo, UnknownTypesAndModesGiveNull) {
  // Types absent from the table, including values beyond the 5-bit range.
  for (int type : {0, 3, 15, 31, 255}) EXPECT_EQ(AUDIO_Codec_Create(BYTE(type), AUDIO_CODEC_ENCODER), nullptr) << type;
  // 17 combines both mode bits and is still refused.
  for (int mode : {0, 2, 17, -1}) EXPECT_EQ(AUDIO_Codec_Create(AUDIO_CODEC_PCM, mode), nullptr) << mode;
  // Both a null handle pointer and a pointer to null are ignored.
  AUDIO_Codec_Release(nullptr);
  IAudioCodec* none = nullptr;
  AUDIO_Codec_Release(&none);
}

TEST(PcmCodec, RoundTripsExactly) {
  IAudioCodec* enc = AUDIO_Codec_Create(AUDIO_CODEC_PCM, AUDIO_CODEC_ENCODER);
  IAudioCodec* dec = AUDIO_Codec_Create(AUDIO_CODEC_PCM, AUDIO_CODEC_DECODER);
  auto pcm = SpeechLike(3 * kFrame, 1);
  std::vector<BYTE> coded(2048);
  // 1920 bytes is three frames, and PCM codes each frame to 640 bytes.
  ASSERT_EQ(enc->Encode(pcm.data(), 1920, coded.data(), 2048), 1920);
  std::vector<short> back(3 * kFrame);
  ASSERT_EQ(dec->Decode(coded.data(), 1920, back.data(), 1920), 1920);
  // Coding is a plain copy, so equality is exact.
  EXPECT_EQ(back, pcm);
  AUDIO_Codec_Release(&enc);
  AUDIO_Codec_Release(&dec);
}

// Part frames, too little room and the wrong role are refused without writing.
TEST(AudioCodecLimits, RefusesWhatDoesNotFit) {
  for (BYTE type : {AUDIO_CODEC_PCM, AUDIO_CODEC_OPUS_VOICE}) {
    IAudioCodec* enc = AUDIO_Codec_Create(type, AUDIO_CODEC_ENCODER);
    IAudioCodec* dec = AUDIO_Codec_Create(type, AUDIO_CODEC_DECODER);
    const int coded = enc->GetCodedFrameSize();
    std::vector<short> pcm(2 * kFrame, 100);
    std::vector<BYTE> out(2048, 0xEE);
    // 641 bytes is not whole frames; 0 bytes is refused too.
    EXPECT_EQ(enc->Encode(pcm.data(), 641, out.data(), 2048), 0);
    EXPECT_EQ(enc->Encode(pcm.data(), 0, out.data(), 2048), 0);
    // The room is one byte short of two coded frames.
    EXPECT_EQ(enc->Encode(pcm.data(), 1280, out.data(), 2 * coded - 1), 0);
    // The failed calls wrote nothing.
    EXPECT_EQ(out[0], 0xEE);
    // Each object does only its own role.
    EXPECT_EQ(dec->Encode(pcm.data(), 640, out.data(), 2048), 0);
    ASSERT_EQ(enc->Encode(pcm.data(), 1280, out.data(), 2048), 2 * coded);
    EXPECT_EQ(enc->Decode(out.data(), coded, pcm.data(), 640), 0);
    // Room for one frame of two: only that frame is decoded.
    EXPECT_EQ(dec->Decode(out.data(), 2 * coded, pcm.data(), 1000), 640);
    // One byte short of a frame decodes nothing.
    EXPECT_EQ(dec->Decode(out.data(), coded - 1, pcm.data(), 1280), 0);
    AUDIO_Codec_Release(&enc);
    AUDIO_Codec_Release(&dec);
  }
}

// Opus: every frame has the fixed coded size, and speech comes back correlated at 0.8 or more
// with the input (about 0.86 measured; the noise bursts cannot be matched wave for wave).
TEST(OpusCodec, FixedSizeFramesAndFaithfulSpeech) {
  struct Case {
    BYTE type;
    double floor;
  };
  for (Case c : {Case{AUDIO_CODEC_OPUS_VOICE, 0.8}, Case{AUDIO_CODEC_OPUS_RECORD, 0.8}}) {
    IAudioCodec* enc = AUDIO_Codec_Create(c.type, AUDIO_CODEC_ENCODER);
    IAudioCodec* dec = AUDIO_Codec_Create(c.type, AUDIO_CODEC_DECODER);
    const int coded = enc->GetCodedFrameSize();
    const int frames = 150;  // 3 s, encoded two frames at a time as the send stage does
    auto pcm = SpeechLike(frames * kFrame, 2);
    // Ten frames, 200 ms, of zeros are inserted at frame 40 and the tail is cut back to 150
    // frames, so silence must still code at full size.
    pcm.insert(pcm.begin() + 40 * kFrame, 10 * kFrame, 0);  // a stretch of digital silence
    pcm.resize(size_t(frames) * kFrame);
    std::vector<short> back;
    for (int f = 0; f < frames; f += 2) {
      BYTE out[256];
      // 1280 bytes is two frames, and 256 bytes holds two of the larger 80-byte frames.
      ASSERT_EQ(enc->Encode(&pcm[size_t(f) * kFrame], 1280, out, sizeof out), 2 * coded) << f;
      short pcmOut[2 * kFrame];
      // sizeof gives 1280 bytes of room, exactly two frames.
      ASSERT_EQ(dec->Decode(out, 2 * coded, pcmOut, sizeof pcmOut), 1280);
      back.insert(back.end(), pcmOut, pcmOut + 2 * kFrame);
    }
    int lag = 0;
    // Lags up to 400 samples, 25 ms, allow for the coder's delay.
    double corr = BestCorrelation(pcm, back, 400, &lag);
    // Records the measured value in the test report.
    RecordProperty("type" + std::to_string(c.type) + "_correlation", std::to_string(corr));
    EXPECT_GE(corr, c.floor) << "type " << int(c.type) << " lag " << lag;
    AUDIO_Codec_Release(&enc);
    AUDIO_Codec_Release(&dec);
  }
}

}  // namespace
