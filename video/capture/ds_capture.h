// CDSCapture: opens one camera through the camera graph, negotiates a picture format through a
// chain of trials, inserts a sample grabber and delivers every captured picture, uncompressed,
// to ProcessCaptureData on the camera's streaming thread. The camera controls (crossbar, sizes,
// colour, video standard, property pages) are in ds_controls.cpp.
//
// Every operation but BufferCB runs on the caller's thread without a lock; the caller
// serialises them. Stopping the graph returns after the streaming thread has left BufferCB.
#pragma once
#include <cstdint>
#include <string>

#include "outside/camera/controls.h"
#include "outside/camera/filter_graph.h"
#include "platform/picture/bitmap.h"
#include "video/capture/crossbar.h"
#include "video/capture/qvvcap.h"

namespace qv::vcap {

using BOOL = int;

using qv::camera::Filter;
using qv::camera::Pin;

class CDSCapture : public qv::camera::ISampleGrabberCB {
 public:
  CDSCapture();
  virtual ~CDSCapture();
  CDSCapture(const CDSCapture&) = delete;
  CDSCapture& operator=(const CDSCapture&) = delete;

  // Answers ISampleGrabberCB and IUnknown with the object; no counting (the owner decides).
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SampleCB(double, qv::camera::IMediaSample*) override { return 0; }
  // Hands the picture to ProcessCaptureData.
  HRESULT BufferCB(double sampleTime, uint8_t* buffer, long length) override;

  // Rebuilds the graph in place for the same device, or stops and starts on another.
  virtual BOOL SetFormat(const VCAP_FORMAT* format);
  virtual BOOL StartCapture(const VCAP_FORMAT* format);
  virtual void StopCapture();
  // One captured picture in the captured format; does nothing here.
  virtual void ProcessCaptureData(double sampleTime, uint8_t* data, long length);

  // Device list (no object needed): named devices only; the name in GBK.
  static int GetDevicesCount();
  static int GetDevicesName(int index, char* buffer, int bufferLength);

  // Camera controls.
  int GetInputCount();
  int GetInputName(int input, char* buffer, int bufferLength);
  BOOL SetInput(int input);
  void EnumVideoPreviewSize();
  void ResetPreviewSizes();
  int GetPreviewSizeCount();
  int GetPreviewSize(int index, int size[2]);
  BOOL SetVideoColor(int type, int value);
  BOOL GetVideoColor(int type, int* value);
  BOOL ResetProperty();
  BOOL SetVideoStandard(int family);
  BOOL GetVideoStandard(int* family);
  void ShowPropertyPage(qv::win::HWND owner);
  BOOL ShowConfigPage(qv::win::HWND owner);
  void ShowCrossBar(qv::win::HWND owner);

  // The captured format (the grabber's connected type).
  const BITMAPINFOHEADER& CapturedFormat() const { return m_bmiCapture; }
  const VCAP_FORMAT& CurrentFormat() const { return m_format; }
  bool OverlayPath() const { return m_bOverlay != 0; }

 protected:
  struct SizeEntry {
    int width, height;
    BOOL supported;
  };
  static constexpr int kSizeCount = 9;

  BOOL Init(int device);
  BOOL GetDefaultCapDevice(int index, Filter** out);
  BOOL BuildPreviewGraph();
  BOOL StartView();
  BOOL StopView();
  BOOL TearDownGraph();
  BOOL NukeDownstream(Filter* filter);
  BOOL RemoveRenderFilter(Filter* filter);
  BOOL SetValidFormat();
  BOOL SetValidFormat2();
  BOOL SetValidFormat3();
  BOOL SetValidFormat4();
  BOOL SetDVFormat();
  BOOL SetNewWDMDriverFormat();
  BOOL ConnectGrabber(Filter* grabber);
  BOOL RenderAndReplace(Filter* grabber);
  void GetVideoInput();
  void MatchCapsSizes(int minW, int minH, int maxW, int maxH, int granX, int granY);
  void ProbePreviewSizes(qv::camera::IAMStreamConfig* sc);
  static Pin* GetPin(Filter* filter, qv::camera::PIN_DIRECTION dir, int n);
  static int CountPins(Filter* filter, qv::camera::PIN_DIRECTION dir);
  static bool IsMJPGDevice(Filter* filter);
  static bool IsDVDevice(Filter* filter);

  // The stream configuration of the camera through (category, type) pairs in order; null when
  // none answers.
  qv::camera::IAMStreamConfig* FindStreamConfig(bool capturePinFirst);
  template <typename T>
  T* FindCaptureInterface(REFIID iid);
  // The remaining steps of ConnectGrabber from its pin searches; with `fromRenderPre` each
  // found pin is replaced by m_pRenderPre's first output pin.
  BOOL ConnectGrabberFromPins(Filter* grabber, Pin* grabberIn, bool fromRenderPre);
  qv::camera::REFERENCE_TIME FrameDuration() const;

  BOOL m_bOverlay = 0;
  BOOL m_bRemoved = 0;
  Filter* m_pRenderPre = nullptr;
  int m_nInputCount = 0;
  VCAP_FORMAT m_format{};
  BITMAPINFOHEADER m_bmiCapture{};
  qv::camera::Graph* m_pMediaControl = nullptr;  // the graph's media control
  qv::camera::CaptureGraphBuilder* m_pCGB2 = nullptr;
  qv::camera::Graph* m_pGraph = nullptr;
  qv::camera::ISampleGrabber* m_pGrabber = nullptr;
  Filter* m_pCap = nullptr;
  CCrossbar* m_pCrossbar = nullptr;
  char m_szDeviceName[260] = {};
  int m_nOutPins = 0;
  SizeEntry m_sizes[kSizeCount] = {};
  BOOL m_bEnumerated = 0;
  int m_nEnumeratedDevice = -1;
  bool m_bMJPG = false;
};

}  // namespace qv::vcap
