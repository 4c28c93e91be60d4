// Camera controls: supported sizes, colour, video standard, crossbar and property pages.
#include <gtest/gtest.h>

#include <cstring>

#include "video/capture/crossbar.h"
#include "video/capture/tests/capture_test_support.h"

namespace qv::vcap::test {
namespace {

using namespace qv::camera;

using ControlsTest = CaptureFixture;

// Collects sizes through the public getters in rank order, as a caller would.
std::vector<std::pair<int, int>> SupportedSizes(TestCapture& cap) {
  std::vector<std::pair<int, int>> sizes;
  for (int i = 0; i < cap.GetPreviewSizeCount(); ++i) {
    int size[2] = {0, 0};
    cap.GetPreviewSize(i, size);
    sizes.push_back({size[0], size[1]});
  }
  return sizes;
}

TEST_F(ControlsTest, SizesFollowTheCapabilityGranularity) {
  struct Case {
    int granularity;
    std::vector<std::pair<int, int>> expected;
  };
  // Range 160x120..640x480. Step 8 admits four candidates, since 704x576 and larger exceed the
  // maximum; step 0 admits only the exact maximum, 640x480.
  for (const Case& c : {Case{8, {{176, 144}, {320, 240}, {352, 288}, {640, 480}}}, Case{0, {{640, 480}}}}) {
    SCOPED_TRACE(c.granularity);
    ScopedVirtualCamera cam(OnePinProfile("Ranged", {{FOURCC_YUY2, 16, 160, 120, 640, 480, c.granularity, c.granularity}}));
    TestCapture cap;
    const VCAP_FORMAT f = Format(DeviceIndexOf("Ranged"), 640, 480);
    ASSERT_EQ(cap.StartCapture(&f), 1);
    EXPECT_EQ(SupportedSizes(cap), c.expected);
  }
  // The capability log line is written during the granularity-8 case, with the numbers taken from
  // the profile.
  EXPECT_NE(Find("format=844715353, minw=160, minh=120, sizew=640, sizeh=480  x=8, y=8\n"), std::string::npos);
}

TEST_F(ControlsTest, PreviewSizeIndexOutsideOrBeyondTheSupportedOnes) {
  TestCapture cap;
  cap.MatchCapsSizes(320, 240, 352, 288, 32, 48);  // 320x240 and 352x288
  ASSERT_EQ(cap.GetPreviewSizeCount(), 2);
  int size[2] = {7, 7};
  // Indexes outside 0..8 return -1. Index 2 is in range but has no supported entry, so 2 comes
  // back and size keeps 7, 7.
  EXPECT_EQ(cap.GetPreviewSize(9, size), -1);
  EXPECT_EQ(cap.GetPreviewSize(-1, size), -1);
  EXPECT_EQ(cap.GetPreviewSize(2, size), 2);
  EXPECT_EQ(size[0], 7);
  EXPECT_EQ(size[1], 7);
  EXPECT_EQ(cap.GetPreviewSize(1, size), 1);
  EXPECT_EQ(size[0], 352);
  // After the reset nothing is supported, so the count drops to 0.
  cap.ResetPreviewSizes();
  EXPECT_EQ(cap.GetPreviewSizeCount(), 0);
}

TEST_F(ControlsTest, DriverWithoutCapabilitiesIsProbed) {
  VirtualCameraProfile p = OnePinProfile("Prober", {{FOURCC_YUY2, 16, 320, 240, 320, 240}, {FOURCC_I420, 12, 640, 480, 640, 480}});
  // A record size of 0 fails the size check in EnumVideoPreviewSize, so the sizes come from
  // probing SetFormat.
  p.capsRecordSize = 0;
  ScopedVirtualCamera cam(p);
  TestCapture cap;
  const VCAP_FORMAT f = Format(DeviceIndexOf("Prober"), 320, 240);
  cap.StartCapture(&f);
  EXPECT_NE(Find("<CDSCapture::EnumVideoPreviewSize>,GetNumberOfCapabilities failed!\n"), std::string::npos);
  // 320x240 is taken with the current format. 640x480 is taken only through the I420 fallback at
  // 12 bits, which the SuccessEx line records.
  EXPECT_EQ(SupportedSizes(cap), (std::vector<std::pair<int, int>>{{320, 240}, {640, 480}}));
  EXPECT_NE(Find("Success width=320,height=240\n"), std::string::npos);
  EXPECT_NE(Find("SuccessEx compress=808596553 bitCount=12 width=640,height=480\n"), std::string::npos);
}

class ColourTest : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    VirtualCameraProfile p = OnePinProfile("Colour", {{FOURCC_YUY2, 16, 320, 240, 320, 240}});
    // Each range reads min, max, step, default, flags. Gamma's empty 100..100 range exercises the
    // max-equals-min branch of GetVideoColor.
    p.procAmp = {{VideoProcAmp_Brightness, {-10, 10, 1, 2, VideoProcAmp_Flags_Manual}},
                 {VideoProcAmp_Hue, {0, 100, 1, 40, VideoProcAmp_Flags_Manual}},
                 {VideoProcAmp_Contrast, {0, 255, 1, 128, VideoProcAmp_Flags_Manual}},
                 {VideoProcAmp_Saturation, {0, 200, 1, 100, VideoProcAmp_Flags_Manual}},
                 {VideoProcAmp_Gamma, {100, 100, 1, 100, VideoProcAmp_Flags_Manual}}};
    cam_ = std::make_unique<ScopedVirtualCamera>(p);
    const VCAP_FORMAT f = Format(DeviceIndexOf("Colour"), 320, 240);
    ASSERT_EQ(cap_.StartCapture(&f), 1);
  }
  long Value(long property) {
    std::lock_guard<std::mutex> l(cam_->State().lock);
    return cam_->State().procAmpValues[property].first;
  }
  std::unique_ptr<ScopedVirtualCamera> cam_;
  TestCapture cap_;
};

TEST_F(ColourTest, ValuesMapOntoTheRangeWithTruncation) {
  struct Case {
    int type;
    int value;
    long property;
    long expected;
  };
  // Expected values follow min + value * (max - min) / 50, truncated: hue 0..100 at 25 gives 50,
  // contrast 0..255 at 1 gives 255 / 50 = 5, and saturation 0..200 at 49 gives 9800 / 50 = 196.
  for (const Case c : {Case{1, 0, VideoProcAmp_Brightness, -10}, Case{1, 50, VideoProcAmp_Brightness, 10},
                       Case{1, 33, VideoProcAmp_Brightness, 3}, Case{1, 12, VideoProcAmp_Brightness, -6},
                       Case{2, 25, VideoProcAmp_Hue, 50}, Case{3, 1, VideoProcAmp_Contrast, 5},
                       Case{4, 49, VideoProcAmp_Saturation, 196}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(cap_.SetVideoColor(c.type, c.value), 1);
    EXPECT_EQ(Value(c.property), c.expected);
  }
  int value = -1;
  EXPECT_EQ(cap_.GetVideoColor(1, &value), 1);  // (-6 + 10) * 50 / 20
  EXPECT_EQ(value, 10);
  EXPECT_EQ(cap_.GetVideoColor(5, &value), 1);  // an empty range reads 0
  EXPECT_EQ(value, 0);
  // Type 6 maps to no property and returns 0.
  EXPECT_EQ(cap_.GetVideoColor(6, &value), 0);
}

TEST_F(ColourTest, OutOfRangeValuesAndTheReset) {
  cap_.SetVideoColor(1, 50);
  // Out-of-scale values fail and leave the earlier brightness of 10 in place.
  EXPECT_EQ(cap_.SetVideoColor(1, 51), 0);
  EXPECT_EQ(cap_.SetVideoColor(1, -1), 0);
  EXPECT_EQ(Value(VideoProcAmp_Brightness), 10);
  EXPECT_EQ(cap_.SetVideoColor(9, 20), 1);  // unknown type: nothing changes
  cap_.SetVideoColor(2, 0);
  cap_.SetVideoColor(3, 0);
  // Type 0 restores every default, undoing the hue and contrast set to 0 just before.
  EXPECT_EQ(cap_.SetVideoColor(0, 0), 1);
  EXPECT_EQ(Value(VideoProcAmp_Brightness), 2);
  EXPECT_EQ(Value(VideoProcAmp_Hue), 40);
  EXPECT_EQ(Value(VideoProcAmp_Contrast), 128);
  EXPECT_EQ(Value(VideoProcAmp_Saturation), 100);
}

TEST_F(ControlsTest, ColourWithoutAmplifierFails) {
  ScopedVirtualCamera cam(OnePinProfile("Plain", {{FOURCC_YUY2, 16, 320, 240, 320, 240}}));
  TestCapture cap;
  const VCAP_FORMAT f = Format(DeviceIndexOf("Plain"), 320, 240);
  ASSERT_EQ(cap.StartCapture(&f), 1);
  int value = 0;
  EXPECT_EQ(cap.SetVideoColor(1, 10), 0);
  EXPECT_EQ(cap.GetVideoColor(1, &value), 0);
  EXPECT_NE(Find("<CDSCapture::SetVideoColor>,Find IAMVideoProcAmp Interface failed!\n"), std::string::npos);
  // The test never calls ResetProperty, so its message was written while capture started.
  EXPECT_NE(Find("<CDSCapture::ResetProperty>,Find IAMVideoProcAmp Interface failed!\n"), std::string::npos);
  // Without a decoder or crossbar, the standard and input calls fail too.
  EXPECT_EQ(cap.SetVideoStandard(1), 0);
  EXPECT_EQ(cap.GetVideoStandard(&value), 0);
  EXPECT_EQ(cap.GetInputCount(), 0);
  EXPECT_EQ(cap.SetInput(0), 0);
  cap.ShowCrossBar(0);
  EXPECT_NE(Find("<CDSCapture::ShowCrossBar>,Find IAMCrossbar interface failed!\n"), std::string::npos);
}

class CardTest : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    VirtualCameraProfile p = CaptureCardProfile();
    // Only one NTSC standard is accepted, so the PAL trials made while building fail, and
    // SetVideoStandard(2) succeeds on its third trial.
    p.standards = AnalogVideo_NTSC_433;
    cam_ = std::make_unique<ScopedVirtualCamera>(p);
    // Input 99 is past the card's inputs, which sends GetVideoInput to the composite search.
    const VCAP_FORMAT f = Format(DeviceIndexOf("Test Capture Card"), 320, 240, 25, 99);
    ASSERT_EQ(cap_.StartCapture(&f), 1);
  }
  std::unique_ptr<ScopedVirtualCamera> cam_;
  TestCapture cap_;
};

TEST_F(CardTest, NtscCardAcceptsTheThirdTrial) {
  {
    std::lock_guard<std::mutex> l(cam_->State().lock);
    // The build tried the eight PAL standards in order and none was taken.
    EXPECT_EQ(cam_->State().standardTrials,
              (std::vector<long>{0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800}));
    cam_->State().standardTrials.clear();
  }
  EXPECT_EQ(cap_.SetVideoStandard(2), 1);
  // Family 4 is rejected before any trial, so the trial list below holds only the three NTSC
  // flags.
  EXPECT_EQ(cap_.SetVideoStandard(4), 0);
  std::lock_guard<std::mutex> l(cam_->State().lock);
  EXPECT_EQ(cam_->State().standardTrials, (std::vector<long>{0x1, 0x2, 0x4}));
  EXPECT_EQ(cam_->State().standard, AnalogVideo_NTSC_433);
}

TEST_F(CardTest, StandardFamilyFromTheFlagBits) {
  struct Case {
    long flag;
    int family;
    int result;
  };
  // Each case sets the decoder's current flag directly. 0x100000 lies outside all three masks and,
  // like 0, returns 0 with family cleared to 0.
  for (const Case c : {Case{0x1, 2, 1}, Case{0x8, 2, 1}, Case{0x10, 1, 1}, Case{0x800, 1, 1}, Case{0x1000, 3, 1},
                       Case{0x80000, 3, 1}, Case{0, 0, 0}, Case{0x100000, 0, 0}}) {
    SCOPED_TRACE(c.flag);
    {
      std::lock_guard<std::mutex> l(cam_->State().lock);
      cam_->State().standard = c.flag;
    }
    int family = 9;
    EXPECT_EQ(cap_.GetVideoStandard(&family), c.result);
    EXPECT_EQ(family, c.family);
  }
}

TEST_F(CardTest, CrossbarListsVideoInputsAndRoutesComposite) {
  ASSERT_EQ(cap_.GetInputCount(), 3);
  EXPECT_EQ(cam_->State().routedInput, 1);  // input 99 is past the count: the composite input
  char name[32];
  const char* expected[] = {"Video Tuner", "Video Composite", "Video SVideo"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cap_.GetInputName(i, name, sizeof name), int(std::strlen(expected[i])));
    EXPECT_STREQ(name, expected[i]);
  }
  EXPECT_EQ(cap_.GetInputName(1, name, 6), 5);  // cut to the buffer
  EXPECT_STREQ(name, "Video");
  EXPECT_EQ(cap_.GetInputName(3, name, sizeof name), 0);
  EXPECT_EQ(cap_.SetInput(2), 1);
  EXPECT_EQ(cam_->State().routedInput, 2);
  EXPECT_EQ(cap_.SetInput(3), 0);
}

TEST(CrossbarNames, ConnectorTable) {
  struct Case {
    long type;
    const char* name;
  };
  // Values outside the listed video and audio connector ranges read Unknown.
  for (const Case c : {Case{1, "Video Tuner"}, Case{5, "Video YRYBY"}, Case{7, "Video ParallelDigital"},
                       Case{13, "Video Encoder"}, Case{4096, "Audio Tuner"}, Case{4099, "Audio AESDigital"},
                       Case{4105, "Audio Decoder"}, Case{0, "Unknown"}, Case{14, "Unknown"}, Case{4106, "Unknown"}}) {
    EXPECT_STREQ(CCrossbar::ConnectorName(c.type), c.name);
  }
}

TEST_F(CardTest, ConfigPageTakesTheChosenSizeAndRateAndRebuilds) {
  std::vector<std::pair<qv::win::HWND, int>> calls;
  // The hook receives the property frame request. It checks that pages were offered, then chooses
  // 176x144 at frame time 1000000 through the same stream configuration.
  SetPropertyFrameHook([&](qv::win::HWND owner, int x, int, IUnknown* object, const std::vector<CLSID>& pages) {
    calls.push_back({owner, x});
    EXPECT_FALSE(pages.empty());
    void* p = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IAMStreamConfig, &p), S_OK);
    auto* sc = static_cast<IAMStreamConfig*>(p);
    AM_MEDIA_TYPE mt;
    sc->GetFormat(&mt);
    mt.vih.bmiHeader = qv::picture::MakeBitmapHeader(176, 144, 16, FOURCC_UYVY);
    mt.vih.AvgTimePerFrame = 1000000;
    sc->SetFormat(&mt);
    sc->Release();
    return S_OK;
  });
  EXPECT_EQ(cap_.ShowConfigPage(77), 1);
  SetPropertyFrameHook(nullptr);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, 77u);
  // 30 is the frame's x offset passed by ShowPagesOf.
  EXPECT_EQ(calls[0].second, 30);
  EXPECT_EQ(cap_.CurrentFormat().nWidth, 176);
  EXPECT_EQ(cap_.CurrentFormat().nHeight, 144);
  // 10000000 / 1000000 gives 10 frames per second.
  EXPECT_EQ(cap_.CurrentFormat().nFrameRate, 10);
  EXPECT_EQ(cap_.CapturedFormat().biWidth, 176);
  // A picture arriving after the clear shows that the rebuilt graph streams.
  cap_.ClearPictures();
  EXPECT_TRUE(cap_.WaitPictures(1));
  // The default page frame shows nothing and logs the request.
  cap_.ShowPropertyPage(5);
  EXPECT_NE(Find("this library shows no dialog"), std::string::npos);
}

TEST_F(ControlsTest, ConfigPageWithoutCameraFails) {
  TestCapture cap;
  // A fresh object has no camera or graph builder, so the check at the top fails before any page
  // is shown.
  EXPECT_EQ(cap.ShowConfigPage(1), 0);
  EXPECT_NE(Find("<CDSCapture::ShowConfigPage>,m_pCap or m_pCGB2 is NULL\n"), std::string::npos);
}

}  // namespace
}  // namespace qv::vcap::test
