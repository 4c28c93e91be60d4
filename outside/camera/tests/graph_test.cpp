// The camera layer: the virtual camera streaming through the graph into the grabber, decoders
// the graph inserts, the grabber's stop, and the device list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "outside/camera/device.h"
#include "outside/camera/filter_graph.h"
#include "outside/camera/filters.h"
#include "outside/camera/v4l2_camera.h"
#include "outside/camera/virtual_camera.h"
#include "platform/com/com.h"
#include "testing/camera_code.h"

namespace qv::camera {
namespace {

// Collects pictures; may hold each call for a while.
class Collector : public ISampleGrabberCB {
 public:
  // QueryInterface refuses every interface, and AddRef and Release return fixed counts without
  // freeing anything, because the Rig owns the collector as a member and outlives every callback
  // the grabber makes.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SampleCB(double, IMediaSample*) override { return 0; }
  // The inside flag stays true for the whole call, including the hold, so a test can tell whether
  // the streaming thread is in the callback; the picture is copied and counted under the lock, and
  // waiters are woken only after that.
  HRESULT BufferCB(double, uint8_t* buffer, long length) override {
    inside.store(true);
    if (holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    {
      std::lock_guard<std::mutex> l(lock);
      last.assign(buffer, buffer + length);
      ++count;
    }
    cv.notify_all();
    inside.store(false);
    return 0;
  }
  // Blocks until at least n pictures have arrived; after 20 seconds it returns false, so
  // ASSERT_TRUE fails the test instead of letting it hang.
  bool Wait(int n) {
    std::unique_lock<std::mutex> l(lock);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return count >= n; });
  }
  std::mutex lock;
  std::condition_variable cv;
  std::vector<uint8_t> last;
  int count = 0;
  int holdMs = 0;
  std::atomic<bool> inside{false};
};

// Records a failed expectation when creation does not return S_OK, and then returns whatever
// pointer it got (null when nothing was written).
template <typename T>
T* Create(const CLSID& clsid, REFIID iid) {
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &p), S_OK);
  return static_cast<T*>(p);
}

// A graph of camera -> (decoder) -> grabber for one camera profile.
struct Rig {
  // The profile's virtual camera is created first, in the cam member, and the rig binds the last
  // listed device; this relies on that virtual camera being listed last, as the device test below
  // checks by name.
  explicit Rig(VirtualCameraProfile profile) : cam(std::move(profile)) {
    RegisterCameraClasses();
    graph = static_cast<Graph*>(Create<IUnknown>(CLSID_FilterGraph, IID_IGraphBuilder));
    std::vector<DeviceMoniker> devices;
    EnumVideoInputDevices(&devices);
    source = BindDevice(devices.back());
    graph->AddFilter(source, "Cap");
    grabber = Create<ISampleGrabber>(CLSID_SampleGrabber, IID_ISampleGrabber);
    void* p = nullptr;
    // The grabber's filter interface is a second reference to the same object, which is why the
    // destructor releases both grabber and grabberFilter.
    grabber->QueryInterface(IID_IBaseFilter, &p);
    grabberFilter = static_cast<Filter*>(static_cast<IUnknown*>(p));
    graph->AddFilter(grabberFilter, "Grabber");
    // The tests count on mode 1 routing pictures to Collector::BufferCB; SampleCB does nothing.
    grabber->SetCallback(&collector, 1);
  }
  // The graph is stopped in the body, before any member is destroyed, so no callback can reach the
  // collector after it is gone; the collector is destroyed first because it is declared last.
  ~Rig() {
    graph->Stop();
    grabberFilter->Release();
    grabber->Release();
    source->Release();
    graph->Release();
  }
  // Connects the camera's first output pin to the grabber's first input pin; the graph may insert
  // a decoder between them.
  HRESULT Connect() { return graph->Connect(source->PinAt(PINDIR_OUTPUT, 0), grabberFilter->PinAt(PINDIR_INPUT, 0)); }
  // The header of the type the grabber ended up connected with, which gives the size and layout
  // needed to read a picture.
  BITMAPINFOHEADER Connected() {
    AM_MEDIA_TYPE mt;
    grabber->GetConnectedMediaType(&mt);
    return mt.vih.bmiHeader;
  }
  ScopedVirtualCamera cam;
  Graph* graph;
  Filter* source;
  ISampleGrabber* grabber;
  Filter* grabberFilter;
  Collector collector;
};

// The same size is given twice, so the pin offers only w×h; the stream-configuration test shows
// that the longer form adds a maximum size and steps.
VirtualCameraProfile Profile(uint32_t compression, int bits, int w, int h) {
  VirtualCameraProfile p;
  p.name = "Graph test";
  VirtualPin pin;
  pin.caps = {{compression, bits, w, h, w, h}};
  p.pins.push_back(pin);
  return p;
}

// For each format, the last picture must be exactly biSizeImage bytes long, and the frame number
// encoded in it must equal the number of pictures delivered so far.
TEST(CameraGraph, PicturesCarryRisingFrameNumbersInEveryFormat) {
  struct Case {
    uint32_t compression;
    int bits;
  };
  for (const Case c : {Case{FOURCC_YUY2, 16}, Case{FOURCC_UYVY, 16}, Case{FOURCC_I420, 12}, Case{FOURCC_YV12, 12},
                       Case{BI_RGB, 24}, Case{BI_RGB, 32}}) {
    // Shows the compression value in the output of any failure, because the loop builds a fresh
    // rig for each case.
    SCOPED_TRACE(c.compression);
    Rig rig(Profile(c.compression, c.bits, 160, 120));
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.graph->Run(), S_OK);
    ASSERT_TRUE(rig.collector.Wait(3));
    // Stopping before the checks keeps further callbacks from changing last and count while they
    // are read; the lock is taken all the same.
    rig.graph->Stop();
    const BITMAPINFOHEADER f = rig.Connected();
    std::lock_guard<std::mutex> l(rig.collector.lock);
    EXPECT_EQ(rig.collector.last.size(), f.biSizeImage);
    qv::testing::CameraCode code{};
    ASSERT_TRUE(qv::testing::ReadCameraCode(f, rig.collector.last.data(), rig.collector.last.size(), &code));
    EXPECT_EQ(code.frame, uint32_t(rig.collector.count));
  }
}

TEST(CameraGraph, MjpgIsDecodedByAnInsertedDecompressor) {
  Rig rig(Profile(FOURCC_MJPG, 24, 320, 240));
  // A grabber that takes any type connects straight; one that asks for YUY2 gets a decoder.
  AM_MEDIA_TYPE want;
  want.majortype = MEDIATYPE_Video;
  want.subtype = FourccSubtype(FOURCC_YUY2);
  rig.grabber->SetMediaType(&want);
  ASSERT_EQ(rig.Connect(), S_OK);
  Filter* dec = nullptr;
  ASSERT_EQ(rig.graph->FindFilterByName("MJPEG Decompressor", &dec), S_OK);
  dec->Release();
  EXPECT_EQ(rig.Connected().biCompression, FOURCC_YUY2);
  ASSERT_EQ(rig.graph->Run(), S_OK);
  ASSERT_TRUE(rig.collector.Wait(2));
  rig.graph->Stop();
  std::lock_guard<std::mutex> l(rig.collector.lock);
  qv::testing::CameraCode code{};
  ASSERT_TRUE(qv::testing::ReadCameraCode(rig.Connected(), rig.collector.last.data(), rig.collector.last.size(), &code));
  EXPECT_EQ(code.frame, uint32_t(rig.collector.count));
}

// Each callback is held for 50 ms. Clearing the callback must not return until the streaming
// thread has left it, so inside must already be false when SetCallback returns.
TEST(CameraGraph, RemovingTheCallbackWaitsForTheStreamingThreadToLeaveIt) {
  Rig rig(Profile(FOURCC_YUY2, 16, 160, 120));
  rig.collector.holdMs = 50;
  ASSERT_EQ(rig.Connect(), S_OK);
  ASSERT_EQ(rig.graph->Run(), S_OK);
  while (!rig.collector.inside.load()) std::this_thread::yield();
  rig.grabber->SetCallback(nullptr, 1);
  EXPECT_FALSE(rig.collector.inside.load());
  rig.graph->Stop();
}

// After Stop, no further pictures may arrive: the count read right after Stop must be unchanged
// 100 ms later.
TEST(CameraGraph, StopEndsTheStreamingThread) {
  Rig rig(Profile(FOURCC_YUY2, 16, 160, 120));
  ASSERT_EQ(rig.Connect(), S_OK);
  ASSERT_EQ(rig.graph->Run(), S_OK);
  ASSERT_TRUE(rig.collector.Wait(1));
  rig.graph->Stop();
  const int count = rig.collector.count;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rig.collector.count, count);
}

TEST(CameraGraph, StreamConfigurationFollowsTheAcceptRules) {
  VirtualCameraProfile p = Profile(FOURCC_YUY2, 16, 320, 240);
  // Adds an I420 capability ranging from 160×120 to 640×480 in steps of 16×8, next to the fixed
  // 320×240 YUY2 one.
  p.pins[0].caps.push_back({FOURCC_I420, 12, 160, 120, 640, 480, 16, 8});
  Rig rig(p);
  void* q = nullptr;
  ASSERT_EQ(rig.source->PinAt(PINDIR_OUTPUT, 0)->QueryInterface(IID_IAMStreamConfig, &q), S_OK);
  auto* sc = static_cast<IAMStreamConfig*>(q);
  int count = 0, size = 0;
  ASSERT_EQ(sc->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 2);
  // 128 is the size of VIDEO_STREAM_CONFIG_CAPS, checked by the static_assert in media_types.h.
  EXPECT_EQ(size, 128);
  AM_MEDIA_TYPE mt;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  ASSERT_EQ(sc->GetStreamCaps(1, &mt, &caps), S_OK);
  EXPECT_EQ(caps.MinOutputSize.cx, 160);
  EXPECT_EQ(caps.OutputGranularityX, 16);
  // Index 2 is one past the two capabilities and is answered with S_FALSE, not a failure.
  EXPECT_EQ(sc->GetStreamCaps(2, &mt, &caps), S_FALSE);
  struct Case {
    uint32_t compression;
    int bits, w, h;
    bool ok;
  };
  // YUY2 is accepted only at its single size, 320×240. For I420, 176×128 fits, since 176 = 160 +
  // 16 and 128 = 120 + 8, while 170×120 is refused because 170 − 160 = 10 is not a multiple of 16.
  // RGB24 is not offered at all.
  for (const Case c : {Case{FOURCC_YUY2, 16, 320, 240, true}, Case{FOURCC_YUY2, 16, 640, 480, false},
                       Case{FOURCC_I420, 12, 176, 128, true}, Case{FOURCC_I420, 12, 170, 120, false},
                       Case{BI_RGB, 24, 320, 240, false}}) {
    // 333333 × 100 ns is about 33.3 ms per frame.
    const AM_MEDIA_TYPE t = MakeVideoType(qv::picture::MakeBitmapHeader(c.w, c.h, c.bits, c.compression), 333333);
    EXPECT_EQ(SUCCEEDED(sc->SetFormat(&t)), c.ok) << c.w;
  }
  // The format read back is that of the last accepted call, 176×128; the refused I420 case after
  // it left the format unchanged.
  sc->GetFormat(&mt);
  EXPECT_EQ(mt.vih.bmiHeader.biWidth, 176);
  sc->Release();
}

// A driver model that has no devices.
class NoDevices : public V4l2Io {
 public:
  // Every call fails, so listing finds no V4L2 device node at all.
  int Open(const std::string&) override { return -1; }
  void Close(int) override {}
  int Ioctl(int, unsigned long, void*) override { return -1; }
  void* Mmap(size_t, int, int64_t) override { return nullptr; }
  void Munmap(void*, size_t) override {}
  int Poll(int, int) override { return -1; }
};

// The count before may include virtual cameras from elsewhere. Creating one must add exactly one
// entry, listed last, and its scope ending must remove it again.
TEST(CameraDevices, WithoutCamerasOnlyTheVirtualOnesAreListed) {
  NoDevices none;
  SetV4l2IoForTest(&none);
  std::vector<DeviceMoniker> devices;
  ASSERT_EQ(EnumVideoInputDevices(&devices), S_OK);
  const size_t before = devices.size();
  {
    ScopedVirtualCamera a(Profile(FOURCC_YUY2, 16, 160, 120));
    ASSERT_EQ(EnumVideoInputDevices(&devices), S_OK);
    ASSERT_EQ(devices.size(), before + 1);
    EXPECT_EQ(devices.back().name, "Graph test");
  }
  ASSERT_EQ(EnumVideoInputDevices(&devices), S_OK);
  EXPECT_EQ(devices.size(), before);
  SetV4l2IoForTest(nullptr);
}

}  // namespace
}  // namespace qv::camera
