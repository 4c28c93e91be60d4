// The wrappers against a scriptable codec object registered under the codec class ids.
#include <gtest/gtest.h>

#include <memory>

#include "mediashare/codec/dmo_process.h"
#include "mediashare/codec/media_decoder.h"
#include "mediashare/codec/media_encoder.h"
#include "mediashare/codec/tests/fake_media_object.h"
#include "mediashare/codec/wm_errors.h"
#include "platform/com/task_mem.h"

namespace {

using qv::testing::AudioType;
using qv::testing::FakeCodecClass;
using qv::testing::FakeRecord;
using qv::testing::FakeScript;
using qv::testing::VideoType;

// Fixture that registers one scriptable fake class per codec class id, all sharing script_ for
// scripted answers and record_ for what the wrappers did, so each test drives a wrapper and then
// inspects record_.
class WrapperTest : public ::testing::Test {
 protected:
  // Both the video and the audio class ids, encoders and decoders, are registered, so any wrapper
  // opened inside a TEST_F finds its object; the plain TEST cases below have no such
  // registrations.
  WrapperTest() {
    for (const CLSID* id : {&CLSID_WMVEncoder, &CLSID_WMVDecoder, &CLSID_WMSpeechEncoder, &CLSID_WMAEncoder,
                            &CLSID_WMSpeechDecoder, &CLSID_WMADecoder})
      classes_.push_back(std::make_unique<FakeCodecClass>(*id, &script_, &record_));
  }
  // Types a test pushed into script_.outputTypes are still owned here, so they are freed before
  // the fake state goes away.
  ~WrapperTest() override {
    qv::testing::FreeTypes(&script_.outputTypes);
    // record_.objects counts live fake objects, so a nonzero value here means an opened wrapper
    // kept an object after it was destroyed.
    EXPECT_EQ(0, record_.objects);  // every object the wrappers made was released
  }

  // Baseline setup at 176 x 144, 15 frames a second, colour code 12; mode selects the rate-control
  // branch whose properties VideoPropertiesPerModeWithDefaults lists.
  static WMV_ENCODE_SETUP Video(uint32_t mode) {
    WMV_ENCODE_SETUP s{};
    s.guidOutput = MEDIASUBTYPE_WMV2;
    s.dwRateControlMode = mode;
    s.dwColourCode = 12;
    s.nWidth = 176;
    s.nHeight = 144;
    s.dFrameRate = 15;
    return s;  // every value <= 0: the defaults
  }
  // Baseline 44,100 Hz stereo PCM input with a wanted rate of 44100, one pass and codec 2; tests
  // overwrite single fields on top of this.
  static WMA_ENCODE_SETUP Audio() {
    WMA_ENCODE_SETUP s{};
    s.wfxInput = MakePcmFormat(44100, 2);
    s.dwBitrate = 44100;
    s.dwPasses = 1;
    s.dwCodec = 2;
    s.dwMusicContent = 1;
    return s;
  }
  // The offered type's average byte rate that SetOutputType received.
  uint32_t ChosenAverage() const {
    // record_.outputFormat holds the raw format bytes of the type passed to SetOutputType, read
    // back here as a WAVEFORMATEX.
    qv::ByteReader r(record_.outputFormat.data(), record_.outputFormat.size());
    WAVEFORMATEX w{};
    ReadWaveFormat(r, &w);
    return w.nAvgBytesPerSec;
  }

  FakeScript script_;
  FakeRecord record_;
  // Kept alive for the whole test so the class ids stay registered while wrappers open.
  std::vector<std::unique_ptr<FakeCodecClass>> classes_;
};

TEST_F(WrapperTest, VideoPropertiesPerModeWithDefaults) {
  // Properties every mode writes after its own ones, as recorded NAME=type:value strings, with the
  // defaults Video() leaves in place.
  const std::vector<std::string> common = {"_VIDEOWINDOW=3:5000", "_DECODERCOMPLEXITYREQUESTED=8:MP",
                                           "_COMPLEXITYEX=3:0", "_KEYDIST=3:8000", "_CRISP=3:0",
                                           "_INTERLACEDCODINGENABLED=11:0"};
  // Indexed by rate-control mode: mode 0 writes the default average rate 300000, mode 2 the
  // default quality 80, and mode 4 adds a peak of 900000 and a buffer of 5000 to the same average;
  // mode 5 writes only the common list.
  const std::vector<std::vector<std::string>> modes = {
      {"_VBRENABLED=11:0", "_PASSESUSED=3:1", "_RAVG=3:300000"},
      {"_VBRENABLED=11:0", "_PASSESUSED=3:2"},
      {"_VBRENABLED=11:1", "_PASSESUSED=3:1", "_VBRQUALITY=3:80"},
      {"_VBRENABLED=11:1", "_PASSESUSED=3:2"},
      {"_VBRENABLED=11:1", "_PASSESUSED=3:2", "_RAVG=3:300000", "_RMAX=3:900000", "_BMAX=3:5000"},
      {},  // another mode sets nothing of its own
  };
  for (uint32_t mode = 0; mode < modes.size(); ++mode) {
    // The record is reset per mode so properties and calls hold only this open.
    record_ = FakeRecord{};
    CWMVideoEncoder encoder;
    const WMV_ENCODE_SETUP setup = Video(mode);
    ASSERT_EQ(1, encoder.Open(&setup)) << mode;
    std::vector<std::string> expected = modes[mode];
    expected.insert(expected.end(), common.begin(), common.end());
    EXPECT_EQ(expected, record_.properties) << mode;
    // Open is expected to set the types, query both size infos and end with a discontinuity, in
    // this order, for every mode.
    EXPECT_EQ((std::vector<std::string>{"SetInputType", "SetOutputType", "GetInputSizeInfo", "GetOutputSizeInfo",
                                        "Discontinuity"}),
              record_.calls);
  }
  record_ = FakeRecord{};
  CWMVideoEncoder encoder;
  // In mode 0 the list is three mode properties followed by the common ones, so index 2 is _RAVG,
  // 4 the complexity request, 6 _KEYDIST and 8 the interlace flag.
  WMV_ENCODE_SETUP setup = Video(0);
  setup.dwDecoderComplexity = 2;
  setup.dwInterlaced = 1;
  setup.nBitrate = 128000;
  setup.nKeyDistance = 2000;
  ASSERT_EQ(1, encoder.Open(&setup));
  EXPECT_EQ("_RAVG=3:128000", record_.properties[2]);
  // A requested decoder complexity of 2 turns the default MP value into CP.
  EXPECT_EQ("_DECODERCOMPLEXITYREQUESTED=8:CP", record_.properties[4]);
  EXPECT_EQ("_KEYDIST=3:2000", record_.properties[6]);
  EXPECT_EQ("_INTERLACEDCODINGENABLED=11:1", record_.properties[8]);
  // A second Open on an open wrapper is refused with 0 and does not reopen.
  EXPECT_EQ(0, encoder.Open(&setup));  // already open
}

// One case of the failing-property table: the mode is chosen so that Open actually writes that
// property.
struct VideoFailure {
  const char* failing;  // property whose write fails, or ""
  uint32_t mode;
  HRESULT expected;
};

TEST_F(WrapperTest, VideoEncoderOwnErrorCodes) {
  // Each property write failure maps to its own result code, except that both complexity
  // properties share WM_E_VIDEO_COMPLEXITY; _VBRQUALITY needs mode 2 and _RMAX and _BMAX need mode
  // 4, since only those modes write them.
  const VideoFailure properties[] = {
      {"_VBRENABLED", 0, WM_E_VIDEO_VBRENABLED}, {"_VBRQUALITY", 2, WM_E_VIDEO_VBRQUALITY},
      {"_PASSESUSED", 1, WM_E_VIDEO_PASSESUSED}, {"_RAVG", 0, WM_E_VIDEO_RAVG},
      {"_VIDEOWINDOW", 0, WM_E_VIDEO_VIDEOWINDOW}, {"_RMAX", 4, WM_E_VIDEO_RMAX},
      {"_BMAX", 4, WM_E_VIDEO_BMAX}, {"_DECODERCOMPLEXITYREQUESTED", 0, WM_E_VIDEO_COMPLEXITY},
      {"_COMPLEXITYEX", 0, WM_E_VIDEO_COMPLEXITY}, {"_KEYDIST", 0, WM_E_VIDEO_KEYDIST},
      {"_CRISP", 0, WM_E_VIDEO_CRISP}, {"_INTERLACEDCODINGENABLED", 0, WM_E_VIDEO_INTERLACED},
  };
  for (const VideoFailure& f : properties) {
    // A fresh script per case, so only the one named property fails.
    script_ = FakeScript{};
    script_.failProperty[f.failing] = E_FAIL;
    CWMVideoEncoder encoder;
    const WMV_ENCODE_SETUP setup = Video(f.mode);
    EXPECT_EQ(0, encoder.Open(&setup)) << f.failing;
    EXPECT_EQ(f.expected, encoder.LastResult()) << f.failing;
  }
  // One failure case: an optional change to the scripted object, an optional change to the setup,
  // and the code LastResult must then report.
  struct Step {
    void (*script)(FakeScript&);
    void (*setup)(WMV_ENCODE_SETUP&);
    HRESULT expected;
  };
  // Object-side failures come first: no private-data interface, a failing partial output, failing
  // private size or data reads, S_FALSE size info (a success code that Open still refuses) and a
  // refused input type passed through unchanged; setup-side refusals follow.
  const Step steps[] = {
      {[](FakeScript& s) { s.privateDataInterface = false; }, nullptr, WM_E_NO_PRIVATE_DATA},
      {[](FakeScript& s) { s.partialOutput = E_FAIL; }, nullptr, WM_E_PARTIAL_OUTPUT},
      {[](FakeScript& s) { s.privateSize = E_FAIL; }, nullptr, WM_E_PRIVATE_SIZE},
      {[](FakeScript& s) {
         // Private bytes are given so the size query succeeds and the failure is reached at the
         // data read.
         s.privateBytes = {1, 2, 3, 4};
         s.privateData = E_FAIL;
       },
       nullptr, WM_E_PRIVATE_DATA},
      {[](FakeScript& s) { s.outputSizeInfo = S_FALSE; }, nullptr, WM_E_OUTPUT_SIZE_INFO},
      {[](FakeScript& s) { s.setInput = DMO_E_TYPE_NOT_ACCEPTED; }, nullptr, DMO_E_TYPE_NOT_ACCEPTED},
      {nullptr, [](WMV_ENCODE_SETUP& s) { s.dwDecoderComplexity = 3; }, WM_E_DECODER_COMPLEXITY},
      {nullptr,
       [](WMV_ENCODE_SETUP& s) {
         // Colour code 2 refuses interlaced coding, while the default code 12 accepts it in
         // VideoPropertiesPerModeWithDefaults.
         s.dwColourCode = 2;
         s.dwInterlaced = 1;
       },
       WM_E_VIDEO_INTERLACED},
      {nullptr, [](WMV_ENCODE_SETUP& s) { s.dwColourCode = 7; }, WM_E_COLOUR_CODE},
      {nullptr, [](WMV_ENCODE_SETUP& s) { s.dwColourCode = 14; }, WM_E_COLOUR_CODE},
  };
  for (const Step& step : steps) {
    script_ = FakeScript{};
    if (step.script) step.script(script_);
    WMV_ENCODE_SETUP setup = Video(0);
    if (step.setup) step.setup(setup);
    CWMVideoEncoder encoder;
    EXPECT_EQ(0, encoder.Open(&setup));
    EXPECT_EQ(step.expected, encoder.LastResult()) << std::hex << step.expected;
    // After any failed Open the wrapper has closed itself, so its scratch size is back to 0.
    EXPECT_EQ(0u, encoder.ScratchSize());  // closed again
  }
}

TEST_F(WrapperTest, VideoEncoderFormatScratchAndFrames) {
  // Three private bytes that are expected at the end of the output format block.
  script_.privateBytes = {0xA, 0xB, 0xC};
  CWMVideoEncoder encoder;
  WMV_ENCODE_SETUP setup = Video(0);
  // A subtype outside the WMV set falls back to WMV1, as the output type below shows.
  setup.guidOutput = GUID::Make(1, 2, 3, {});  // not a WMV subtype: WMV1
  ASSERT_EQ(1, encoder.Open(&setup));
  // 176 * 144 * 3 = 76032, the size of one 24-bit frame at colour code 12.
  EXPECT_EQ(76032u, encoder.ScratchSize());
  DMO_MEDIA_TYPE mt;
  ASSERT_EQ(S_OK, encoder.GetOutputType(&mt));
  EXPECT_EQ(MEDIASUBTYPE_WMV1, mt.subtype);
  // 88 bytes of video-info header plus the 3 private bytes give 91.
  ASSERT_EQ(91u, mt.cbFormat);
  qv::ByteReader r(mt.pbFormat, mt.cbFormat);
  VIDEOINFOHEADER v;
  ReadVideoInfo(r, &v);
  // The bitmap header grows by the private bytes too: 40 + 3 = 43.
  EXPECT_EQ(43u, v.bmiHeader.biSize);
  EXPECT_EQ(MakeFourCC("WMV1"), v.bmiHeader.biCompression);
  EXPECT_EQ(24, v.bmiHeader.biBitCount);
  // A 24-bit row of 176 pixels is 528 bytes, times 144 rows.
  EXPECT_EQ(uint32_t(528 * 144), v.bmiHeader.biSizeImage);
  // The last private byte lands at offset 90, the end of the 91-byte block.
  EXPECT_EQ(0xC, mt.pbFormat[90]);
  MoFreeMediaType(&mt);
  DWORD size = 0;
  // A null buffer only asks for the size, which is the private byte count.
  EXPECT_EQ(S_OK, encoder.GetPrivateData(nullptr, &size));
  EXPECT_EQ(3u, size);
  uint8_t small[2];
  size = 2;
  // A buffer smaller than the private data is refused with E_OUTOFMEMORY.
  EXPECT_EQ(E_OUTOFMEMORY, encoder.GetPrivateData(small, &size));
  // Frames: key flag from the output status; nothing produced or too big gives 0.
  std::vector<uint8_t> picture(528 * 144), out(100);
  // Scripted output chunks are handed out one per EncodeFrame call: a 10-byte sync point, a plain
  // 20-byte frame, then one of 200 bytes that does not fit the 100-byte output.
  script_.chunks.push_back({std::vector<uint8_t>(10, 1), DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT});
  script_.chunks.push_back({std::vector<uint8_t>(20, 2), 0});
  script_.chunks.push_back({std::vector<uint8_t>(200, 3), 0});
  int length = int(out.size());
  // A sync-point output gives 1, a plain one gives 2 in the next call.
  EXPECT_EQ(1, encoder.EncodeFrame(picture.data(), int(picture.size()), out.data(), &length, 1));
  EXPECT_EQ(10, length);
  // No timestamps were passed, so the input carries only the sync-point flag.
  EXPECT_EQ(DMO_INPUT_DATA_BUFFERF_SYNCPOINT, record_.lastInputFlags);  // no times
  length = int(out.size());
  EXPECT_EQ(2, encoder.EncodeFrame(picture.data(), int(picture.size()), out.data(), &length, 0));
  EXPECT_EQ(20, length);
  length = int(out.size());
  // The 200-byte chunk exceeds the capacity and the call with no chunk left produces nothing; both
  // answer 0.
  EXPECT_EQ(0, encoder.EncodeFrame(picture.data(), int(picture.size()), out.data(), &length, 0));
  EXPECT_EQ(0, encoder.EncodeFrame(picture.data(), int(picture.size()), out.data(), &length, 0));  // nothing
  encoder.Close();
  // Close drops the output type and the private data, so the size query now answers 0 bytes.
  EXPECT_EQ(E_FAIL, encoder.GetOutputType(&mt));
  size = 9;
  EXPECT_EQ(S_OK, encoder.GetPrivateData(nullptr, &size));
  EXPECT_EQ(0u, size);
  WMV_ENCODE_SETUP tiny = Video(0);
  tiny.nWidth = 64;
  tiny.nHeight = 48;
  ASSERT_EQ(1, encoder.Open(&tiny));
  // 64 * 48 * 3 is only 9216, yet the scratch size is expected to be 32768 for this small frame.
  EXPECT_EQ(32768u, encoder.ScratchSize());
}

TEST_F(WrapperTest, AudioEncoderOwnErrorCodes) {
  struct Step {
    void (*script)(FakeScript&);
    void (*setup)(WMA_ENCODE_SETUP&);
    HRESULT expected;
  };
  // Each property failure is reached only with a setup that makes Open write that property, such
  // as VBR with peak constraint for _RMAX and _BMAX or codec 1 without music content for
  // MusicSpeechClassMode; codec 3 is refused outright and output types with the wrong format block
  // give WM_E_AUDIO_OUTPUT_FORMAT.
  const Step steps[] = {
      {[](FakeScript& s) { s.failProperty["_VBRENABLED"] = E_FAIL; }, [](WMA_ENCODE_SETUP& s) { s.dwVBR = 1; },
       WM_E_AUDIO_VBRENABLED},
      {[](FakeScript& s) { s.failProperty["_PASSESUSED"] = E_FAIL; }, [](WMA_ENCODE_SETUP& s) { s.dwPasses = 2; },
       WM_E_AUDIO_PASSESUSED},
      {[](FakeScript& s) { s.failProperty["_RMAX"] = E_FAIL; },
       [](WMA_ENCODE_SETUP& s) { s.dwVBR = s.dwPeakConstrained = 1; }, WM_E_AUDIO_RMAX},
      {[](FakeScript& s) { s.failProperty["_BMAX"] = E_FAIL; },
       [](WMA_ENCODE_SETUP& s) { s.dwVBR = s.dwPeakConstrained = 1; }, WM_E_AUDIO_BMAX},
      {[](FakeScript& s) { s.failProperty["MusicSpeechClassMode"] = E_FAIL; },
       [](WMA_ENCODE_SETUP& s) {
         s.dwCodec = 1;
         s.dwMusicContent = 0;
       },
       WM_E_AUDIO_MUSICSPEECH},
      {nullptr, [](WMA_ENCODE_SETUP& s) { s.dwCodec = 3; }, WM_E_AUDIO_CODEC},
      {[](FakeScript& s) { s.outputTypes.push_back(AudioType(44100, 2, 16, 6000, 278, FORMAT_VideoInfo)); }, nullptr,
       WM_E_AUDIO_OUTPUT_FORMAT},
      {[](FakeScript& s) { s.outputTypes.push_back(AudioType(44100, 2, 16, 6000, 278, FORMAT_WaveFormatEx, 16)); },
       nullptr, WM_E_AUDIO_OUTPUT_FORMAT},
      // No type offered: the empty type is refused by the object.
      {nullptr, nullptr, DMO_E_TYPE_NOT_ACCEPTED},
  };
  for (const Step& step : steps) {
    // Types from the previous step are freed before script_ is replaced, since the new script
    // would otherwise drop them unreleased.
    qv::testing::FreeTypes(&script_.outputTypes);
    script_ = FakeScript{};
    if (step.script) step.script(script_);
    WMA_ENCODE_SETUP setup = Audio();
    if (step.setup) step.setup(setup);
    CWMAudioEncoder encoder;
    EXPECT_EQ(0, encoder.Open(&setup));
    EXPECT_EQ(step.expected, encoder.LastResult()) << std::hex << step.expected;
  }
  // An input that is not PCM is refused before anything is made.
  WMA_ENCODE_SETUP setup = Audio();
  // A format tag other than PCM is refused, and record_.objects stays 0, so no codec object was
  // created.
  setup.wfxInput.wFormatTag = 3;
  CWMAudioEncoder encoder;
  EXPECT_EQ(0, encoder.Open(&setup));
  EXPECT_EQ(0, record_.objects);
}

// One offered audio output type: sample rate, channels, average bytes per second and block align.
struct Offer {
  uint32_t rate;
  uint16_t channels;
  uint32_t avg;
  uint16_t align;
};
struct ChoiceCase {
  const char* name;
  std::vector<Offer> offers;
  // Setup fields copied into WMA_ENCODE_SETUP; wanted goes to dwBitrate.
  uint32_t vbr, passes, quality, lowDelay, wanted;
  uint32_t chosen;  // nAvgBytesPerSec of the chosen type; 0: none, the open fails
};

TEST_F(WrapperTest, AudioOutputTypeChoice) {
  // With wanted 44100, the rate in bytes is 44100 / 8, about 5512; 4000 lies outside 20 % of it
  // and 6000 inside, so the first case picks 6000 although 6100 also fits. Without any fit the
  // lowest candidate wins, and a candidate must match the input's 44,100 Hz and two channels, so
  // in the third case only 20000 is left. Under low delay 6000 / 2000 is 3 blocks a second and is
  // refused, while at 24000 / 8 = 3000 bytes a second 3000 / 1500 = 2 blocks is refused and 3000 /
  // 1000 = 3 passes. For one-pass VBR the low byte of the average marks quality, 0x5A being 90,
  // while two-pass VBR goes by rate instead.
  const ChoiceCase cases[] = {
      {"20 % window at 44,100 Hz: the first type within it",
       {{44100, 2, 4000, 278}, {44100, 2, 6000, 278}, {44100, 2, 6100, 278}, {44100, 2, 8000, 278}}, 0, 1, 0, 0,
       44100, 6000},
      {"nothing within 20 %: the lowest-rate candidate",
       {{44100, 2, 16000, 278}, {44100, 2, 3000, 278}, {44100, 2, 12000, 278}}, 0, 1, 0, 0, 44100, 3000},
      {"other rates and channel counts are no candidates",
       {{22050, 2, 6000, 278}, {44100, 1, 6000, 278}, {44100, 2, 20000, 278}}, 0, 1, 0, 0, 44100, 20000},
      {"low delay refuses few blocks per second",
       {{44100, 2, 6000, 2000}, {44100, 2, 5800, 278}}, 0, 1, 0, 1, 44100, 5800},
      {"low delay below 4,000 bytes a second needs 3 blocks",
       {{44100, 2, 3000, 1500}, {44100, 2, 3000, 1000}}, 0, 1, 0, 1, 24000, 3000},
      {"one-pass VBR matches the quality byte of a VBR type",
       {{44100, 2, 6000, 278}, {44100, 2, 0x7FFFFF50, 278}, {44100, 2, 0x7FFFFF5A, 278}}, 1, 1, 90, 0, 44100,
       0x7FFFFF5A},
      {"one-pass VBR without a VBR type finds none", {{44100, 2, 6000, 278}}, 1, 1, 90, 0, 44100, 0},
      {"two-pass VBR chooses by rate", {{44100, 2, 0x7FFFFF5A, 278}, {44100, 2, 6000, 278}}, 1, 2, 90, 0, 44100,
       6000},
  };
  for (const ChoiceCase& c : cases) {
    qv::testing::FreeTypes(&script_.outputTypes);
    script_ = FakeScript{};
    // Cleared so ChosenAverage reads only what this case's Open set.
    record_.outputFormat.clear();
    // Each offer is a 16-bit type with the default format kind.
    for (const Offer& o : c.offers) script_.outputTypes.push_back(AudioType(o.rate, o.channels, 16, o.avg, o.align));
    WMA_ENCODE_SETUP setup = Audio();
    setup.dwVBR = c.vbr;
    setup.dwPasses = c.passes;
    setup.dwVBRQuality = c.quality;
    setup.dwLowDelay = c.lowDelay;
    setup.dwBitrate = c.wanted;
    CWMAudioEncoder encoder;
    // A case with chosen 0 expects Open to fail because no type qualifies.
    EXPECT_EQ(c.chosen ? 1 : 0, encoder.Open(&setup)) << c.name;
    if (c.chosen) {
      EXPECT_EQ(c.chosen, ChosenAverage()) << c.name;
    }
  }
}

TEST_F(WrapperTest, AudioEncodeInputRefusedAndTimes) {
  script_.outputTypes.push_back(AudioType(44100, 2, 16, 6000, 278));
  CWMAudioEncoder encoder;
  const WMA_ENCODE_SETUP setup = Audio();
  ASSERT_EQ(1, encoder.Open(&setup));
  std::vector<uint8_t> pcm(1764), out(1000);
  REFERENCE_TIME start = 5000, duration = 100000;
  int length = int(out.size());
  // With the object reporting that it accepts no data, Encode gives WM_E_NOT_ACCEPTING and no
  // output.
  script_.inputStatus = 0;
  EXPECT_EQ(WM_E_NOT_ACCEPTING, encoder.Encode(pcm.data(), int(pcm.size()), out.data(), &length, &start, &duration));
  EXPECT_EQ(0, length);
  script_.inputStatus = DMO_INPUT_STATUSF_ACCEPT_DATA;
  script_.chunks.push_back({std::vector<uint8_t>(278, 7), DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT});
  length = int(out.size());
  EXPECT_EQ(1, encoder.Encode(pcm.data(), int(pcm.size()), out.data(), &length, &start, &duration));
  EXPECT_EQ(278, length);
  // Start and duration are passed, so the time and time-length flags join the sync point, and the
  // start time reaches the object unchanged.
  EXPECT_EQ(DMO_INPUT_DATA_BUFFERF_SYNCPOINT | DMO_INPUT_DATA_BUFFERF_TIME | DMO_INPUT_DATA_BUFFERF_TIMELENGTH,
            record_.lastInputFlags);
  EXPECT_EQ(5000, record_.lastInputTime);
  length = 0;
  // Both calls pass a capacity of 0, the second also without a start time, and both expect 0.
  EXPECT_EQ(0, encoder.Encode(pcm.data(), int(pcm.size()), out.data(), &length, &start, &duration));
  EXPECT_EQ(0, encoder.Encode(pcm.data(), int(pcm.size()), out.data(), &length, nullptr, &duration));
}

TEST_F(WrapperTest, VideoDecoderOutputMatchingAndErrors) {
  // An 88-byte zero format block whose tag gives the colour code the decoder's output must match.
  const std::vector<uint8_t> format(88, 0);
  CODEC_FORMAT_DESC desc{12, 88, const_cast<uint8_t*>(format.data())};
  struct Case {
    std::vector<std::pair<uint32_t, uint16_t>> offers;  // biCompression, bits
    uint8_t tag;
    HRESULT expected;
    size_t chosen;
  };
  // Tag 12 skips YUY2 and 32-bit RGB for 24-bit RGB, tag 2 takes I420 and tag 11 takes 16-bit
  // bitfields; tags 13 and 7 with only 24-bit RGB offered, and tag 12 with nothing offered, give
  // WM_E_COLOUR_CODE.
  const Case cases[] = {
      {{{MakeFourCC("YUY2"), 16}, {BI_RGB, 32}, {BI_RGB, 24}, {MakeFourCC("I420"), 12}}, 12, S_OK, 2},
      {{{MakeFourCC("YUY2"), 16}, {BI_RGB, 24}, {MakeFourCC("I420"), 12}}, 2, S_OK, 2},
      {{{BI_BITFIELDS, 16}, {BI_RGB, 24}}, 11, S_OK, 0},
      {{{BI_RGB, 24}}, 13, WM_E_COLOUR_CODE, 0},
      {{{BI_RGB, 24}}, 7, WM_E_COLOUR_CODE, 0},
      {{}, 12, WM_E_COLOUR_CODE, 0},
  };
  for (const Case& c : cases) {
    qv::testing::FreeTypes(&script_.outputTypes);
    script_ = FakeScript{};
    // Each offer becomes a fake video type with that compression and bit count.
    for (auto [compression, bits] : c.offers) script_.outputTypes.push_back(VideoType(compression, bits));
    desc.bTag = c.tag;
    CWMVideoDecoder decoder;
    EXPECT_EQ(c.expected == S_OK ? 1 : 0, decoder.Open(&desc));
    EXPECT_EQ(c.expected, decoder.LastResult()) << int(c.tag);
    if (c.expected == S_OK) {
      DMO_MEDIA_TYPE mt;
      ASSERT_EQ(S_OK, decoder.GetOutputType(&mt));
      qv::ByteReader r(mt.pbFormat, mt.cbFormat);
      VIDEOINFOHEADER v;
      ReadVideoInfo(r, &v);
      // The chosen offer is checked through the compression of the type the decoder settled on.
      EXPECT_EQ(c.offers[c.chosen].first, v.bmiHeader.biCompression);
      MoFreeMediaType(&mt);
      EXPECT_EQ(0, decoder.Open(&desc));  // already open
    }
  }
  // Offered types that are not video-info blocks of 88 bytes; S_FALSE size info.
  const std::pair<void (*)(FakeScript&), HRESULT> errors[] = {
      {[](FakeScript& s) { s.outputTypes.push_back(VideoType(BI_RGB, 24, FORMAT_WaveFormatEx)); },
       WM_E_VIDEO_OUTPUT_FORMAT},
      {[](FakeScript& s) { s.outputTypes.push_back(VideoType(BI_RGB, 24, FORMAT_VideoInfo, 87)); },
       WM_E_VIDEO_OUTPUT_FORMAT},
      {[](FakeScript& s) {
         // Also a valid type, so the failure comes from the size info alone.
         s.outputTypes.push_back(VideoType(BI_RGB, 24));
         s.outputSizeInfo = S_FALSE;
       },
       WM_E_OUTPUT_SIZE_INFO},
  };
  desc.bTag = 12;
  for (const auto& [script, expected] : errors) {
    qv::testing::FreeTypes(&script_.outputTypes);
    script_ = FakeScript{};
    script(script_);
    CWMVideoDecoder decoder;
    EXPECT_EQ(0, decoder.Open(&desc));
    EXPECT_EQ(expected, decoder.LastResult());
  }
}

TEST_F(WrapperTest, AudioDecoderOpenErrorsAndDrain) {
  const std::vector<uint8_t> format(28, 0);
  CODEC_FORMAT_DESC desc{2, 28, const_cast<uint8_t*>(format.data())};
  // An object with no output types, one with a format the decoder refuses, and one whose
  // SetOutputType answers S_FALSE, which Open treats as a failure.
  const std::pair<void (*)(FakeScript&), HRESULT> errors[] = {
      {[](FakeScript&) {}, WM_E_AUDIO_NO_OUTPUT},
      {[](FakeScript& s) { s.outputTypes.push_back(AudioType(16000, 1, 16, 32000, 2, FORMAT_WaveFormatEx, 17)); },
       WM_E_AUDIO_OUTPUT_FORMAT},
      {[](FakeScript& s) {
         s.outputTypes.push_back(AudioType(16000, 1, 16, 32000, 2));
         s.setOutput = S_FALSE;
       },
       WM_E_AUDIO_SET_OUTPUT},
  };
  for (const auto& [script, expected] : errors) {
    qv::testing::FreeTypes(&script_.outputTypes);
    script_ = FakeScript{};
    script(script_);
    CWMAudioDecoder decoder;
    EXPECT_EQ(0, decoder.Open(&desc));
    EXPECT_EQ(expected, decoder.LastResult());
  }
  // Tag 3 is not an audio codec these wrappers know, so Open fails before any type handling.
  desc.bTag = 3;
  CWMAudioDecoder other;
  EXPECT_EQ(0, other.Open(&desc));
  EXPECT_EQ(WM_E_AUDIO_CODEC, other.LastResult());

  // Several chunks of one input are drained until the capacity is full.
  desc.bTag = 2;
  qv::testing::FreeTypes(&script_.outputTypes);
  script_ = FakeScript{};
  // One 16 kHz mono type so that OpenAudio succeeds.
  script_.outputTypes.push_back(AudioType(16000, 1, 16, 32000, 2));
  CMediaDecoder decoder;
  ASSERT_EQ(1, decoder.OpenAudio(&desc));
  // Four chunks flagged incomplete and a final one, all answering a single input.
  for (int i = 0; i < 4; ++i)
    script_.chunks.push_back({std::vector<uint8_t>(100, uint8_t(i)), DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE});
  script_.chunks.push_back({std::vector<uint8_t>(100, 9), 0});
  std::vector<uint8_t> in(50), out(250);
  int length = int(out.size());
  EXPECT_EQ(1, decoder.DecodeAudio(in.data(), int(in.size()), out.data(), &length));
  // The drain keeps asking for output while chunks are flagged incomplete, and the 250-byte
  // capacity cuts the third 100-byte chunk after 50 bytes, whose value is 2.
  EXPECT_EQ(250, length);  // 100 + 100 + 50 of the third chunk
  EXPECT_EQ(2, out[249]);
  out.assign(1000, 0);
  script_.chunks.clear();
  script_.chunks.push_back({std::vector<uint8_t>(100, 1), DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE});
  // This chunk carries the sync point as well as incomplete, which ends the drain after it.
  script_.chunks.push_back({std::vector<uint8_t>(100, 2), DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE | DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT});
  script_.chunks.push_back({std::vector<uint8_t>(100, 3), 0});
  length = int(out.size());
  EXPECT_EQ(1, decoder.DecodeAudio(in.data(), int(in.size()), out.data(), &length));
  EXPECT_EQ(200, length);  // stops on a status that is not exactly "incomplete"
  // A refused input still drains; another failure answers 0.
  script_.inputStatus = 0;
  script_.chunks.assign(1, {std::vector<uint8_t>(10, 4), 0});
  length = int(out.size());
  EXPECT_EQ(1, decoder.DecodeAudio(in.data(), int(in.size()), out.data(), &length));
  EXPECT_EQ(10, length);
  length = int(out.size());
  // A zero-length input answers 0 and writes no output.
  EXPECT_EQ(0, decoder.DecodeAudio(in.data(), 0, out.data(), &length));
  EXPECT_EQ(0, length);
  WAVEFORMATEX w;
  // GetAudioFormat answers 1 while open and E_FAIL once closed, and DecodeAudio on a closed
  // decoder answers 0.
  EXPECT_EQ(1, decoder.GetAudioFormat(&w));
  EXPECT_EQ(16000u, w.nSamplesPerSec);
  decoder.CloseAudio();
  EXPECT_EQ(E_FAIL, decoder.GetAudioFormat(&w));
  EXPECT_EQ(0, decoder.DecodeAudio(in.data(), int(in.size()), out.data(), &length));
}

TEST_F(WrapperTest, AdapterMappings) {
  struct Fed {
    uint32_t fourcc;
    uint16_t bits;
    uint32_t code;
  };
  // Each YUV FourCC maps to its own colour code; a FourCC of 0 means RGB chosen by bit count (16
  // to 10, 24 to 12, 32 to 13), and 8-bit RGB or an unlisted FourCC such as NV12 map to 0.
  const Fed fed[] = {{MakeFourCC("I420"), 12, 2}, {MakeFourCC("YV12"), 12, 3}, {MakeFourCC("YUY2"), 16, 4},
                     {MakeFourCC("YVYU"), 16, 7}, {MakeFourCC("IYUV"), 12, 1}, {MakeFourCC("YUYV"), 16, 5},
                     {MakeFourCC("UYVY"), 16, 6}, {0, 16, 10},  {0, 24, 12}, {0, 32, 13}, {0, 8, 0},
                     {MakeFourCC("NV12"), 12, 0}};
  for (const Fed& f : fed) EXPECT_EQ(f.code, CMediaEncoder::ColourCodeOf(f.fourcc, f.bits)) << f.fourcc;

  MEDIA_VIDEO_ENC_PARAM p{};
  p.wWidth = 320;
  p.wHeight = 240;
  p.wFrameRate = 15;
  p.wBitCount = 24;
  p.wCodecVersion = 1;
  p.wKeyInterval = 10;
  p.wQuality = 70;
  p.dwBitrate = 250000;
  // Codec version 1 gives WMV2, FourCC 0 at 24 bits gives colour code 12, and the key distance 666
  // equals 10 * 1000 / 15 truncated; the peak 300000 is 250000 * 6 / 5, and both crispness and VBR
  // quality take the quality 70.
  const WMV_ENCODE_SETUP s = CMediaEncoder::VideoSetup(p);
  EXPECT_EQ(MEDIASUBTYPE_WMV2, s.guidOutput);
  EXPECT_EQ(12u, s.dwColourCode);
  EXPECT_EQ(666, s.nKeyDistance);
  EXPECT_EQ(300000, s.nPeakBitrate);
  EXPECT_EQ(70, s.nCrispness);
  EXPECT_EQ(70, s.nVBRQuality);
  EXPECT_EQ(0, s.nVideoWindow);

  CMediaEncoder encoder;
  p.dwFourCC = MakeFourCC("YVYU");
  p.wBitCount = 16;
  // YVYU at 16 bits is colour code 7, which the video wrapper refuses, and its own LastResult
  // keeps the reason.
  EXPECT_EQ(E_FAIL, encoder.OpenVideo(&p));  // code 7: no wrapper takes it
  EXPECT_EQ(WM_E_COLOUR_CODE, encoder.Video().LastResult());
  p.dwFourCC = 0;
  p.wBitCount = 24;
  p.wCodecVersion = 3;
  // Codec version 3 finds no encoder, so no object is created.
  EXPECT_EQ(E_FAIL, encoder.OpenVideo(&p));  // no such encoder: nothing opened
  EXPECT_EQ(0, record_.objects);
  int length = 10, key = 0;
  uint8_t frame[16] = {}, out[16];
  // Encoding with no open video encoder answers E_FAIL.
  EXPECT_EQ(E_FAIL, encoder.EncodeVideo(frame, 16, out, &length, &key));

  MEDIA_AUDIO_ENC_PARAM a{};
  a.wCodecKind = 2;
  a.wfx = MakePcmFormat(16000, 1);
  // Codec kind 2 with 16 kHz mono input fails to open and leaves no object behind.
  EXPECT_EQ(E_FAIL, encoder.OpenAudio(&a));
  EXPECT_EQ(0, record_.objects);
  a.wCodecKind = 1;
  a.dwBitrate = 16000;
  a.dwVBR = 1;
  a.dwVBRQuality = 75;
  // For codec kind 1 the peak rate copies dwBitrate, the peak window is 5000, one pass is used,
  // VBR quality is copied and music content is 0.
  const WMA_ENCODE_SETUP as = CMediaEncoder::AudioSetup(a);
  EXPECT_EQ(1u, as.dwCodec);
  EXPECT_EQ(16000u, as.dwPeakBitrate);
  EXPECT_EQ(5000u, as.dwPeakBufferWindow);
  EXPECT_EQ(1u, as.dwPasses);
  EXPECT_EQ(75u, as.dwVBRQuality);
  EXPECT_EQ(0u, as.dwMusicContent);
}

// Without the fixture no codec class is registered, so both speech wrappers fail with
// REGDB_E_CLASSNOTREG.
TEST(SpeechClasses, AreNotRegistered) {
  WMA_ENCODE_SETUP s{};
  s.wfxInput = MakePcmFormat(16000, 1);
  s.dwCodec = 1;
  CWMAudioEncoder encoder;
  EXPECT_EQ(0, encoder.Open(&s));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, encoder.LastResult());
  const std::vector<uint8_t> format(18, 0);
  CODEC_FORMAT_DESC desc{1, 18, const_cast<uint8_t*>(format.data())};
  CWMAudioDecoder decoder;
  EXPECT_EQ(0, decoder.Open(&desc));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, decoder.LastResult());
}

TEST(DmoMediaBuffer, InterfacesAndPropertyRules) {
  // Create returns the buffer with one reference already held.
  CDmoMediaBuffer* b = CDmoMediaBuffer::Create();
  void* p = nullptr;
  ASSERT_EQ(S_OK, b->QueryInterface(IID_IUnknown, &p));
  EXPECT_EQ(static_cast<IMediaBuffer*>(b), p);
  ASSERT_EQ(S_OK, b->QueryInterface(IID_IMediaBuffer, &p));
  EXPECT_EQ(static_cast<IMediaBuffer*>(b), p);
  INSSBuffer3* ns = nullptr;
  ASSERT_EQ(S_OK, b->QueryInterface(IID_INSSBuffer3, reinterpret_cast<void**>(&ns)));
  EXPECT_EQ(static_cast<INSSBuffer3*>(b), ns);
  // Only INSSBuffer3 of the sample interfaces is answered; asking for INSSBuffer fails and nulls
  // the out pointer.
  EXPECT_EQ(E_NOINTERFACE, b->QueryInterface(IID_INSSBuffer, &p));
  EXPECT_EQ(nullptr, p);
  // One reference from Create plus one per successful QueryInterface: 1 + 3 = 4.
  EXPECT_EQ(4u, b->RefCountForTest());
  // Drops the IUnknown and IMediaBuffer references, leaving the creator's and the one behind ns.
  b->Release();
  b->Release();

  uint8_t memory[8];
  // Points the buffer at 8 bytes of memory with 3 in use, so no length above 8 is accepted.
  b->Point(memory, 8, 3);
  EXPECT_EQ(E_INVALIDARG, b->SetLength(9));
  EXPECT_EQ(E_POINTER, ns->GetLength(nullptr));
  EXPECT_EQ(E_POINTER, ns->GetBuffer(nullptr));
  DWORD length = 0;
  // A null buffer pointer is allowed here and still yields the length 3.
  EXPECT_EQ(S_OK, ns->GetBufferAndLength(nullptr, &length));
  EXPECT_EQ(3u, length);
  EXPECT_EQ(E_NOTIMPL, ns->GetSampleProperties(0, nullptr));
  EXPECT_EQ(E_NOTIMPL, ns->SetSampleProperties(0, nullptr));

  const GUID other = GUID::Make(1, 1, 1, {});
  uint32_t value = 1;
  DWORD size = 4;
  // Only the clean-point sample extension is supported; its value is exactly 4 bytes, a null value
  // with a size asks for the size, and a size below 4 is refused.
  EXPECT_EQ(NS_E_UNSUPPORTED_PROPERTY, ns->SetProperty(other, &value, 4));
  EXPECT_EQ(NS_E_UNSUPPORTED_PROPERTY, ns->GetProperty(other, &value, &size));
  EXPECT_EQ(E_POINTER, ns->SetProperty(WM_SampleExtensionGUID_OutputCleanPoint, nullptr, 4));
  EXPECT_EQ(E_INVALIDARG, ns->SetProperty(WM_SampleExtensionGUID_OutputCleanPoint, &value, 2));
  EXPECT_EQ(S_OK, ns->SetProperty(WM_SampleExtensionGUID_OutputCleanPoint, &value, 4));
  EXPECT_EQ(E_POINTER, ns->GetProperty(WM_SampleExtensionGUID_OutputCleanPoint, &value, nullptr));
  size = 0;
  EXPECT_EQ(S_OK, ns->GetProperty(WM_SampleExtensionGUID_OutputCleanPoint, nullptr, &size));
  EXPECT_EQ(4u, size);
  size = 3;
  EXPECT_EQ(E_INVALIDARG, ns->GetProperty(WM_SampleExtensionGUID_OutputCleanPoint, &value, &size));
  value = 0;
  size = 4;
  EXPECT_EQ(S_OK, ns->GetProperty(WM_SampleExtensionGUID_OutputCleanPoint, &value, &size));
  // The 1 stored before is read back.
  EXPECT_EQ(1u, value);
  ns->Release();
  // The last reference is gone, so Release answers 0.
  EXPECT_EQ(0u, b->Release());
}

TEST(DmoProcess, ArgumentChecks) {
  CDmoMediaBuffer* b = CDmoMediaBuffer::Create();
  uint8_t data[4] = {};
  DWORD status = 0;
  // A null object pointer is refused with E_INVALIDARG by both helpers, input and output.
  EXPECT_EQ(E_INVALIDARG, DmoProcessInput(nullptr, data, 4, -1, -1, b));
  EXPECT_EQ(E_INVALIDARG, DmoProcessOutput(nullptr, data, 4, &status, nullptr, nullptr, b));
  b->Release();
}

}  // namespace
