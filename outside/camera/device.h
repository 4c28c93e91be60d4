// Camera devices: the back end a camera filter drives (V4L2 or the virtual test-pattern
// camera), the camera filter over it, and the list of video-input devices (V4L2 capture
// devices in device-number order, then the virtual cameras).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "outside/camera/controls.h"
#include "outside/camera/graph.h"

namespace qv::camera {

// One capability of an output pin: a media type and its size ranges.
struct DeviceCapability {
  AM_MEDIA_TYPE mt;
  VIDEO_STREAM_CONFIG_CAPS caps;
};

struct DevicePin {
  GUID category;
  GUID majortype = MEDIATYPE_Video;
  bool streams = true;  // a video-port pin carries no samples
  std::vector<DeviceCapability> caps;
};

struct ProcAmpRange {
  long min, max, step, def, flags;
};

// Receives one picture of an output pin on the device's streaming thread.
using SampleSink = std::function<void(int pin, const uint8_t* data, size_t len, double time)>;

class CameraBackend {
 public:
  virtual ~CameraBackend() = default;
  virtual std::vector<DevicePin> OutputPins() = 0;
  // Capability record size reported by the pins' stream configuration.
  virtual int CapsRecordSize() { return int(sizeof(VIDEO_STREAM_CONFIG_CAPS)); }
  virtual HRESULT GetFormat(int pin, AM_MEDIA_TYPE* mt) = 0;
  // The device's accept rules decide.
  virtual HRESULT SetFormat(int pin, const AM_MEDIA_TYPE& mt) = 0;
  // Starts one streaming thread delivering every listed pin's pictures; Stop joins it.
  virtual HRESULT Start(const std::vector<int>& pins, SampleSink sink) = 0;
  virtual void Stop() = 0;

  // Colour amplifier (E_NOTIMPL for a property the device lacks; E_NOINTERFACE from
  // HasProcAmp() false).
  virtual bool HasProcAmp() { return false; }
  virtual HRESULT ProcAmpRangeOf(long, ProcAmpRange*) { return E_NOTIMPL; }
  virtual HRESULT ProcAmpSet(long, long, long) { return E_NOTIMPL; }
  virtual HRESULT ProcAmpGet(long, long*, long*) { return E_NOTIMPL; }
  // Analog decoder: the standards accepted, and the current one.
  virtual bool HasAnalogDecoder() { return false; }
  virtual long AvailableStandards() { return 0; }
  virtual HRESULT SetStandard(long) { return E_NOTIMPL; }
  virtual HRESULT GetStandard(long*) { return E_NOTIMPL; }
  // Crossbar in front of an analog input: the connector type of every input; the video output
  // carries the routed input.
  virtual bool HasCrossbar() { return false; }
  virtual std::vector<long> CrossbarInputs() { return {}; }
  virtual HRESULT RouteInput(long) { return E_NOTIMPL; }
  virtual long RoutedInput() { return -1; }
  // Property pages the filter offers.
  virtual bool HasPropertyPages() { return false; }
};

// The camera filter: one output pin per device pin (with stream configuration), an analog
// video input pin when the device has a crossbar, and the device's controls as interfaces.
class CaptureFilter : public Filter,
                      public IAMVideoProcAmp,
                      public IAMAnalogVideoDecoder,
                      public IAMCrossbar,
                      public ISpecifyPropertyPages {
 public:
  explicit CaptureFilter(std::unique_ptr<CameraBackend> backend);
  HRESULT QueryInterface(REFIID iid, void** out) override { return Filter::QueryInterface(iid, out); }
  ULONG AddRef() override { return Filter::AddRef(); }
  ULONG Release() override { return Filter::Release(); }

  CameraBackend& Backend() { return *backend_; }
  std::vector<AM_MEDIA_TYPE> OutputTypes(Pin* pin) override;
  HRESULT PinInterface(Pin* pin, REFIID iid, void** out) override;
  HRESULT Run() override;
  HRESULT Stop() override;
  bool IsSource() const override { return true; }

  HRESULT GetRange(long property, long* min, long* max, long* step, long* def, long* flags) override;
  HRESULT Set(long property, long value, long flags) override;
  HRESULT Get(long property, long* value, long* flags) override;
  HRESULT get_AvailableTVFormats(long* formats) override;
  HRESULT put_TVFormat(long format) override;
  HRESULT get_TVFormat(long* format) override;
  HRESULT get_PinCounts(long* outputs, long* inputs) override;
  HRESULT CanRoute(long output, long input) override;
  HRESULT Route(long output, long input) override;
  HRESULT get_IsRoutedTo(long output, long* input) override;
  HRESULT get_CrossbarPinInfo(int isInput, long index, long* related, long* physicalType) override;
  HRESULT GetPages(std::vector<CLSID>* pages) override;

 protected:
  ~CaptureFilter() override;
  HRESULT QueryExtra(REFIID iid, void** out) override;

 private:
  class StreamConfig;
  int IndexOf(Pin* pin) const;
  std::unique_ptr<CameraBackend> backend_;
  std::vector<Pin*> outputs_;
  std::vector<std::unique_ptr<StreamConfig>> configs_;
  Pin* analogIn_ = nullptr;
  bool running_ = false;
};

// One entry of the video-input device list. Unnamed entries have no friendly name.
struct DeviceMoniker {
  bool named = true;
  std::string name;  // UTF-8
  std::function<std::unique_ptr<CameraBackend>()> open;
};

// The video-input devices in enumeration order. Fails (the device enumerator could not be made)
// only when a test says so through SetDeviceEnumFailureForTest.
HRESULT EnumVideoInputDevices(std::vector<DeviceMoniker>* out);
// Makes the camera filter of a device (added to no graph); null when the device cannot open.
Filter* BindDevice(const DeviceMoniker& device);
// Tests: 1 makes the system enumerator fail, 2 the class enumerator; 0 restores.
void SetDeviceEnumFailureForTest(int which);

}  // namespace qv::camera
