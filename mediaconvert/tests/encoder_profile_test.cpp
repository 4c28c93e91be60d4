// The conversion encoders and the profile they build; the clean-point flag in a written file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "mediaconvert/file_sink.h"
#include "mediaconvert/mscov_encoder.h"
#include "mediaconvert/tests/mscov_test_support.h"
#include "mediaconvert/wm_file_writer.h"
#include "mediaconvert/writer_sink.h"
#include "platform/os/debug_output.h"
#include "testing/temp_dir.h"

namespace {

using qv::mscov::MSCovAudioParams;
using qv::mscov::MSCovVideoParams;
using qv::mscov::WMProfile;
using qv::mscov::test::kI420;

// The defaults are 320x240 I420 at 10 frames/s, 12 bits, a 1 s key interval, quality 70 and
// 250,000 bit/s.
MSCovVideoParams Video(uint32_t colour = kI420, uint16_t bits = 12, uint16_t keyInterval = 1) {
  MSCovVideoParams v;
  v.width = 320;
  v.height = 240;
  v.frameRate = 10;
  v.bitCount = bits;
  v.colourFormat = colour;
  v.keyInterval = keyInterval;
  v.quality = 70;
  v.bitrate = 250000;
  return v;
}

MSCovAudioParams Audio() {
  MSCovAudioParams a;
  // 64,000 is asked for, yet the setup and profile tests expect 32,000.
  a.bitrate = 64000;
  a.format = MakePcmFormat(16000, 1);
  return a;
}

// Debugger output gathered while it lives.
struct DebugLines {
  DebugLines() {
    qv::os::SetDebugOutputHook([this](const std::string& s) {
      std::lock_guard<std::mutex> hold(lock);
      text += s;
    });
  }
  ~DebugLines() { qv::os::SetDebugOutputHook(nullptr); }
  std::string Text() {
    std::lock_guard<std::mutex> hold(lock);
    return text;
  }
  std::mutex lock;
  std::string text;
};

// When both streams exist, audio is stream 1 and video is stream 2. Every stream has an 8,000 ms
// buffer window with VBR off.
TEST(MSCovEncoder, StreamNamesAndNumbers) {
  struct Case {
    bool audio, video;
    std::vector<std::pair<std::u16string, uint16_t>> streams;
  } cases[] = {
      {true, false, {{u"Audio2", 1}}},
      {false, true, {{u"Video2", 1}}},
      {true, true, {{u"Audio2", 1}, {u"Video3", 2}}},
  };
  for (const Case& c : cases) {
    CMSCovEncoder e;
    if (c.audio) {
      ASSERT_EQ(S_OK, e.OpenAudio(Audio()));
    }
    if (c.video) {
      ASSERT_EQ(S_OK, e.OpenVideo(Video()));
    }
    WMProfile p;
    ASSERT_EQ(S_OK, e.CreateProfile(&p));
    EXPECT_EQ(u"Tolvar", p.name);
    EXPECT_EQ(0x90000u, p.version);
    ASSERT_EQ(c.streams.size(), p.streams.size());
    for (size_t i = 0; i < c.streams.size(); ++i) {
      EXPECT_EQ(c.streams[i].first, p.streams[i].streamName);
      EXPECT_EQ(c.streams[i].second, p.streams[i].streamNumber);
      EXPECT_EQ(8000u, p.streams[i].bufferWindowMs);
      EXPECT_EQ(false, p.streams[i].vbrEnabled.value_or(true));
    }
    if (c.audio) {
      EXPECT_EQ(MEDIATYPE_Audio, p.streams[0].streamType);
      EXPECT_EQ(32000u, p.streams[0].bitrate);
    }
  }
}

// A 5 s key interval shows up as 5,000 in the setup and 50,000,000 in the profile: the same span
// in ms and in 100-ns units.
TEST(MSCovEncoder, KeyIntervalAndVideoSetup) {
  CMSCovEncoder e;
  ASSERT_EQ(S_OK, e.OpenVideo(Video(kI420, 12, 5)));
  const WMV_ENCODE_SETUP& s = e.VideoSetup();
  EXPECT_EQ(5000, s.nKeyDistance);
  EXPECT_EQ(MEDIASUBTYPE_WMV3, s.guidOutput);
  EXPECT_EQ(2u, s.dwRateControlMode);
  EXPECT_EQ(70, s.nCrispness);
  EXPECT_EQ(85, s.nVBRQuality);
  EXPECT_EQ(0, s.nVideoWindow);
  EXPECT_EQ(2u, s.dwColourCode);
  WMProfile p;
  ASSERT_EQ(S_OK, e.CreateProfile(&p));
  ASSERT_EQ(1u, p.streams.size());
  EXPECT_EQ(50000000u, p.streams[0].maxKeyFrameSpacing);
  EXPECT_EQ(70u, p.streams[0].quality);
  EXPECT_EQ(250000u, p.streams[0].bitrate);
}

// ColourCodeOf maps a FOURCC and a bit count to the encoder's colour code. An unknown format fails
// with E_FAIL, leaves video closed and writes two debugger lines, which are matched exactly as
// written.
TEST(MSCovEncoder, ColourFormats) {
  EXPECT_EQ(6u, qv::mscov::ColourCodeOf(0x59565955, 16));  // "UYVY"
  EXPECT_EQ(13u, qv::mscov::ColourCodeOf(0, 32));
  EXPECT_EQ(2u, qv::mscov::ColourCodeOf(3, 16));
  CMSCovEncoder uyvy;
  ASSERT_EQ(S_OK, uyvy.OpenVideo(Video(0x59565955, 16)));
  EXPECT_EQ(6u, uyvy.VideoSetup().dwColourCode);

  DebugLines lines;
  CMSCovEncoder mjpg;
  EXPECT_EQ(E_FAIL, mjpg.OpenVideo(Video(0x47504A4D, 24)));  // "MJPG"
  EXPECT_FALSE(mjpg.VideoOpen());
  const std::string text = lines.Text();
  EXPECT_NE(std::string::npos, text.find("unknow video format =" + std::to_string(0x47504A4D))) << text;
  EXPECT_NE(std::string::npos, text.find("OpenWMVEncoder open video failed  frmae=10, bitrate=250000, height=240, "
                                         "width=320, quality=70, bitcount=24"))
      << text;
}

// The input format is copied, while the bitrate and peak bitrate come out as 32,000. A
// three-channel format is refused with a debugger line.
TEST(MSCovEncoder, AudioSetupFields) {
  CMSCovEncoder e;
  ASSERT_EQ(S_OK, e.OpenAudio(Audio()));
  const WMA_ENCODE_SETUP& s = e.AudioSetup();
  EXPECT_EQ(16000u, s.wfxInput.nSamplesPerSec);
  EXPECT_EQ(32000u, s.dwBitrate);
  EXPECT_EQ(85u, s.dwVBRQuality);
  EXPECT_EQ(100000u, s.dwPeakBufferWindow);
  EXPECT_EQ(32000u, s.dwPeakBitrate);
  EXPECT_EQ(1u, s.dwLowDelay);
  EXPECT_EQ(1u, s.dwMusicContent);
  EXPECT_EQ(0u, s.dwVBR);
  EXPECT_EQ(0u, s.dwPeakConstrained);
  EXPECT_EQ(1u, s.dwPasses);
  EXPECT_EQ(2u, s.dwCodec);

  DebugLines lines;
  CMSCovEncoder bad;
  MSCovAudioParams three = Audio();
  three.format = MakePcmFormat(16000, 3);
  EXPECT_EQ(E_FAIL, bad.OpenAudio(three));
  EXPECT_NE(std::string::npos, lines.Text().find("OpenWMVEncoder open audio failed bitrate=32000 "));
}

// 115,200 = 320 × 240 × 1.5, the I420 picture size, so the bit-field frame is encoded as I420. The
// first frame is a key frame. After CloseVideo, the size query reports 0.
TEST(MSCovEncoder, BitFieldFramesAreConvertedToI420) {
  CMSCovEncoder e;
  ASSERT_EQ(S_OK, e.OpenVideo(Video(3, 16)));
  EXPECT_EQ(115200u, e.EncodedPictureSize());
  std::vector<uint8_t> frame(320 * 240 * 2, 0x3C), out(0x80000);
  int length = int(out.size());
  bool key = false;
  EXPECT_EQ(S_OK, e.EncodeVideo(frame.data(), int(frame.size()), out.data(), &length, &key));
  EXPECT_TRUE(key);
  EXPECT_GT(length, 0);
  // A frame shorter than its picture is refused.
  length = int(out.size());
  EXPECT_EQ(E_FAIL, e.EncodeVideo(frame.data(), int(frame.size()) - 1, out.data(), &length, &key));
  e.CloseVideo();
  DWORD size = 99;
  EXPECT_EQ(S_OK, e.GetVideoPrivateData(nullptr, &size));
  EXPECT_EQ(0u, size);
}

// A buffer one byte short is refused with E_OUTOFMEMORY. size is the capacity going in.
TEST(MSCovEncoder, PrivateDataCopy) {
  CMSCovEncoder e;
  ASSERT_EQ(S_OK, e.OpenVideo(Video()));
  DWORD size = 0;
  ASSERT_EQ(S_OK, e.GetVideoPrivateData(nullptr, &size));
  ASSERT_GT(size, 0u);
  std::vector<BYTE> data(size);
  DWORD small = size - 1;
  EXPECT_EQ(E_OUTOFMEMORY, e.GetVideoPrivateData(data.data(), &small));
  EXPECT_EQ(S_OK, e.GetVideoPrivateData(data.data(), &size));
}

// LC_MESSAGES is unset in every case. LC_ALL beats LANG. language_TERRITORY.codeset becomes
// language-TERRITORY. C, POSIX or no value at all gives en-US.
TEST(MSCovEncoder, LanguageTagFromTheLocale) {
  struct Case {
    const char* lcAll;
    const char* lang;
    const char* tag;
  } cases[] = {{"zh_CN.GBK", nullptr, "zh-CN"}, {nullptr, "en_GB.UTF-8", "en-GB"}, {"C", "zh_CN", "en-US"},
               {nullptr, "POSIX", "en-US"},     {nullptr, nullptr, "en-US"},       {"de", nullptr, "de"}};
  // Values are copied into keep, so restoring them does not rely on getenv pointers after setenv.
  const char* saved[3];
  std::string keep[3];
  const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    saved[i] = v ? (keep[i] = v).c_str() : nullptr;
  }
  for (const Case& c : cases) {
    unsetenv("LC_MESSAGES");
    c.lcAll ? setenv("LC_ALL", c.lcAll, 1) : unsetenv("LC_ALL");
    c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
    EXPECT_EQ(c.tag, qv::mscov::SystemLanguageTag()) << (c.lcAll ? c.lcAll : "") << "/" << (c.lang ? c.lang : "");
  }
  for (int i = 0; i < 3; ++i) saved[i] ? setenv(names[i], saved[i], 1) : unsetenv(names[i]);
}

// Hands what the writer sink gives on to the file sink, as the converter does.
struct ToFile final : IWriterSinkCallback {
  // Forwards the way the converter does, but without its lock or kept header.
  explicit ToFile(IWMWriterSink* f) : file(f) {}
  HRESULT OnHeader(INSSBuffer* b) override { return file->OnHeader(b); }
  HRESULT OnDataUnit(INSSBuffer* b) override { return file->OnDataUnit(b); }
  IWMWriterSink* file;
};

// A 1 s key interval at 10 frames/s gives a key frame every 10 frames. Times are 10^12 + i × 10^6
// in 100-ns units, 0.1 s apart. The probe sees them from 0, so frame 24 starts at 2.4 s.
TEST(MSCovFileWriter, CleanPointOnlyOnKeyFrames) {
  qv::testing::TempDir dir;
  const std::string path = dir.File("keys.wmv");
  CMSCovEncoder e;
  ASSERT_EQ(S_OK, e.OpenVideo(Video(kI420, 12, 1)));
  WMProfile p;
  ASSERT_EQ(S_OK, e.CreateProfile(&p));
  IWMWriterFileSink* file = nullptr;
  ASSERT_EQ(S_OK, WMCreateWriterFileSink(&file));
  ASSERT_EQ(S_OK, file->Open(path.c_str()));
  ToFile forward(file);
  CWriterSink* sink = new CWriterSink;
  sink->SetCallback(&forward);
  DWORD size = 0;
  e.GetVideoPrivateData(nullptr, &size);
  std::vector<BYTE> priv(size);
  ASSERT_EQ(S_OK, e.GetVideoPrivateData(priv.data(), &size));
  ASSERT_EQ(S_OK, sink->SetHeaderExtraData(priv.data(), size));
  CWMFileWriter writer;
  ASSERT_EQ(S_OK, writer.Open(&p, sink));
  EXPECT_TRUE(writer.HasVideo());
  EXPECT_FALSE(writer.HasAudio());
  EXPECT_EQ(1, writer.VideoStream());
  std::vector<bool> keys;
  std::vector<uint8_t> out(0x80000);
  for (int i = 0; i < 25; ++i) {
    const std::vector<uint8_t> frame = qv::mscov::test::I420Frame(320, 240, i);
    int length = int(out.size());
    bool key = false;
    ASSERT_EQ(S_OK, e.EncodeVideo(frame.data(), int(frame.size()), out.data(), &length, &key));
    keys.push_back(key);
    writer.WriteVideo(uint64_t(1000000 + i) * 1000000, 10000, key, out.data(), uint32_t(length));
  }
  // The writer closes before the sink is released, and the file sink is ended last.
  writer.Close();
  sink->Release();
  file->OnEndWriting();
  file->Release();
  EXPECT_EQ((std::vector<bool>{true, false, false, false, false, false, false, false, false, false, true}),
            std::vector<bool>(keys.begin(), keys.begin() + 11));
  const qv::mscov::test::ProbedFile f = qv::mscov::test::ProbeFile(path);
  ASSERT_TRUE(f.opened);
  ASSERT_EQ(1u, f.streams.size());
  // Clean-point flags must match the encoder's key flags frame by frame. Extradata must equal the
  // private data given to the sink.
  EXPECT_EQ(keys, f.streams[0].keys);
  EXPECT_EQ(priv, f.streams[0].extradata);
  EXPECT_EQ(f.length, f.fileSizeField);
  EXPECT_EQ(25, f.streams[0].decoded);
  EXPECT_NEAR(0.0, f.streams[0].start, 0.01);
  EXPECT_NEAR(2.4, f.streams[0].end, 0.05);  // 100 ms apart, each 1 ms long
}

}  // namespace
