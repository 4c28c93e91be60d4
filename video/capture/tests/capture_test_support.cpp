/*
 * Backs the capture tests. TestCapture stores each picture that reaches ProcessCaptureData on the
 * camera's streaming thread, and lets the test thread wait for and read those pictures under one
 * mutex. The profile builders describe virtual cameras for the tests to register. DeviceIndexOf
 * finds a registered camera in the named device list, and the fixture reads back the library log.
 */
#include "video/capture/tests/capture_test_support.h"

#include <chrono>

#include "testing/temp_dir.h"

#include "video/capture/vcap_module.h"

namespace qv::vcap::test {

using namespace qv::camera;

// Called on the streaming thread. The bytes are copied into last_ so the test can read them after
// the call returns, and all waiters are woken after each picture.
void TestCapture::ProcessCaptureData(double, uint8_t* data, long length) {
  std::lock_guard<std::mutex> l(lock_);
  ++pictures_;
  last_.assign(data, data + length);
  lastLength_ = length;
  cv_.notify_all();
}

bool TestCapture::WaitPictures(int n) {
  std::unique_lock<std::mutex> l(lock_);
  // Returns false when 20 seconds pass without the count reaching n. The predicate also counts
  // pictures that arrived before the wait began.
  return cv_.wait_for(l, std::chrono::seconds(20), [&] { return pictures_ >= n; });
}

void TestCapture::ClearPictures() {
  std::lock_guard<std::mutex> l(lock_);
  // Only the count is reset; LastPicture keeps returning the earlier picture until a new one
  // arrives.
  pictures_ = 0;
}

int TestCapture::Pictures() {
  std::lock_guard<std::mutex> l(lock_);
  return pictures_;
}

std::vector<uint8_t> TestCapture::LastPicture() {
  std::lock_guard<std::mutex> l(lock_);
  return last_;
}

long TestCapture::LastLength() {
  std::lock_guard<std::mutex> l(lock_);
  return lastLength_;
}

std::vector<std::string> TestCapture::FilterNames() const {
  std::vector<std::string> names;
  // Reads the graph without lock_, so call it only while the graph is not being rebuilt.
  if (m_pGraph != nullptr) {
    for (Filter* f : m_pGraph->Filters()) names.push_back(f->Name());
  }
  return names;
}

VirtualCameraProfile OnePinProfile(const char* name, std::vector<VirtualCapability> caps) {
  VirtualCameraProfile p;
  p.name = name;
  VirtualPin pin;
  pin.caps = std::move(caps);
  p.pins.push_back(pin);
  return p;
}

VirtualCameraProfile MjpgProfile() {
  // Two fixed MJPG sizes, each capability with equal minimum and maximum.
  return OnePinProfile("Test MJPG", {{FOURCC_MJPG, 24, 640, 480, 640, 480}, {FOURCC_MJPG, 24, 320, 240, 320, 240}});
}

VirtualCameraProfile DvProfile() {
  VirtualCameraProfile p;
  p.name = "Test DV";
  VirtualPin pin;
  // The only pin has the interleaved major type, the first type that FindCaptureInterface asks
  // for.
  pin.majortype = MEDIATYPE_Interleaved;
  pin.caps = {{FOURCC_dvsd, 24, 720, 480, 720, 480}};
  p.pins.push_back(pin);
  return p;
}

VirtualCameraProfile CaptureCardProfile() {
  VirtualCameraProfile p;
  p.name = "Test Capture Card";
  VirtualPin capture;
  // A ranged capture pin from 160x120 to 720x576 in steps of 2, plus a video port pin that
  // delivers no stream.
  capture.caps = {{FOURCC_UYVY, 16, 160, 120, 720, 576, 2, 2}};
  VirtualPin vp;
  vp.category = PIN_CATEGORY_VIDEOPORT;
  vp.streams = false;
  vp.caps = {{FOURCC_UYVY, 16, 720, 480, 720, 480}};
  p.pins = {capture, vp};
  // The driver reports no proper capabilities and answers S_FALSE to formats it takes.
  p.capsRecordSize = 0;
  p.accept = AcceptRule::Any;
  p.acceptedResult = S_FALSE;
  // Three video connectors and one audio connector. The crossbar test expects three inputs, with
  // routing to the composite input at index 1.
  p.crossbarInputs = {PhysConn_Video_Tuner, PhysConn_Video_Composite, PhysConn_Video_SVideo, PhysConn_Audio_Line};
  p.standards = AnalogVideo_NTSC_433 | AnalogVideo_PAL_B | AnalogVideo_SECAM_B;
  p.procAmp = {{VideoProcAmp_Brightness, {-10, 10, 1, 2, VideoProcAmp_Flags_Manual}}};
  p.propertyPages = true;
  return p;
}

int DeviceIndexOf(const char* name) {
  char buffer[260];
  const int count = CDSCapture::GetDevicesCount();
  for (int i = 0; i < count; ++i) {
    // Returns -1 when no listed name matches; names longer than the 260-byte buffer never match.
    if (CDSCapture::GetDevicesName(i, buffer, sizeof buffer) > 0 && std::string(buffer) == name) return i;
  }
  return -1;
}

void CaptureFixture::SetUp() { ASSERT_EQ(Initialize(), 1); }

std::string CaptureFixture::Log() { return qv::testing::ReadFile(dir_.File("log/TolvV.log")); }

size_t CaptureFixture::Find(const std::string& text, size_t from) { return Log().find(text, from); }

}  // namespace qv::vcap::test
