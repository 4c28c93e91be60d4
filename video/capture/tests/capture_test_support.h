// Test helpers for the capture graph: a CDSCapture subclass that collects the pictures reaching
// ProcessCaptureData and opens the protected steps, the virtual camera profiles of the tests,
// and a fixture that points the library's program folder at a temporary folder and reads its log.
#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "outside/camera/virtual_camera.h"
#include "testing/program_dir.h"
#include "video/capture/ds_capture.h"

namespace qv::vcap::test {

class TestCapture : public CDSCapture {
 public:
  using CDSCapture::Init;
  using CDSCapture::MatchCapsSizes;
  using CDSCapture::RemoveRenderFilter;

  ~TestCapture() override { StopCapture(); }
  void ProcessCaptureData(double sampleTime, uint8_t* data, long length) override;
  // Waits (up to a generous time) until n pictures have arrived since the last Clear.
  bool WaitPictures(int n);
  void ClearPictures();
  int Pictures();
  std::vector<uint8_t> LastPicture();
  long LastLength();

  qv::camera::Graph* GraphOf() const { return m_pGraph; }
  qv::camera::Filter* Camera() const { return m_pCap; }
  qv::camera::Filter* RenderPre() const { return m_pRenderPre; }
  void SetOutPins(int n) { m_nOutPins = n; }
  bool HasGraph() const { return m_pGraph != nullptr || m_pCap != nullptr || m_pCGB2 != nullptr; }
  // Names of the filters in the graph.
  std::vector<std::string> FilterNames() const;

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  int pictures_ = 0;
  std::vector<uint8_t> last_;
  long lastLength_ = 0;
};

// Profiles.
qv::camera::VirtualCameraProfile OnePinProfile(const char* name, std::vector<qv::camera::VirtualCapability> caps);
qv::camera::VirtualCameraProfile MjpgProfile();
qv::camera::VirtualCameraProfile DvProfile();
qv::camera::VirtualCameraProfile CaptureCardProfile();

// Device index (in the named list) of a registered camera.
int DeviceIndexOf(const char* name);

// Points the program folder at a temporary folder, opens the module log there.
class CaptureFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  std::string Log();
  // Position of text in the log after `from`; npos when missing.
  size_t Find(const std::string& text, size_t from = 0);
  VCAP_FORMAT Format(int device, int w, int h, int rate = 30, int input = 0) { return {device, w, h, rate, input}; }

  qv::testing::ScopedProgramDir dir_;
};

}  // namespace qv::vcap::test
