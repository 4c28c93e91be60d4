// The V4L2 back end on driver answers modelled on real devices (a UVC webcam with YUYV and MJPG
// sizes, an analog capture card with inputs and standards), through the ioctl seam, and the
// capture graph on top of it.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "outside/camera/frame_code.h"
#include "outside/camera/v4l2_camera.h"
#include "testing/camera_code.h"
#include "video/capture/tests/capture_test_support.h"

namespace qv::vcap::test {
namespace {

using namespace qv::camera;

// One frame-size entry as VIDIOC_ENUM_FRAMESIZES reports it: a discrete entry uses only w and h, a
// stepwise one spans w..maxW and h..maxH in steps of stepW and stepH.
struct SizeModel {
  bool stepwise;
  uint32_t w = 0, h = 0, maxW = 0, maxH = 0, stepW = 0, stepH = 0;
};

// One fake device node: the fields above the state comment are what it advertises, the ones below
// are what it holds after set calls.
struct DeviceModel {
  std::string card;
  bool capture = true;
  std::map<uint32_t, std::vector<SizeModel>> formats;  // in ENUM_FMT order by key
  // ENUM_FMT walks this list, so it fixes the format order, and its first entry is the S_FMT
  // fallback for an unknown pixel format.
  std::vector<uint32_t> order;
  // Every format and size shares this one list of frame intervals.
  std::vector<v4l2_fract> intervals;
  // QUERYCTRL answers from this map; G_CTRL reads values and falls back to a control's
  // default_value when none was set.
  std::map<uint32_t, v4l2_queryctrl> controls;
  std::vector<std::pair<uint32_t, std::string>> inputs;  // type, name
  std::vector<v4l2_std_id> standards;
  // State.
  v4l2_pix_format fmt{};
  v4l2_fract interval{1, 30};
  std::map<uint32_t, int32_t> values;
  int input = 0;
  v4l2_std_id std = 0;
};

// YUYV in three sizes and MJPG in two, 30 and 15 frames per second, one brightness control on
// 0..255, a single camera input and no standards, so G_STD fails.
DeviceModel Webcam() {
  DeviceModel d;
  d.card = "UVC Camera";
  d.order = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
  d.formats[V4L2_PIX_FMT_YUYV] = {{false, 640, 480}, {false, 320, 240}, {false, 1280, 720}};
  d.formats[V4L2_PIX_FMT_MJPEG] = {{false, 1280, 720}, {false, 1920, 1080}};
  d.intervals = {{1, 30}, {1, 15}};
  v4l2_queryctrl b{};
  b.id = V4L2_CID_BRIGHTNESS;
  b.minimum = 0;
  b.maximum = 255;
  b.step = 1;
  b.default_value = 128;
  d.controls[b.id] = b;
  d.inputs = {{V4L2_INPUT_TYPE_CAMERA, "Camera 1"}};
  d.fmt.width = 640;
  d.fmt.height = 480;
  d.fmt.pixelformat = V4L2_PIX_FMT_YUYV;
  d.fmt.sizeimage = 640 * 480 * 2;
  return d;
}

// A single stepwise YUYV range from 48x32 to 720x576 in steps of 2, 25 frames per second, three
// inputs and three standards, starting on PAL B.
DeviceModel CaptureCard() {
  DeviceModel d;
  d.card = "Analog Capture";
  d.order = {V4L2_PIX_FMT_YUYV};
  d.formats[V4L2_PIX_FMT_YUYV] = {{true, 48, 32, 720, 576, 2, 2}};
  d.intervals = {{1, 25}};
  d.inputs = {{V4L2_INPUT_TYPE_TUNER, "Television"}, {V4L2_INPUT_TYPE_CAMERA, "Composite1"}, {V4L2_INPUT_TYPE_CAMERA, "S-Video"}};
  d.standards = {V4L2_STD_PAL_BG, V4L2_STD_NTSC_M, V4L2_STD_SECAM_L};
  d.fmt.width = 720;
  d.fmt.height = 576;
  d.fmt.pixelformat = V4L2_PIX_FMT_YUYV;
  d.fmt.sizeimage = 720 * 576 * 2;
  d.std = V4L2_STD_PAL_B;
  return d;
}

// /dev/video0 a webcam, /dev/video1 its metadata node (no capture), /dev/video2 a capture card.
class FakeDriver : public V4l2Io {
 public:
  // Node 1 has only a card name and no capture capability, so the enumeration must skip it while
  // keeping nodes 0 and 2.
  FakeDriver() {
    devices_[0] = Webcam();
    devices_[2] = CaptureCard();
    devices_[1].card = "UVC Camera metadata";
    devices_[1].capture = false;
  }
  DeviceModel& Device(int n) { return devices_[n]; }

  // The number after /dev/video selects the device and the descriptor is 100 plus it, e.g.
  // /dev/video2 opens as 102, which Ioctl maps back; numbers with no device fail with -1.
  int Open(const std::string& path) override {
    const int n = std::atoi(path.c_str() + std::strlen("/dev/video"));
    if (devices_.count(n) == 0) return -1;
    return 100 + n;
  }
  void Close(int) override {}
  // The mmap offset is the buffer index, since QUERYBUF sets m.offset to it; an index or length
  // that does not match a REQBUFS buffer gives null.
  void* Mmap(size_t length, int, int64_t offset) override {
    std::lock_guard<std::mutex> l(lock_);
    if (size_t(offset) >= buffers_.size() || buffers_[size_t(offset)].size() != length) return nullptr;
    return buffers_[size_t(offset)].data();
  }
  void Munmap(void*, size_t) override {}
  // Waits at most 10 ms whatever timeout is asked, then reports ready only while streaming with at
  // least one buffer queued.
  int Poll(int, int timeoutMs) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 10)));
    std::lock_guard<std::mutex> l(lock_);
    return streaming_ && !queued_.empty() ? 1 : 0;
  }

  int Ioctl(int fd, unsigned long request, void* arg) override {
    std::lock_guard<std::mutex> l(lock_);
    DeviceModel& d = devices_[fd - 100];
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* c = static_cast<v4l2_capability*>(arg);
        std::memset(c, 0, sizeof *c);
        std::strncpy(reinterpret_cast<char*>(c->card), d.card.c_str(), sizeof c->card - 1);
        // The metadata node reports only META_CAPTURE; capabilities carries DEVICE_CAPS so callers
        // know device_caps is filled.
        c->device_caps = d.capture ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING : V4L2_CAP_META_CAPTURE;
        c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* f = static_cast<v4l2_fmtdesc*>(arg);
        // An index past the end fails with EINVAL, which is how a caller learns the enumeration is
        // over.
        if (f->index >= d.order.size()) return Fail();
        f->pixelformat = d.order[f->index];
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        auto it = d.formats.find(s->pixel_format);
        if (it == d.formats.end() || s->index >= it->second.size()) return Fail();
        const SizeModel& m = it->second[s->index];
        if (m.stepwise) {
          s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          // Field order follows v4l2_frmsize_stepwise: min, max and step of the width, then the
          // same for the height.
          s->stepwise = {m.w, m.maxW, m.stepW, m.h, m.maxH, m.stepH};
        } else {
          s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
          s->discrete = {m.w, m.h};
        }
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* iv = static_cast<v4l2_frmivalenum*>(arg);
        if (iv->index >= d.intervals.size()) return Fail();
        iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        iv->discrete = d.intervals[iv->index];
        return 0;
      }
      case VIDIOC_G_FMT:
        static_cast<v4l2_format*>(arg)->fmt.pix = d.fmt;
        return 0;
      case VIDIOC_S_FMT: {
        // Changing the format while streaming fails with EBUSY.
        if (streaming_) return Fail(EBUSY);
        v4l2_pix_format& p = static_cast<v4l2_format*>(arg)->fmt.pix;
        auto it = d.formats.find(p.pixelformat);
        // An unknown pixel format falls back to the first one in order, YUYV on both devices, and
        // the answer reports that format.
        if (it == d.formats.end()) it = d.formats.find(d.order.front());
        p.pixelformat = it->first;
        const SizeModel& m = it->second.front();
        bool fits = false;
        for (const SizeModel& s : it->second) {
          // For 352x288 on the capture card: 352 lies in 48..720 and 288 in 32..576, and (352-48)
          // % 2 and (288-32) % 2 are both 0, so the size fits.
          fits = fits || (s.stepwise ? p.width >= s.w && p.width <= s.maxW && p.height >= s.h && p.height <= s.maxH &&
                                           (p.width - s.w) % s.stepW == 0 && (p.height - s.h) % s.stepH == 0
                                     : p.width == s.w && p.height == s.h);
        }
        if (!fits) {  // drivers answer with a size they have
          // E.g. the webcam asked for 800x600 YUYV answers with 640x480, the first size listed.
          p.width = m.w;
          p.height = m.h;
        }
        // bytesperline is 0 for MJPG, yet sizeimage is always width * height * 2, so MJPG buffers
        // are as large as YUYV ones.
        p.bytesperline = p.pixelformat == V4L2_PIX_FMT_MJPEG ? 0 : p.width * 2;
        p.sizeimage = p.width * p.height * 2;
        // Stored so that G_FMT and the next REQBUFS see the adjusted format.
        d.fmt = p;
        return 0;
      }
      case VIDIOC_G_PARM:
        static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe = d.interval;
        return 0;
      case VIDIOC_S_PARM:
        // The interval is kept exactly as given, so a test can read back what the capture code
        // last set.
        d.interval = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
        return 0;
      case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(arg);
        auto it = d.controls.find(q->id);
        if (it == d.controls.end()) return Fail();
        *q = it->second;
        return 0;
      }
      case VIDIOC_G_CTRL: {
        auto* c = static_cast<v4l2_control*>(arg);
        if (d.controls.count(c->id) == 0) return Fail();
        c->value = d.values.count(c->id) ? d.values[c->id] : d.controls[c->id].default_value;
        return 0;
      }
      case VIDIOC_S_CTRL: {
        auto* c = static_cast<v4l2_control*>(arg);
        if (d.controls.count(c->id) == 0) return Fail();
        d.values[c->id] = c->value;
        return 0;
      }
      case VIDIOC_ENUMINPUT: {
        auto* in = static_cast<v4l2_input*>(arg);
        if (in->index >= d.inputs.size()) return Fail();
        in->type = d.inputs[in->index].first;
        std::strncpy(reinterpret_cast<char*>(in->name), d.inputs[in->index].second.c_str(), sizeof in->name - 1);
        return 0;
      }
      case VIDIOC_S_INPUT: {
        const int i = *static_cast<int*>(arg);
        if (i < 0 || size_t(i) >= d.inputs.size()) return Fail();
        d.input = i;
        return 0;
      }
      case VIDIOC_G_INPUT:
        *static_cast<int*>(arg) = d.input;
        return 0;
      case VIDIOC_ENUMSTD: {
        auto* s = static_cast<v4l2_standard*>(arg);
        if (s->index >= d.standards.size()) return Fail();
        s->id = d.standards[s->index];
        return 0;
      }
      case VIDIOC_S_STD: {
        const v4l2_std_id id = *static_cast<v4l2_std_id*>(arg);
        bool ok = false;
        // An id sharing any bit with a listed standard is accepted and stored as given, so PAL B
        // is taken through the listed PAL B/G mask.
        for (v4l2_std_id s : d.standards) ok = ok || (s & id) != 0;
        if (!ok) return Fail();
        d.std = id;
        return 0;
      }
      case VIDIOC_G_STD:
        // Without standards the node fails with ENODATA.
        if (d.standards.empty()) return Fail(ENODATA);
        *static_cast<v4l2_std_id*>(arg) = d.std;
        return 0;
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        // Every buffer is sized from the current format, and any queue left from before is
        // dropped.
        buffers_.assign(r->count, std::vector<uint8_t>(d.fmt.sizeimage));
        queued_.clear();
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= buffers_.size()) return Fail();
        b->length = uint32_t(buffers_[b->index].size());
        b->m.offset = b->index;
        return 0;
      }
      case VIDIOC_QBUF:
        // QBUF appends and DQBUF takes from the front, so buffers come back in the order they were
        // queued.
        queued_.push_back(static_cast<v4l2_buffer*>(arg)->index);
        return 0;
      case VIDIOC_DQBUF: {
        // With nothing queued DQBUF fails with EAGAIN, as a non-blocking dequeue does.
        if (queued_.empty()) return Fail(EAGAIN);
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->index = queued_.front();
        queued_.erase(queued_.begin());
        // Each dequeued buffer is drawn fresh as 16-bit YUY2 at the current size, with a frame
        // number one higher than the last; the timestamp is 1 s plus that many milliseconds.
        const BITMAPINFOHEADER h = qv::picture::MakeBitmapHeader(int(d.fmt.width), int(d.fmt.height), 16, FOURCC_YUY2);
        DrawPattern(h, buffers_[b->index].data());
        DrawFrameCode(h, buffers_[b->index].data(), ++frames_, 0);
        b->bytesused = d.fmt.sizeimage;
        b->timestamp = {1, long(frames_) * 1000};
        return 0;
      }
      case VIDIOC_STREAMON:
        streaming_ = true;
        return 0;
      case VIDIOC_STREAMOFF:
        streaming_ = false;
        return 0;
      default:
        // Any other request fails with ENOTTY.
        return Fail(ENOTTY);
    }
  }

 private:
  // Sets errno and returns -1, the ioctl failure convention the capture code reads.
  static int Fail(int e = EINVAL) {
    errno = e;
    return -1;
  }
  // One mutex serialises every Mmap, Poll and Ioctl, since these may arrive from more than one
  // thread.
  std::mutex lock_;
  std::map<int, DeviceModel> devices_;
  std::vector<std::vector<uint8_t>> buffers_;
  std::vector<uint32_t> queued_;
  bool streaming_ = false;
  uint32_t frames_ = 0;
};

class V4l2Test : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    // The fake is installed after the base setup and removed before the base teardown, so no
    // capture code runs without it.
    SetV4l2IoForTest(&driver_);
  }
  void TearDown() override {
    SetV4l2IoForTest(nullptr);
    CaptureFixture::TearDown();
  }
  FakeDriver driver_;
};

TEST_F(V4l2Test, CaptureDevicesAreListedByCardNameInDeviceOrder) {
  const std::vector<DeviceMoniker> list = ListV4l2Devices();
  // Three nodes exist, but the metadata node has no video capture capability, so two are listed.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "UVC Camera");
  EXPECT_EQ(list[1].name, "Analog Capture");
  char name[64];
  // Device names come through the same ioctl seam.
  ASSERT_GT(CDSCapture::GetDevicesName(0, name, sizeof name), 0);
  EXPECT_STREQ(name, "UVC Camera");
}

TEST_F(V4l2Test, CapabilitiesFromFormatsSizesAndIntervals) {
  struct Case {
    int device;
    size_t count;
    int index;
    uint32_t compression;
    int minW, maxW, granX;
    REFERENCE_TIME minInterval, maxInterval;
  };
  // Webcam capabilities are its 3 YUYV plus 2 MJPG sizes = 5, index 0 being YUYV 640 and index 4
  // MJPG 1920; intervals 1/30 and 1/15 s are 333333 and 666666 in 100 ns units, and the card's
  // 1/25 s is 400000.
  for (const Case c : {Case{0, 5, 0, FOURCC_YUY2, 640, 640, 0, 333333, 666666}, Case{0, 5, 4, FOURCC_MJPG, 1920, 1920, 0, 333333, 666666},
                       Case{1, 1, 0, FOURCC_YUY2, 48, 720, 2, 400000, 400000}}) {
    SCOPED_TRACE(c.device);
    const std::vector<DeviceMoniker> list = ListV4l2Devices();
    // List index 1 is the capture card, because the metadata node is not listed.
    Filter* f = BindDevice(list[size_t(c.device)]);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->PinAt(PINDIR_OUTPUT, 0)->Category(), PIN_CATEGORY_CAPTURE);
    // The bound filter has a single output pin.
    ASSERT_EQ(f->PinAt(PINDIR_OUTPUT, 1), nullptr);
    void* p = nullptr;
    ASSERT_EQ(f->PinAt(PINDIR_OUTPUT, 0)->QueryInterface(IID_IAMStreamConfig, &p), S_OK);
    auto* sc = static_cast<IAMStreamConfig*>(p);
    int count = 0, size = 0;
    sc->GetNumberOfCapabilities(&count, &size);
    EXPECT_EQ(size_t(count), c.count);
    EXPECT_EQ(size, 128);
    AM_MEDIA_TYPE mt;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(sc->GetStreamCaps(c.index, &mt, &caps), S_OK);
    EXPECT_EQ(mt.vih.bmiHeader.biCompression, c.compression);
    EXPECT_EQ(caps.MinOutputSize.cx, c.minW);
    EXPECT_EQ(caps.MaxOutputSize.cx, c.maxW);
    // Granularity is 2 from the stepwise range and 0 for discrete sizes.
    EXPECT_EQ(caps.OutputGranularityX, c.granX);
    EXPECT_EQ(caps.MinFrameInterval, c.minInterval);
    EXPECT_EQ(caps.MaxFrameInterval, c.maxInterval);
    sc->Release();
    f->Release();
  }
}

TEST(V4l2Tables, FormatsStandardsControlsAndConnectors) {
  struct FormatCase {
    uint32_t v4l2, compression;
    int bits;
  };
  // Each format maps both ways; BGR24 and XBGR32 are both BI_RGB and are told apart only by bit
  // count.
  for (const FormatCase c : {FormatCase{V4L2_PIX_FMT_YUYV, FOURCC_YUY2, 16}, FormatCase{V4L2_PIX_FMT_UYVY, FOURCC_UYVY, 16},
                             FormatCase{V4L2_PIX_FMT_YUV420, FOURCC_I420, 12}, FormatCase{V4L2_PIX_FMT_YVU420, FOURCC_YV12, 12},
                             FormatCase{V4L2_PIX_FMT_MJPEG, FOURCC_MJPG, 24}, FormatCase{V4L2_PIX_FMT_BGR24, BI_RGB, 24},
                             FormatCase{V4L2_PIX_FMT_XBGR32, BI_RGB, 32}}) {
    uint32_t compression = 0;
    int bits = 0;
    ASSERT_TRUE(V4l2FormatToBitmap(c.v4l2, &compression, &bits));
    EXPECT_EQ(compression, c.compression);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(BitmapToV4l2Format(c.compression, c.bits), c.v4l2);
  }
  uint32_t compression = 0;
  int bits = 0;
  // H264 has no bitmap form, so the conversion fails.
  EXPECT_FALSE(V4l2FormatToBitmap(V4L2_PIX_FMT_H264, &compression, &bits));
  // Alias codes convert to V4L2, and BI_RGB at 16 bits has no V4L2 format, giving 0.
  EXPECT_EQ(BitmapToV4l2Format(FOURCC_YUYV, 16), V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(BitmapToV4l2Format(FOURCC_IYUV, 16), V4L2_PIX_FMT_YUV420);
  EXPECT_EQ(BitmapToV4l2Format(BI_RGB, 16), 0u);

  struct StdCase {
    long flag;
    uint64_t v4l2;
  };
  for (const StdCase c : {StdCase{0x1, V4L2_STD_NTSC_M}, StdCase{0x2, V4L2_STD_NTSC_M_JP}, StdCase{0x4, V4L2_STD_NTSC_443},
                          StdCase{0x10, V4L2_STD_PAL_B}, StdCase{0x100, V4L2_STD_PAL_I}, StdCase{0x800, V4L2_STD_PAL_60},
                          StdCase{0x1000, V4L2_STD_SECAM_B}, StdCase{0x80000, V4L2_STD_SECAM_LC}}) {
    EXPECT_EQ(AnalogStandardToV4l2(c.flag), c.v4l2);
    // Each single analog flag maps to one V4L2 standard and back again.
    EXPECT_EQ(V4l2ToAnalogStandards(c.v4l2), c.flag);
  }
  // A combined V4L2 mask yields several flags, here 0x10 and 0x40, while two flags at once (0x3)
  // have no V4L2 standard and give 0.
  EXPECT_EQ(V4l2ToAnalogStandards(V4L2_STD_PAL_BG), 0x10 | 0x40);
  EXPECT_EQ(AnalogStandardToV4l2(0x3), 0u);

  EXPECT_EQ(ProcAmpToV4l2Control(VideoProcAmp_Brightness), uint32_t(V4L2_CID_BRIGHTNESS));
  EXPECT_EQ(ProcAmpToV4l2Control(VideoProcAmp_Gamma), uint32_t(V4L2_CID_GAMMA));
  // A property beyond the known ones has no control and gives 0.
  EXPECT_EQ(ProcAmpToV4l2Control(9), 0u);

  struct InputCase {
    uint32_t type;
    const char* name;
    long connector;
  };
  for (const InputCase c : {InputCase{V4L2_INPUT_TYPE_TUNER, "Television", 1}, InputCase{V4L2_INPUT_TYPE_CAMERA, "Composite1", 2},
                            InputCase{V4L2_INPUT_TYPE_CAMERA, "S-Video", 3}, InputCase{V4L2_INPUT_TYPE_CAMERA, "SVideo 2", 3},
                            InputCase{V4L2_INPUT_TYPE_CAMERA, "Component", 5}, InputCase{V4L2_INPUT_TYPE_CAMERA, "Camera 1", 11},
                            InputCase{V4L2_INPUT_TYPE_CAMERA, "Input 3", 2}}) {
    // The connector follows the input type and name: a tuner gives 1, S-Video and SVideo spellings
    // both give 3, and an unrecognised name such as Input 3 gives the same 2 as Composite.
    EXPECT_EQ(V4l2InputConnector(c.type, c.name), c.connector) << c.name;
  }
}

TEST_F(V4l2Test, WebcamCapturesThroughTheGraph) {
  TestCapture cap;
  const VCAP_FORMAT f = Format(0, 640, 480);
  ASSERT_EQ(cap.StartCapture(&f), 1);
  EXPECT_NE(Find("Set2 Success and bitcount=16, compress=844715353 \n"), std::string::npos);
  EXPECT_EQ(cap.GetInputCount(), 0);  // one input: no crossbar
  ASSERT_TRUE(cap.WaitPictures(2));
  const std::vector<uint8_t> picture = cap.LastPicture();
  qv::testing::CameraCode code{};
  ASSERT_TRUE(qv::testing::ReadCameraCode(cap.CapturedFormat(), picture.data(), picture.size(), &code));
  EXPECT_GE(code.frame, 2u);
  EXPECT_EQ(cap.SetVideoColor(1, 50), 1);
  // The driver receives 255, the control's maximum, while the value reads back as 50.
  EXPECT_EQ(driver_.Device(0).values[V4L2_CID_BRIGHTNESS], 255);
  int value = 0;
  EXPECT_EQ(cap.GetVideoColor(1, &value), 1);
  EXPECT_EQ(value, 50);
  // MJPG sizes count among the supported ones.
  EXPECT_EQ(cap.GetPreviewSizeCount(), 4);
  cap.StopCapture();
  // After the stop, the interval last written carries a denominator of 10,000,000, i.e. the time
  // per frame is given in 100 ns units.
  EXPECT_EQ(driver_.Device(0).interval.denominator, 10000000u);
}

TEST_F(V4l2Test, CaptureCardGetsCrossbarAndStandards) {
  TestCapture cap;
  // Device index 1 is the capture card, the second listed node.
  const VCAP_FORMAT f = Format(1, 352, 288, 25, 99);
  ASSERT_EQ(cap.StartCapture(&f), 1);
  ASSERT_EQ(cap.GetInputCount(), 3);
  EXPECT_EQ(driver_.Device(2).input, 1);  // the composite input
  char name[32];
  cap.GetInputName(2, name, sizeof name);
  // The third input is reported under this crossbar name.
  EXPECT_STREQ(name, "Video SVideo");
  EXPECT_EQ(driver_.Device(2).std, V4L2_STD_PAL_B);  // the build sets the first PAL standard taken
  EXPECT_EQ(cap.SetVideoStandard(3), 1);
  int family = 0;
  EXPECT_EQ(cap.GetVideoStandard(&family), 1);
  EXPECT_EQ(family, 3);
  // Standard family 2 sets NTSC M on the driver, after family 3 was set and read back just before.
  EXPECT_EQ(cap.SetVideoStandard(2), 1);
  EXPECT_EQ(driver_.Device(2).std, V4L2_STD_NTSC_M);
  EXPECT_TRUE(cap.WaitPictures(1));
}

}  // namespace
}  // namespace qv::vcap::test
