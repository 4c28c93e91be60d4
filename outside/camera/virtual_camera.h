// The virtual test-pattern camera. A test lays out a profile (pins and their capabilities, the
// rule by which the device accepts formats, colour ranges, analog standards, a crossbar) and
// registers it; registered cameras follow the V4L2 devices in the device list. With the
// environment variable QV_VIRTUAL_CAMERA=1 one default camera ("Virtual Camera") is listed too.
// Pictures are paced by the process clock at the format's frame duration and carry their frame
// number and capture time as block codes (frame_code.h). MJPG pins deliver JPEG pictures
// (libavcodec); DV pins ("dvsd") deliver this layer's DV stand-in: the picture as YUY2 at the
// pin's size, which the layer's DV decoder reads.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/camera/device.h"

namespace qv::camera {

struct VirtualCapability {
  uint32_t compression;
  int bits;
  int minWidth, minHeight, maxWidth, maxHeight;
  int granularityX = 0, granularityY = 0;
};

struct VirtualPin {
  GUID category = PIN_CATEGORY_CAPTURE;
  GUID majortype = MEDIATYPE_Video;
  bool streams = true;
  std::vector<VirtualCapability> caps;
};

enum class AcceptRule {
  Capabilities,  // a capability's compression (and bit count for RGB) at a size it covers
  Nothing,       // refuses every format
  Any,           // takes any format with a picture size the pattern can draw
};

struct VirtualCameraProfile {
  std::string name = "Virtual Camera";  // UTF-8
  bool named = true;
  std::vector<VirtualPin> pins;
  AcceptRule accept = AcceptRule::Capabilities;
  // When set, decides instead of the rule.
  std::function<bool(int pin, const AM_MEDIA_TYPE& mt)> acceptHook;
  int capsRecordSize = int(sizeof(VIDEO_STREAM_CONFIG_CAPS));
  // What SetFormat answers for a format it takes (some drivers answer S_FALSE).
  HRESULT acceptedResult = S_OK;
  bool paced = true;  // false: pictures back to back (benchmarks)
  std::map<long, ProcAmpRange> procAmp;
  long standards = 0;  // analog standards accepted; nonzero gives an analog decoder
  std::vector<long> crossbarInputs;
  bool propertyPages = false;
};

// What the camera's filters have done, shared by every opening of the camera.
struct VirtualCameraState {
  std::mutex lock;
  std::vector<AM_MEDIA_TYPE> formats;     // current format per pin
  std::vector<AM_MEDIA_TYPE> setFormats;  // every format a SetFormat was asked for
  std::map<long, std::pair<long, long>> procAmpValues;  // property -> value, flags
  std::vector<long> standardTrials;                     // every put_TVFormat asked
  long standard = 0;
  long routedInput = -1;
  int opens = 0;
  std::atomic<uint32_t> framesDelivered{0};
};

// Registers a camera; the id names it for RemoveVirtualCamera and StateOfVirtualCamera.
uint32_t AddVirtualCamera(VirtualCameraProfile profile);
void RemoveVirtualCamera(uint32_t id);
std::shared_ptr<VirtualCameraState> StateOfVirtualCamera(uint32_t id);

// A registration for a scope (tests).
class ScopedVirtualCamera {
 public:
  explicit ScopedVirtualCamera(VirtualCameraProfile profile) : id_(AddVirtualCamera(std::move(profile))) {}
  ~ScopedVirtualCamera() { RemoveVirtualCamera(id_); }
  ScopedVirtualCamera(const ScopedVirtualCamera&) = delete;
  ScopedVirtualCamera& operator=(const ScopedVirtualCamera&) = delete;
  uint32_t Id() const { return id_; }
  VirtualCameraState& State() const { return *StateOfVirtualCamera(id_); }

 private:
  uint32_t id_;
};

// The default camera of QV_VIRTUAL_CAMERA: YUY2 and I420 at 320x240, 640x480 and 1280x720.
VirtualCameraProfile DefaultVirtualProfile();
// The virtual cameras of the device list, in registration order.
std::vector<DeviceMoniker> ListVirtualCameras();

}  // namespace qv::camera
