// The stand-in filters that a capture graph adds by name or that the graph inserts: the sample
// grabber, the video renderer, the MJPEG decompressor (libavcodec), the DV video decoder, the
// AVI decompressor and the overlay mixer. Created through the component layer by class id
// (RegisterCameraClasses); the classes are visible here for tests.
#pragma once
#include <mutex>

#include "outside/camera/controls.h"
#include "outside/camera/graph.h"

namespace qv::camera {

class SampleGrabber : public Filter, public ISampleGrabber {
 public:
  SampleGrabber();
  HRESULT QueryInterface(REFIID iid, void** out) override { return Filter::QueryInterface(iid, out); }
  ULONG AddRef() override { return Filter::AddRef(); }
  ULONG Release() override { return Filter::Release(); }

  HRESULT SetOneShot(int oneShot) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT SetBufferSamples(int buffer) override;
  HRESULT SetCallback(ISampleGrabberCB* cb, long which) override;

  bool AcceptInput(Pin* pin, const AM_MEDIA_TYPE& mt) override;
  void Receive(Pin* pin, const uint8_t* data, size_t len, double time) override;

 protected:
  HRESULT QueryExtra(REFIID iid, void** out) override;

 private:
  std::mutex callbackLock_;  // held while the callback runs
  ISampleGrabberCB* callback_ = nullptr;
  long which_ = 0;
  bool hasType_ = false;
  AM_MEDIA_TYPE type_{};
};

// Takes uncompressed video (I420, YV12, YUY2, UYVY, RGB) and the overlay mixer's output; drops
// what it receives.
class VideoRenderer : public Filter {
 public:
  VideoRenderer();
  bool AcceptInput(Pin* pin, const AM_MEDIA_TYPE& mt) override;
};

// A decoder with one input and one output; its output type follows the connected input.
class TransformFilter : public Filter {
 public:
  explicit TransformFilter(const CLSID& clsid);
  std::vector<AM_MEDIA_TYPE> OutputTypes(Pin* pin) override;
  void OnConnected(Pin* pin, const AM_MEDIA_TYPE& mt) override;

 protected:
  // The output type for a connected input type.
  virtual AM_MEDIA_TYPE OutputFor(const AM_MEDIA_TYPE& in) = 0;
  AM_MEDIA_TYPE in_{};
  AM_MEDIA_TYPE out_{};
};

class MjpegDecompressor : public TransformFilter {
 public:
  MjpegDecompressor();
  bool AcceptInput(Pin* pin, const AM_MEDIA_TYPE& mt) override;
  void Receive(Pin* pin, const uint8_t* data, size_t len, double time) override;
  HRESULT Stop() override;

 protected:
  ~MjpegDecompressor() override;
  AM_MEDIA_TYPE OutputFor(const AM_MEDIA_TYPE& in) override;

 private:
  struct Codec;
  Codec* codec_ = nullptr;  // streaming thread only, freed at Stop
};

// Decodes this layer's DV samples (see VirtualCamera) to YUY2 at the display size.
class DvDecoder : public TransformFilter, public IIPDVDec {
 public:
  DvDecoder();
  HRESULT QueryInterface(REFIID iid, void** out) override { return Filter::QueryInterface(iid, out); }
  ULONG AddRef() override { return Filter::AddRef(); }
  ULONG Release() override { return Filter::Release(); }
  HRESULT get_IPDisplay(int* resolution) override;
  HRESULT put_IPDisplay(int resolution) override;
  bool AcceptInput(Pin* pin, const AM_MEDIA_TYPE& mt) override;
  void Receive(Pin* pin, const uint8_t* data, size_t len, double time) override;

 protected:
  HRESULT QueryExtra(REFIID iid, void** out) override;
  AM_MEDIA_TYPE OutputFor(const AM_MEDIA_TYPE& in) override;

 private:
  int resolution_ = DVRESOLUTION_HALF;
  std::vector<uint8_t> buffer_;
};

// Passes uncompressed pictures on, relabelling YUYV as YUY2 and IYUV as I420.
class AviDecompressor : public TransformFilter {
 public:
  AviDecompressor();
  bool AcceptInput(Pin* pin, const AM_MEDIA_TYPE& mt) override;
  void Receive(Pin* pin, const uint8_t* data, size_t len, double time) override;

 protected:
  AM_MEDIA_TYPE OutputFor(const AM_MEDIA_TYPE& in) override;
};

// Mixes a video-port stream into a renderer's window; no samples pass through it here.
class OverlayMixer : public TransformFilter {
 public:
  OverlayMixer();
  bool AcceptInput(Pin* pin, const AM_MEDIA_TYPE& mt) override;

 protected:
  AM_MEDIA_TYPE OutputFor(const AM_MEDIA_TYPE& in) override;
};

}  // namespace qv::camera
