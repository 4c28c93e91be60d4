// The control interfaces of the camera layer: stream configuration of an output pin, the colour
// amplifier, the analog video decoder, the crossbar, the DV decoder's display size, property
// pages and the sample grabber with its callback. Ids are this layer's own.
#pragma once
#include <cstdint>
#include <vector>

#include "outside/camera/media_types.h"
#include "platform/com/unknown.h"

namespace qv::camera {

constexpr GUID CameraIid(uint16_t n) {
  return GUID::Make(0x51763a00u + n, 0x7c31, 0x4e0b, {0x9a, 0x61, 0x3c, 0x28, 0x0d, 0x5e, 0x11, 0x40});
}
constexpr IID IID_IGraphBuilder = CameraIid(1);
constexpr IID IID_IMediaControl = CameraIid(2);
constexpr IID IID_IVideoWindow = CameraIid(3);
constexpr IID IID_ICaptureGraphBuilder2 = CameraIid(4);
constexpr IID IID_IAMStreamConfig = CameraIid(5);
constexpr IID IID_IAMVideoProcAmp = CameraIid(6);
constexpr IID IID_IAMAnalogVideoDecoder = CameraIid(7);
constexpr IID IID_IAMCrossbar = CameraIid(8);
constexpr IID IID_IIPDVDec = CameraIid(9);
constexpr IID IID_ISpecifyPropertyPages = CameraIid(10);
constexpr IID IID_ISampleGrabber = CameraIid(11);
constexpr IID IID_ISampleGrabberCB = CameraIid(12);

// Class ids of the layer's objects, made with CoCreateInstance.
constexpr CLSID CLSID_FilterGraph = CameraIid(0x100);
constexpr CLSID CLSID_CaptureGraphBuilder2 = CameraIid(0x101);
constexpr CLSID CLSID_SampleGrabber = CameraIid(0x102);
constexpr CLSID CLSID_DVVideoCodec = CameraIid(0x103);
constexpr CLSID CLSID_AVIDec = CameraIid(0x104);
constexpr CLSID CLSID_OverlayMixer = CameraIid(0x105);
constexpr CLSID CLSID_VideoRenderer = CameraIid(0x106);
constexpr CLSID CLSID_MjpegDec = CameraIid(0x107);
constexpr CLSID CLSID_VideoInputDevice = CameraIid(0x108);  // every camera filter

class IAMStreamConfig : public IUnknown {
 public:
  // The pin's current format.
  virtual HRESULT GetFormat(AM_MEDIA_TYPE* mt) = 0;
  // Asks the device for a format; the device's own rules decide (VFW_E_TYPE_NOT_ACCEPTED).
  virtual HRESULT SetFormat(const AM_MEDIA_TYPE* mt) = 0;
  // Number of capabilities and the size of each capability record.
  virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
  virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE* mt, VIDEO_STREAM_CONFIG_CAPS* caps) = 0;

 protected:
  ~IAMStreamConfig() = default;
};

enum VideoProcAmpProperty {
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast = 1,
  VideoProcAmp_Hue = 2,
  VideoProcAmp_Saturation = 3,
  VideoProcAmp_Sharpness = 4,
  VideoProcAmp_Gamma = 5,
};
constexpr long VideoProcAmp_Flags_Auto = 0x1;
constexpr long VideoProcAmp_Flags_Manual = 0x2;

class IAMVideoProcAmp : public IUnknown {
 public:
  virtual HRESULT GetRange(long property, long* min, long* max, long* step, long* def, long* flags) = 0;
  virtual HRESULT Set(long property, long value, long flags) = 0;
  virtual HRESULT Get(long property, long* value, long* flags) = 0;

 protected:
  ~IAMVideoProcAmp() = default;
};

// Analog standard flags: NTSC bits 0-3, PAL bits 4-11, SECAM bits 12-19.
constexpr long AnalogVideo_NTSC_M = 0x1;
constexpr long AnalogVideo_NTSC_M_J = 0x2;
constexpr long AnalogVideo_NTSC_433 = 0x4;
constexpr long AnalogVideo_PAL_B = 0x10;
constexpr long AnalogVideo_PAL_60 = 0x800;
constexpr long AnalogVideo_SECAM_B = 0x1000;
constexpr long AnalogVideo_SECAM_L1 = 0x80000;

class IAMAnalogVideoDecoder : public IUnknown {
 public:
  virtual HRESULT get_AvailableTVFormats(long* formats) = 0;
  virtual HRESULT put_TVFormat(long format) = 0;
  virtual HRESULT get_TVFormat(long* format) = 0;

 protected:
  ~IAMAnalogVideoDecoder() = default;
};

// Physical connector types of crossbar pins (video below 4096, audio from 4096).
enum PhysicalConnectorType {
  PhysConn_Video_Tuner = 1,
  PhysConn_Video_Composite = 2,
  PhysConn_Video_SVideo = 3,
  PhysConn_Video_USB = 11,
  PhysConn_Video_VideoDecoder = 12,
  PhysConn_Audio_Tuner = 4096,
  PhysConn_Audio_Line = 4097,
  PhysConn_Audio_AudioDecoder = 4105,
};

class IAMCrossbar : public IUnknown {
 public:
  virtual HRESULT get_PinCounts(long* outputs, long* inputs) = 0;
  virtual HRESULT CanRoute(long output, long input) = 0;
  virtual HRESULT Route(long output, long input) = 0;
  virtual HRESULT get_IsRoutedTo(long output, long* input) = 0;
  virtual HRESULT get_CrossbarPinInfo(int isInput, long index, long* related, long* physicalType) = 0;

 protected:
  ~IAMCrossbar() = default;
};

// DV decoder display sizes.
constexpr int DVRESOLUTION_FULL = 1000;
constexpr int DVRESOLUTION_HALF = 1001;
constexpr int DVRESOLUTION_QUARTER = 1002;
constexpr int DVRESOLUTION_DC = 1003;

class IIPDVDec : public IUnknown {
 public:
  virtual HRESULT get_IPDisplay(int* resolution) = 0;
  virtual HRESULT put_IPDisplay(int resolution) = 0;

 protected:
  ~IIPDVDec() = default;
};

class ISpecifyPropertyPages : public IUnknown {
 public:
  virtual HRESULT GetPages(std::vector<CLSID>* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

class IMediaSample;

// The grabber's callback object.
class ISampleGrabberCB : public IUnknown {
 public:
  virtual HRESULT SampleCB(double sampleTime, IMediaSample* sample) = 0;
  virtual HRESULT BufferCB(double sampleTime, uint8_t* buffer, long length) = 0;

 protected:
  ~ISampleGrabberCB() = default;
};

class ISampleGrabber : public IUnknown {
 public:
  virtual HRESULT SetOneShot(int oneShot) = 0;
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT SetBufferSamples(int buffer) = 0;
  // which 1: BufferCB; 0: SampleCB. A null callback stops calls; it returns once no call runs.
  virtual HRESULT SetCallback(ISampleGrabberCB* cb, long which) = 0;

 protected:
  ~ISampleGrabber() = default;
};

}  // namespace qv::camera
