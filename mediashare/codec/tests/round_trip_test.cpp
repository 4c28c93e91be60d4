// Real encodes and decodes through the wrappers and libavcodec's codecs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mediashare/codec/media_decoder.h"
#include "mediashare/codec/media_encoder.h"
#include "platform/com/task_mem.h"

namespace {

// RGB24 rows round up to 4 bytes: width 321 gives 963+3 = 966, masked to 964.
int Stride24(int w) { return (w * 3 + 3) & ~3; }

// A bottom-up RGB24 picture: smooth gradients moving with the frame number, and a square.
std::vector<uint8_t> Pattern(int w, int h, int frame) {
  // A 40x40 square starts at x = 20+frame and moves one pixel per frame; the third byte varies
  // from 38 to 218.
  std::vector<uint8_t> p(size_t(Stride24(w)) * h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = p.data() + size_t(y) * Stride24(w);
    for (int x = 0; x < w; ++x) {
      const bool square = x >= 20 + frame && x < 60 + frame && y >= 30 && y < 70;
      row[3 * x + 0] = square ? 30 : uint8_t((x * 255) / w);
      row[3 * x + 1] = square ? 220 : uint8_t((y * 255) / h);
      row[3 * x + 2] = uint8_t(128 + 90 * std::sin((x + y + 4 * frame) / 17.0));
    }
  }
  return p;
}

// PSNR over the top-left cw x ch pixels of two w-wide pictures (all of them by default).
double Psnr(const std::vector<uint8_t>& a, const uint8_t* b, int w, int h, int cw = 0, int ch = 0) {
  // The stride comes from the full width before cw and ch shrink the compared area, so the rows
  // still line up; row padding is never compared.
  const int stride = Stride24(w);
  if (cw > 0) w = cw;
  if (ch > 0) h = ch;
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 3 * w; ++x) {
      const double d = double(a[size_t(y) * stride + x]) - b[size_t(y) * stride + x];
      sum += d * d;
    }
  const double mse = sum / (double(w) * h * 3);
  // Identical pictures give 99 instead of infinity; an MSE of 6.5 gives 10*log10(65025/6.5), about
  // 40 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// 24-bit RGB with FOURCC 0 maps to colour code 12. A key interval of 10 frames at 15 fps leads the
// WMV test to expect key frames 0, 10 and 20.
MEDIA_VIDEO_ENC_PARAM VideoParam(int w, int h, uint16_t version) {
  MEDIA_VIDEO_ENC_PARAM p{};
  p.wWidth = uint16_t(w);
  p.wHeight = uint16_t(h);
  p.wFrameRate = 15;
  p.wBitCount = 24;
  p.dwFourCC = 0;
  p.wCodecVersion = version;
  p.wKeyInterval = 10;
  p.wQuality = 80;
  p.dwBitrate = 300000;
  return p;
}

struct VideoRun {
  std::vector<int> keys;
  double minPsnr = 99;
  double minInnerPsnr = 99;  // without the last column and row
  VIDEOINFOHEADER format{};
  int decodedLength = 0;
};

// Encodes frames of the pattern and decodes them back to RGB24.
VideoRun RunVideo(int w, int h, int frames, CODEC_FORMAT_DESC* descOut = nullptr) {
  // EXPECT rather than ASSERT lets a failed step still return a run whose fields the caller
  // checks.
  VideoRun run;
  CMediaEncoder encoder;
  const MEDIA_VIDEO_ENC_PARAM param = VideoParam(w, h, 2);
  EXPECT_EQ(S_OK, encoder.OpenVideo(&param)) << std::hex << encoder.Video().LastResult();
  CODEC_FORMAT_DESC desc{};
  EXPECT_EQ(1, encoder.GetVideoFormat(&desc));
  // The encoder's format block is reused as the decoder's input, with the tag set to request a
  // colour code.
  desc.bTag = 12;  // RGB24 out
  CMediaDecoder decoder;
  EXPECT_EQ(1, decoder.OpenVideo(&desc));
  EXPECT_EQ(1, decoder.GetVideoFormat(&run.format));
  // The picture buffer has 64 bytes beyond one frame, so a decoded length other than stride*h can
  // show up.
  std::vector<uint8_t> packet(1 << 20), picture(size_t(Stride24(w)) * h + 64);
  for (int i = 0; i < frames; ++i) {
    const std::vector<uint8_t> in = Pattern(w, h, i);
    int length = int(packet.size()), key = 0;
    EXPECT_EQ(S_OK, encoder.EncodeVideo(in.data(), int(in.size()), packet.data(), &length, &key)) << i;
    if (key) run.keys.push_back(i);
    int outLength = int(picture.size());
    EXPECT_EQ(1, decoder.DecodeVideo(packet.data(), length, picture.data(), &outLength)) << i;
    run.decodedLength = outLength;
    // PSNR counts only when a whole frame came back; any other length zeroes both minimums so the
    // thresholds fail.
    if (outLength == Stride24(w) * h) {
      run.minPsnr = std::min(run.minPsnr, Psnr(in, picture.data(), w, h));
      run.minInnerPsnr = std::min(run.minInnerPsnr, Psnr(in, picture.data(), w, h, w - 1, h - 1));
    } else {
      run.minPsnr = run.minInnerPsnr = 0;
    }
  }
  // When the caller takes the descriptor, it also takes on freeing pFormat.
  if (descOut != nullptr) {
    *descOut = desc;
  } else {
    CoTaskMemFree(desc.pFormat);
  }
  return run;
}

TEST(VideoRoundTrip, Wmv3AskedEncodesWmv2WithKeyFramesAtTheKeyDistance) {
  CODEC_FORMAT_DESC desc{};
  // Thirty frames with a 10-frame key interval give keys at frames 0, 10 and 20.
  const VideoRun run = RunVideo(176, 144, 30, &desc);
  EXPECT_EQ((std::vector<int>{0, 10, 20}), run.keys);
  EXPECT_GT(run.minPsnr, 30.0);
  // The format says WMV2 and carries its 4 private bytes after the 88.
  ASSERT_EQ(92, desc.bLength);
  qv::ByteReader r(desc.pFormat, desc.bLength);
  VIDEOINFOHEADER v;
  ASSERT_TRUE(ReadVideoInfo(r, &v));
  EXPECT_EQ(MakeFourCC("WMV2"), v.bmiHeader.biCompression);
  EXPECT_EQ(44u, v.bmiHeader.biSize);
  EXPECT_EQ(176, v.bmiHeader.biWidth);
  EXPECT_EQ(300000u, v.dwBitRate);
  // 10,000,000 / 15 fps = 666666.67, truncated to 666666 in 100-ns units.
  EXPECT_EQ(666666, v.AvgTimePerFrame);
  CoTaskMemFree(desc.pFormat);
  EXPECT_EQ(MakeFourCC("WMV2"), v.bmiHeader.biCompression);
  EXPECT_EQ(24, run.format.bmiHeader.biBitCount);
  EXPECT_EQ(0u, run.format.bmiHeader.biCompression);
}

TEST(VideoRoundTrip, OddPictureComesBackAtItsOwnSize) {
  // The odd size checks that the stride is padded (964 bytes) and the size is carried through to
  // the decoder. The last column and row are left out of the inner PSNR.
  const VideoRun run = RunVideo(321, 241, 5);
  EXPECT_EQ(321, run.format.bmiHeader.biWidth);
  EXPECT_EQ(241, run.format.bmiHeader.biHeight);
  EXPECT_EQ(Stride24(321) * 241, run.decodedLength);
  EXPECT_GT(run.minInnerPsnr, 28.0) << run.minPsnr;
}

TEST(VideoRoundTrip, Wmv1EncodesAndDecodes) {
  CMediaEncoder encoder;
  const MEDIA_VIDEO_ENC_PARAM param = VideoParam(176, 144, 0);
  ASSERT_EQ(S_OK, encoder.OpenVideo(&param));
  CODEC_FORMAT_DESC desc{};
  ASSERT_EQ(1, encoder.GetVideoFormat(&desc));
  // WMV1 carries no private bytes, so the block is the bare 88.
  EXPECT_EQ(88, desc.bLength);  // no private data
  desc.bTag = 12;
  CMediaDecoder decoder;
  ASSERT_EQ(1, decoder.OpenVideo(&desc));
  CoTaskMemFree(desc.pFormat);
  std::vector<uint8_t> packet(1 << 20), picture(size_t(Stride24(176)) * 144);
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> in = Pattern(176, 144, i);
    int length = int(packet.size()), key = 0;
    ASSERT_EQ(S_OK, encoder.EncodeVideo(in.data(), int(in.size()), packet.data(), &length, &key));
    int outLength = int(picture.size());
    ASSERT_EQ(1, decoder.DecodeVideo(packet.data(), length, picture.data(), &outLength));
    // The picture buffer is exactly one frame here, so each decode must fill it.
    ASSERT_EQ(int(picture.size()), outLength);
    EXPECT_GT(Psnr(in, picture.data(), 176, 144), 30.0);
  }
}

// The strongest frequency of a mono view of interleaved PCM, from zero crossings.
double Frequency(const std::vector<int16_t>& pcm, int channels, int rate, size_t skip) {
  // Crossings are counted on channel 0 only, after skip samples. With two crossings per cycle, 11
  // crossings over 200 samples at 16000 Hz give 5 cycles and 400 Hz; fewer than 2 crossings give
  // 0.
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = skip + 1; i < pcm.size() / channels; ++i) {
    if ((pcm[(i - 1) * channels] < 0) != (pcm[i * channels] < 0)) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) / 2.0 * rate / double(last - first);
}

struct AudioCase {
  uint32_t rate;
  uint16_t channels;
  uint32_t bitrate;
};

class AudioRoundTrip : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioRoundTrip, ToneKeepsItsFrequencyAndLength) {
  const AudioCase c = GetParam();
  MEDIA_AUDIO_ENC_PARAM param{};
  param.wCodecKind = 0;
  param.dwBitrate = c.bitrate;
  param.wfx = MakePcmFormat(c.rate, c.channels);
  CMediaEncoder encoder;
  ASSERT_EQ(S_OK, encoder.OpenAudio(&param)) << std::hex << encoder.Audio().LastResult();
  CODEC_FORMAT_DESC desc{};
  ASSERT_EQ(1, encoder.GetAudioFormat(&desc));
  desc.bTag = 2;
  CMediaDecoder decoder;
  ASSERT_EQ(1, decoder.OpenAudio(&desc));
  WAVEFORMATEX coded;
  {
    qv::ByteReader r(desc.pFormat, desc.bLength);
    ReadWaveFormat(r, &coded);
  }
  CoTaskMemFree(desc.pFormat);
  // 1 s of 440 Hz in 20-ms blocks.
  const size_t total = c.rate;
  std::vector<int16_t> tone(total * c.channels);
  for (size_t i = 0; i < total; ++i)
    for (int ch = 0; ch < c.channels; ++ch)
      tone[i * c.channels + ch] = int16_t(12000 * std::sin(2 * M_PI * 440.0 * double(i) / c.rate));
  // 20 ms is rate/50: 320 frames at 16000 Hz, fed as block*channels*2 bytes of 16-bit PCM.
  const size_t block = c.rate / 50;
  std::vector<int16_t> decoded;
  std::vector<uint8_t> packet(65536), pcm(1 << 20);
  REFERENCE_TIME lastStart = -1;
  for (size_t at = 0; at < total; at += block) {
    // Times are in 100-ns units: at 320 and rate 16000 the start is 200000. The encoder may
    // overwrite both values.
    REFERENCE_TIME start = REFERENCE_TIME(at) * 10000000 / c.rate, duration = REFERENCE_TIME(block) * 10000000 / c.rate;
    int length = int(packet.size());
    if (encoder.EncodeAudio(reinterpret_cast<const BYTE*>(&tone[at * c.channels]), int(block * c.channels * 2),
                            packet.data(), &length, &start, &duration) != S_OK)
      continue;  // the encoder is still filling a frame
    // Each packet must be whole coded blocks, with start times that keep rising.
    EXPECT_EQ(0, length % coded.nBlockAlign);
    EXPECT_GT(start, lastStart);
    lastStart = start;
    int outLength = int(pcm.size());
    ASSERT_EQ(1, decoder.DecodeAudio(packet.data(), length, pcm.data(), &outLength));
    const size_t old = decoded.size();
    // The decoded length is in bytes, so halving it gives 16-bit samples.
    decoded.resize(old + size_t(outLength) / 2);
    if (outLength > 0) std::memcpy(decoded.data() + old, pcm.data(), size_t(outLength));
  }
  // At 16000 Hz the frame is 512: 16000 % 512 = 128, so fewer than 128+1024+1 = 1153 samples may
  // be missing.
  const size_t frame = c.rate >= 32000 ? 2048 : c.rate >= 22050 ? 1024 : 512;
  const size_t got = decoded.size() / c.channels;
  // Missing at the end: the partial frame the encoder keeps, its one frame of delay and the
  // decoder's first frame, which only primes its overlap.
  EXPECT_LT(total - std::min(total, got), total % frame + 2 * frame + 1) << got;
  EXPECT_LE(got, total);
  // The first frame of samples is skipped before measuring, and the result must lie within 4 Hz of
  // 440.
  EXPECT_NEAR(440.0, Frequency(decoded, c.channels, int(c.rate), frame), 4.0);
}

// Two cases run: mono 16 kHz at 32 kbit/s and stereo 44.1 kHz at 64 kbit/s, covering both
// frame-size branches.
INSTANTIATE_TEST_SUITE_P(Wma, AudioRoundTrip,
                         ::testing::Values(AudioCase{16000, 1, 32000}, AudioCase{44100, 2, 64000}));

}  // namespace
