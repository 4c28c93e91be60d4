// Graph building and format negotiation on virtual camera profiles, start, stop and SetFormat.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/com/com.h"
#include "platform/os/text.h"
#include "testing/camera_code.h"
#include "video/capture/tests/capture_test_support.h"

namespace qv::vcap::test {
namespace {

using namespace qv::camera;

// Linear search over filter names, used to check which filters a graph holds after negotiation.
bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Pictures arrive in the captured format and carry the camera's rising frame numbers.
void ExpectPicturesInCapturedFormat(TestCapture& cap) {
  // Clearing first makes the two pictures waited for new ones in the current format, not leftovers
  // from before a SetFormat.
  cap.ClearPictures();
  ASSERT_TRUE(cap.WaitPictures(2));
  const BITMAPINFOHEADER& f = cap.CapturedFormat();
  const std::vector<uint8_t> picture = cap.LastPicture();
  // Each picture holds exactly one image of the captured format, so its byte count must equal
  // biSizeImage.
  EXPECT_EQ(picture.size(), f.biSizeImage);
  qv::testing::CameraCode code{};
  ASSERT_TRUE(qv::testing::ReadCameraCode(f, picture.data(), picture.size(), &code));
  // The camera stamps a rising frame number into each picture; after two fresh pictures the number
  // read back is at least 2.
  EXPECT_GE(code.frame, 2u);
}

using NegotiationTest = CaptureFixture;

TEST_F(NegotiationTest, I420CameraIsSetInFirstPassAtItsOwnSize) {
  ScopedVirtualCamera cam(OnePinProfile("I420 only", {{FOURCC_I420, 12, 320, 240, 320, 240}}));
  TestCapture cap;
  const VCAP_FORMAT f = Format(DeviceIndexOf("I420 only"), 320, 240);
  ASSERT_EQ(cap.StartCapture(&f), 1);
  // The first pass succeeds because the camera offers the requested size in I420, and the log
  // records 12 bits per pixel.
  EXPECT_NE(Find("Set1 Success and bitcount=12, compress=808596553 \n"), std::string::npos);
  EXPECT_NE(Find("<CDSCapture::StartCapture>,Start capture successed!\n"), std::string::npos);
  EXPECT_EQ(cap.CapturedFormat().biCompression, FOURCC_I420);
  EXPECT_EQ(cap.CapturedFormat().biWidth, 320);
  ExpectPicturesInCapturedFormat(cap);
}

TEST_F(NegotiationTest, I420CameraAskedForVgaGoesOnToTheRgbTrials) {
  ScopedVirtualCamera cam(OnePinProfile("I420 only", {{FOURCC_I420, 12, 320, 240, 320, 240}}));
  TestCapture cap;
  // 640x480 is not among this camera's sizes, so the first pass cannot succeed and negotiation
  // falls through to its later trials.
  const VCAP_FORMAT f = Format(DeviceIndexOf("I420 only"), 640, 480);
  cap.StartCapture(&f);
  const size_t third = Find("<CDSCapture::SetValidFormat2>,Third setting format failed!\n");
  ASSERT_NE(third, std::string::npos);
  EXPECT_EQ(Find("Set1 Success"), std::string::npos);
  // Searching from the offset of the third-trial failure requires the first-format failure to be
  // logged after it, which pins the order of the trials.
  EXPECT_NE(Find("<CDSCapture::SetValidFormat>,First setting format failed!\n", third), std::string::npos);
}

TEST_F(NegotiationTest, CameraThatAcceptsNothingFailsAndLeavesNoGraph) {
  VirtualCameraProfile p = OnePinProfile("Refuser", {{FOURCC_YUY2, 16, 640, 480, 640, 480}});
  // With AcceptRule::Nothing the camera refuses every format it is offered, so every negotiation
  // pass fails.
  p.accept = AcceptRule::Nothing;
  ScopedVirtualCamera cam(p);
  TestCapture cap;
  const VCAP_FORMAT f = Format(DeviceIndexOf("Refuser"), 640, 480);
  EXPECT_EQ(cap.StartCapture(&f), 0);
  EXPECT_NE(Find("<CDSCapture::BuildPreviewGraph>,SetValidFormat failed!\n"), std::string::npos);
  EXPECT_NE(Find("<CDSCapture::StartCapture>,BuildPreviewGraph failed end ===!\n"), std::string::npos);
  // A failed start tears the graph down instead of leaving a half-built one behind.
  EXPECT_FALSE(cap.HasGraph());
}

TEST_F(NegotiationTest, FrameRateZeroAsksForFifteenFrames) {
  ScopedVirtualCamera cam(OnePinProfile("Rate", {{FOURCC_YUY2, 16, 640, 480, 640, 480}}));
  TestCapture cap;
  // A frame rate of 0 is replaced by 15; in 100 ns units that is 10,000,000 / 15 = 666,666 per
  // frame, the interval the camera last received.
  const VCAP_FORMAT f = Format(DeviceIndexOf("Rate"), 640, 480, 0);
  ASSERT_EQ(cap.StartCapture(&f), 1);
  EXPECT_EQ(cap.CurrentFormat().nFrameRate, 15);
  // The camera's recorded state is guarded by its own mutex, so it is read under that lock.
  std::lock_guard<std::mutex> l(cam.State().lock);
  ASSERT_FALSE(cam.State().setFormats.empty());
  EXPECT_EQ(cam.State().setFormats.back().vih.AvgTimePerFrame, 666666);
  // The format is set in the second pass here, not the first.
  EXPECT_NE(Find("Set2 Success and bitcount=16"), std::string::npos);
}

TEST_F(NegotiationTest, MjpgCameraConnectsByRendererReplacement) {
  ScopedVirtualCamera cam(MjpgProfile());
  TestCapture cap;
  const VCAP_FORMAT f = Format(DeviceIndexOf("Test MJPG"), 640, 480);
  ASSERT_EQ(cap.StartCapture(&f), 1);
  EXPECT_NE(Find("This device is out MJPG Format Data !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n"), std::string::npos);
  EXPECT_EQ(Find("connect old failed"), std::string::npos);  // the first strategy worked
  const auto names = cap.FilterNames();
  // The decompressor takes the place of the renderer, and the captured format is its decompressed
  // YUY2 output at the requested width.
  EXPECT_TRUE(Has(names, "MJPEG Decompressor"));
  EXPECT_FALSE(Has(names, "Video Renderer"));
  EXPECT_EQ(cap.CapturedFormat().biCompression, FOURCC_YUY2);
  EXPECT_EQ(cap.CapturedFormat().biWidth, 640);
  ExpectPicturesInCapturedFormat(cap);
}

// Camera -> feeder -> renderer; the feeder that stays depends on the AVI decompressor exception.
TEST_F(NegotiationTest, RemoveRenderFilterTakesTheAviDecompressorAlongWithFewPins) {
  ScopedVirtualCamera cam(OnePinProfile("Plain", {{FOURCC_YUY2, 16, 320, 240, 320, 240}}));
  struct Case {
    int outPins;
    bool aviStays;
  };
  // With 1 or 3 output pins the AVI decompressor is removed along with the renderer; with 4 it
  // stays.
  for (const Case c : {Case{1, false}, Case{3, false}, Case{4, true}}) {
    SCOPED_TRACE(c.outPins);
    TestCapture cap;
    // Only Init runs here, so the test wires camera, AVI decompressor and renderer together by
    // hand with direct connections.
    ASSERT_EQ(cap.Init(DeviceIndexOf("Plain")), 1);
    Graph* g = cap.GraphOf();
    void* p = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_AVIDec, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &p), S_OK);
    // CoCreateInstance hands back an IBaseFilter through void*, so the pointer goes through
    // IUnknown to reach the test Filter type.
    auto* avi = static_cast<Filter*>(static_cast<IUnknown*>(p));
    ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &p), S_OK);
    auto* render = static_cast<Filter*>(static_cast<IUnknown*>(p));
    g->AddFilter(avi, "AVI Decompressor");
    g->AddFilter(render, "Video Renderer");
    ASSERT_EQ(g->ConnectDirect(cap.Camera()->PinAt(PINDIR_OUTPUT, 0), avi->PinAt(PINDIR_INPUT, 0), nullptr), S_OK);
    ASSERT_EQ(g->ConnectDirect(avi->PinAt(PINDIR_OUTPUT, 0), render->PinAt(PINDIR_INPUT, 0), nullptr), S_OK);
    cap.SetOutPins(c.outPins);
    cap.RemoveRenderFilter(cap.Camera());
    // RenderPre ends as the last filter kept upstream of the removed renderer: the decompressor
    // when it stays, otherwise the camera.
    EXPECT_EQ(cap.RenderPre(), c.aviStays ? avi : cap.Camera());
    EXPECT_FALSE(Has(cap.FilterNames(), "Video Renderer"));
    EXPECT_EQ(Has(cap.FilterNames(), "AVI Decompressor"), c.aviStays);
    // The test holds one reference to each filter it created and releases both at the end of each
    // case.
    avi->Release();
    render->Release();
  }
  // The decompressor's class is logged in at least one of the cases.
  EXPECT_NE(Find("CLSID_AVIDec ------------------------\n"), std::string::npos);
}

TEST_F(NegotiationTest, DvResolutionFollowsTheRequestSize) {
  ScopedVirtualCamera cam(DvProfile());
  struct Case {
    int w, h, outW, outH;
  };
  // The outputs are 720x480 divided by 1, 2, 4 and 8: 640 gives 720x480, 320 gives 360x240, 200
  // gives 180x120 and 160 gives 90x60, each decoded to YUY2.
  for (const Case c : {Case{640, 480, 720, 480}, Case{320, 240, 360, 240}, Case{200, 150, 180, 120}, Case{160, 120, 90, 60}}) {
    SCOPED_TRACE(c.w);
    TestCapture cap;
    const VCAP_FORMAT f = Format(DeviceIndexOf("Test DV"), c.w, c.h);
    ASSERT_EQ(cap.StartCapture(&f), 1);
    EXPECT_TRUE(Has(cap.FilterNames(), "DV Video Decode"));
    EXPECT_EQ(cap.CapturedFormat().biWidth, c.outW);
    EXPECT_EQ(cap.CapturedFormat().biHeight, c.outH);
    EXPECT_EQ(cap.CapturedFormat().biCompression, FOURCC_YUY2);
    ExpectPicturesInCapturedFormat(cap);
  }
}

TEST_F(NegotiationTest, CaptureCardTakesTheOverlayPath) {
  ScopedVirtualCamera cam(CaptureCardProfile());
  TestCapture cap;
  const VCAP_FORMAT f = Format(DeviceIndexOf("Test Capture Card"), 352, 288, 25, 99);
  ASSERT_EQ(cap.StartCapture(&f), 1);
  // The capture card is routed through the overlay path, which adds the decoder, Overlay Mix and a
  // renderer to the graph.
  EXPECT_TRUE(cap.OverlayPath());
  const auto names = cap.FilterNames();
  EXPECT_TRUE(Has(names, "AVI Video Decode"));
  EXPECT_TRUE(Has(names, "Overlay Mix"));
  EXPECT_TRUE(Has(names, "Video Render"));
  // In this path the video window is kept hidden.
  EXPECT_EQ(cap.GraphOf()->Visible(), 0);
  EXPECT_EQ(cap.CapturedFormat().biCompression, FOURCC_UYVY);
  EXPECT_EQ(cap.CapturedFormat().biWidth, 352);
  ExpectPicturesInCapturedFormat(cap);
  cap.StopCapture();
  // StopCapture clears the overlay flag, so the next start decides the path again.
  EXPECT_FALSE(cap.OverlayPath());
}

TEST_F(NegotiationTest, SetFormatRebuildsOnTheSameDeviceAndRestartsOnAnother) {
  ScopedVirtualCamera a(OnePinProfile("Cam A", {{FOURCC_YUY2, 16, 320, 240, 320, 240}, {FOURCC_YUY2, 16, 640, 480, 640, 480}}));
  ScopedVirtualCamera b(OnePinProfile("Cam B", {{FOURCC_I420, 12, 320, 240, 320, 240}}));
  TestCapture cap;
  VCAP_FORMAT f = Format(DeviceIndexOf("Cam A"), 640, 480);
  ASSERT_EQ(cap.StartCapture(&f), 1);
  Filter* camera = cap.Camera();
  Graph* graph = cap.GraphOf();

  // Same device with a new size and frame rate 0: the graph is rebuilt in place rather than
  // started again.
  f.nWidth = 320;
  f.nHeight = 240;
  f.nFrameRate = 0;
  EXPECT_EQ(cap.SetFormat(&f), 1);
  EXPECT_EQ(cap.Camera(), camera);
  EXPECT_EQ(cap.GraphOf(), graph);
  EXPECT_EQ(cap.CurrentFormat().nFrameRate, 15);
  EXPECT_EQ(cap.CapturedFormat().biWidth, 320);
  // The same camera filter and graph remain, and the camera was opened only once across the start
  // and the SetFormat.
  EXPECT_EQ(a.State().opens, 1);
  ExpectPicturesInCapturedFormat(cap);

  // A different device index makes SetFormat restart on the other camera, which is opened once and
  // captures in its own I420 format.
  f.nDevice = DeviceIndexOf("Cam B");
  EXPECT_EQ(cap.SetFormat(&f), 1);
  EXPECT_EQ(b.State().opens, 1);
  EXPECT_EQ(cap.CapturedFormat().biCompression, FOURCC_I420);
  ExpectPicturesInCapturedFormat(cap);
}

TEST_F(NegotiationTest, StopIsHarmlessTwiceAndSetFormatNeedsACamera) {
  ScopedVirtualCamera cam(OnePinProfile("Stopper", {{FOURCC_YUY2, 16, 320, 240, 320, 240}}));
  TestCapture cap;
  const VCAP_FORMAT f = Format(DeviceIndexOf("Stopper"), 320, 240);
  ASSERT_EQ(cap.StartCapture(&f), 1);
  ASSERT_TRUE(cap.WaitPictures(1));
  cap.StopCapture();
  // The picture count is taken after the first stop returns; the second stop must add none and
  // must not fail.
  const int after = cap.Pictures();
  cap.StopCapture();
  EXPECT_FALSE(cap.HasGraph());
  EXPECT_EQ(cap.Pictures(), after);  // no picture after the stop returned
  // After a stop there is no camera or graph left, so SetFormat fails with 0 and logs the null
  // check.
  EXPECT_EQ(cap.SetFormat(&f), 0);
  EXPECT_NE(Find("<CDSCapture::SetFormat>,m_pCap or m_pCGB2 is NULL\n"), std::string::npos);
}

TEST_F(NegotiationTest, UnknownDeviceFailsInInit) {
  TestCapture cap;
  // 999 is beyond any device index, so Init finds no device and StartCapture fails with 0.
  const VCAP_FORMAT f = Format(999, 320, 240);
  EXPECT_EQ(cap.StartCapture(&f), 0);
  EXPECT_NE(Find("<CDSCapture::Init>,Not found video capture device!\n"), std::string::npos);
  EXPECT_NE(Find("<CDSCapture::StartCapture>,Init device failed!\n"), std::string::npos);
}

TEST_F(NegotiationTest, DeviceListCountsNamedCamerasAndGivesGbkNames) {
  const int before = CDSCapture::GetDevicesCount();
  VirtualCameraProfile unnamed = OnePinProfile("", {{FOURCC_YUY2, 16, 320, 240, 320, 240}});
  // A camera without a name is left out both of the count and of the index binding uses.
  unnamed.named = false;
  ScopedVirtualCamera hidden(unnamed);
  ScopedVirtualCamera named(OnePinProfile("摄像头 Test", {{FOURCC_YUY2, 16, 320, 240, 320, 240}}));
  EXPECT_EQ(CDSCapture::GetDevicesCount(), before + 1);
  char name[64];
  // The named camera is the only new one counted, so it takes index before; the return value is
  // the byte length of its GBK name without the terminator.
  const int len = CDSCapture::GetDevicesName(before, name, sizeof name);
  EXPECT_EQ(std::string(name, size_t(len)), qv::os::Utf8ToGbk("摄像头 Test"));
  EXPECT_EQ(CDSCapture::GetDevicesName(before, name, len), 0);  // the buffer must hold the terminator
  // One past the last device gives 0.
  EXPECT_EQ(CDSCapture::GetDevicesName(before + 1, name, sizeof name), 0);
  // Binding counts named devices too, so the index opens the named camera.
  TestCapture cap;
  const VCAP_FORMAT f = Format(before, 320, 240);
  ASSERT_EQ(cap.StartCapture(&f), 1);
  EXPECT_EQ(named.State().opens, 1);
  EXPECT_EQ(hidden.State().opens, 0);

  // Failure mode 1 breaks creating the device enumerator in GetDevicesCount and mode 2 breaks the
  // class enumerator in GetDevicesName; each then answers 0, and 0 restores normal enumeration.
  SetDeviceEnumFailureForTest(1);
  EXPECT_EQ(CDSCapture::GetDevicesCount(), 0);
  SetDeviceEnumFailureForTest(2);
  EXPECT_EQ(CDSCapture::GetDevicesName(0, name, sizeof name), 0);
  SetDeviceEnumFailureForTest(0);
  EXPECT_NE(Find("<CDSCapture::GetDevicesCount>,create sytem device enum failed!\n"), std::string::npos);
  EXPECT_NE(Find("<CDSCapture::GetDevicesName>,Create class enumerator failed!\n"), std::string::npos);
}

}  // namespace
}  // namespace qv::vcap::test
