// CDSCapture: device list, graph building, format negotiation, start and stop.
#include "video/capture/ds_capture.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "outside/camera/device.h"
#include "platform/com/com.h"
#include "platform/os/text.h"

namespace qv::vcap {

using namespace qv::camera;

namespace {

// One pin category and media type pair, passed to FindInterface, FindPin or RenderStream. Each
// array below sets the order in which pairs are tried, and the first pair that succeeds wins.
struct LookupPair {
  const GUID* category;
  const GUID* type;
};
// FindStreamConfig(false) walks this order: preview pin before capture pin, and interleaved before
// video within each. Every SetValidFormat* trial and SetDVFormat's sibling paths get their
// IAMStreamConfig this way.
const LookupPair kPreviewFirst[] = {{&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved},
                                    {&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video},
                                    {&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved},
                                    {&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video}};
// Used twice: to render the device to a default renderer in RenderAndReplace, and as the last
// resort that renders the device straight into the grabber in ConnectGrabberFromPins.
const LookupPair kRenderOrder[] = {{&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video},
                                   {&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved},
                                   {&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video},
                                   {&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved}};
// Capture/video is left out here because ConnectGrabberFromPins tries it separately afterwards, or
// tries the AVI decoder output instead in overlay mode.
const LookupPair kGrabberPins[] = {{&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video},
                                   {&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved},
                                   {&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved}};

// The record size GetNumberOfCapabilities must report. CapabilityCount rejects any other size, so
// GetStreamCaps is only called with a VIDEO_STREAM_CONFIG_CAPS of the size the device expects.
constexpr int kCapsRecordSize = int(sizeof(VIDEO_STREAM_CONFIG_CAPS));

// Linear membership test. For example, Among(FOURCC_YV12, {FOURCC_I420, FOURCC_YV12}) matches on
// the second element and returns true.
bool Among(uint32_t c, std::initializer_list<uint32_t> set) {
  for (uint32_t v : set) {
    if (v == c) return true;
  }
  return false;
}

// In-process CoCreateInstance. It returns nullptr on any failure; on success the caller owns the
// single reference it returns.
template <typename T>
T* Created(const CLSID& clsid, REFIID iid) {
  void* p = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &p))) return nullptr;
  return static_cast<T*>(p);
}

// Asks for IID_IBaseFilter and hands back the result as a Filter, or nullptr when creation fails.
Filter* CreateFilter(const CLSID& clsid) {
  IUnknown* u = Created<IUnknown>(clsid, IID_IBaseFilter);
  return static_cast<Filter*>(u);
}

// Sets the frame duration of a trial and asks the device.
HRESULT TrySet(IAMStreamConfig* sc, AM_MEDIA_TYPE mt, REFERENCE_TIME duration) {
  // mt arrives by value, so the caller's capability copy keeps its own duration and subtype
  // between trials.
  mt.vih.AvgTimePerFrame = duration;
  // The subtype is derived again from the header, so a compression code written by SetTrial or
  // kept from a capability always agrees with the subtype the device sees.
  mt.subtype = SubtypeOfHeader(mt.vih.bmiHeader);
  return sc->SetFormat(&mt);
}

// A format block cleared and set to one size and rate (the forced-format trials).
AM_MEDIA_TYPE ClearedFormat(const AM_MEDIA_TYPE& current, int w, int h, REFERENCE_TIME duration) {
  AM_MEDIA_TYPE mt = current;
  // The whole VIDEOINFOHEADER is wiped so that rectangles, bit rates and the old image size from
  // the current format do not carry into the trial. Compression and bit count stay zero until
  // SetTrial fills them.
  mt.vih = VIDEOINFOHEADER{};
  // 40 is sizeof(BITMAPINFOHEADER), the header size a VIDEOINFOHEADER format expects.
  mt.vih.bmiHeader.biSize = 40;
  mt.vih.bmiHeader.biPlanes = 1;
  mt.vih.AvgTimePerFrame = duration;
  mt.vih.bmiHeader.biWidth = w;
  mt.vih.bmiHeader.biHeight = h;
  return mt;
}

// Writes one compression and bit depth into the trial header and sizes the image to match, leaving
// width, height and duration as ClearedFormat set them.
void SetTrial(AM_MEDIA_TYPE* mt, uint32_t compression, int bits) {
  BITMAPINFOHEADER& b = mt->vih.bmiHeader;
  b.biCompression = compression;
  b.biBitCount = uint16_t(bits);
  // The size is computed in 64 bits before narrowing. For example, I420 at 12 bits and 320x240
  // gives 12*320*240/8 = 115200 bytes.
  b.biSizeImage = uint32_t(int64_t(bits) * b.biWidth * b.biHeight / 8);
}

const char kBangs30[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";
const char kBangs43[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";

}  // namespace

// Registers the camera classes and resets the preview size list once per object, before any device
// is opened.
CDSCapture::CDSCapture() {
  RegisterCameraClasses();
  ResetPreviewSizes();
}

CDSCapture::~CDSCapture() {
  // The qualified call runs this class's StopCapture directly rather than through dispatch. The
  // releases that follow cover members StopCapture only releases when a graph exists, such as
  // m_pGrabber.
  if (m_pGraph != nullptr || m_pCGB2 != nullptr) CDSCapture::StopCapture();
  qv::com::SafeRelease(m_pGrabber);
  qv::com::SafeRelease(m_pGraph);
  qv::com::SafeRelease(m_pCGB2);
  qv::com::SafeRelease(m_pMediaControl);
}

// The same this pointer answers for both ISampleGrabberCB and IUnknown. Any other interface gets
// E_NOINTERFACE with *out cleared.
HRESULT CDSCapture::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_ISampleGrabberCB || iid == IID_IUnknown) {
    *out = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// The grabber calls this for each sample because BuildPreviewGraph registers this object with
// callback mode 1. The sample is passed on, and 0 (S_OK) is returned.
HRESULT CDSCapture::BufferCB(double sampleTime, uint8_t* buffer, long length) {
  ProcessCaptureData(sampleTime, buffer, length);
  return 0;
}

// The body is empty here, so samples that reach it are dropped.
void CDSCapture::ProcessCaptureData(double, uint8_t*, long) {}

// ---- Device list ----

int CDSCapture::GetDevicesCount() {
  // Devices are enumerated afresh on every call. Only named monikers are counted, which keeps this
  // count in step with the indices of GetDevicesName and GetDefaultCapDevice. A missing class
  // registration and other enumerator failures log different texts, but both yield 0.
  std::vector<DeviceMoniker> devices;
  const HRESULT hr = EnumVideoInputDevices(&devices);
  if (hr == REGDB_E_CLASSNOTREG) {
    LogPrint("<CDSCapture::GetDevicesCount>,create sytem device enum failed!\n");
    return 0;
  }
  if (FAILED(hr)) {
    LogPrint("<CDSCapture::GetDevicesCount>,Create class enumerator failed!\n");
    return 0;
  }
  int n = 0;
  for (const DeviceMoniker& d : devices) n += d.named ? 1 : 0;
  return n;
}

// The index counts named devices only. The name is converted from UTF-8 to GBK and cut to 255
// bytes. The return is the length without the terminator, or 0 when buffer is null or too small.
// For example, a 10-byte name with bufferLength 10 gives 0; with 11 it copies 11 bytes and returns
// 10.
int CDSCapture::GetDevicesName(int index, char* buffer, int bufferLength) {
  std::vector<DeviceMoniker> devices;
  const HRESULT hr = EnumVideoInputDevices(&devices);
  if (hr == REGDB_E_CLASSNOTREG) {
    LogPrint("<CDSCapture::GetDevicesName>,create sytem device enum failed!\n");
    return 0;
  }
  if (FAILED(hr)) {
    LogPrint("<CDSCapture::GetDevicesName>,Create class enumerator failed!\n");
    return 0;
  }
  int i = 0;
  for (const DeviceMoniker& d : devices) {
    if (!d.named) continue;
    if (i++ != index) continue;
    char name[256] = {};
    const std::string gbk = qv::os::Utf8ToGbk(d.name);
    const size_t n = std::min(gbk.size(), sizeof name - 1);
    std::memcpy(name, gbk.data(), n);
    const int len = int(std::strlen(name));
    if (buffer == nullptr || len >= bufferLength) return 0;
    std::memcpy(buffer, name, size_t(len) + 1);
    return len;
  }
  return 0;
}

// *out is cleared first, so every failure path leaves it null. The result is true only when
// BindDevice produced a filter for the index-th named device.
BOOL CDSCapture::GetDefaultCapDevice(int index, Filter** out) {
  if (out == nullptr) {
    LogPrint("<CDSCapture::GetDefaultCapDevice>,ppCap is NULL\n");
    return 0;
  }
  *out = nullptr;
  std::vector<DeviceMoniker> devices;
  const HRESULT hr = EnumVideoInputDevices(&devices);
  if (hr == REGDB_E_CLASSNOTREG) {
    LogPrint("<CDSCapture::GetDefaultCapDevice>,create system device enum failed!\n");
    return 0;
  }
  if (FAILED(hr)) {
    LogPrint("<CDSCapture::GetDefaultCapDevice>,create class enumerator failed!\n");
    return 0;
  }
  // The binding counts named devices only, as the name list does.
  int i = 0;
  for (const DeviceMoniker& d : devices) {
    if (!d.named) continue;
    if (i++ != index) continue;
    *out = BindDevice(d);
    return *out != nullptr;
  }
  return 0;
}

// ---- Start, stop, graph ----

BOOL CDSCapture::Init(int device) {
  // Order matters: graph first, then the device added as "Cap", then the capture graph builder
  // bound to that graph. Members set before a failing step stay set; the destructor's StopCapture
  // releases them.
  m_pGraph = static_cast<Graph*>(Created<IUnknown>(CLSID_FilterGraph, IID_IGraphBuilder));
  if (m_pGraph == nullptr) {
    LogPrint("<CDSCapture::Init>,Create filter graph failed!\n");
    return 0;
  }
  if (!GetDefaultCapDevice(device, &m_pCap)) {
    LogPrint("<CDSCapture::Init>,Not found video capture device!\n");
    return 0;
  }
  if (FAILED(m_pGraph->AddFilter(m_pCap, "Cap"))) {
    LogPrint("<CDSCapture::Init>,Add video capture filter to graph failed!\n");
    return 0;
  }
  m_pCGB2 = static_cast<CaptureGraphBuilder*>(Created<IUnknown>(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2));
  if (m_pCGB2 == nullptr) {
    LogPrint("<CDSCapture::Init>,Create CaptureGraphBuilder2 failed!\n");
    return 0;
  }
  if (FAILED(m_pCGB2->SetFiltergraph(m_pGraph))) {
    LogPrint("<CDSCapture::Init>,Setfiltergraph failed!\n");
    return 0;
  }
  return 1;
}

BOOL CDSCapture::StartCapture(const VCAP_FORMAT* format) {
  if (format == nullptr) return 0;
  LogPrint("StartCapture  step1\n");
  char name[260] = {};
  // The name is used for the log and m_szDeviceName. If the lookup fails or the index is out of
  // range, name stays empty.
  GetDevicesName(format->nDevice, name, sizeof name);
  LogPrint("Start capture devices id = %d,width = %d,height = %d,name = %s\n", format->nDevice, format->nWidth,
           format->nHeight, name);
  std::memcpy(m_szDeviceName, name, sizeof name);
  // The cached preview sizes belong to one device, so they are dropped when a different device was
  // enumerated before.
  if (m_bEnumerated && m_nEnumeratedDevice != format->nDevice) ResetPreviewSizes();
  m_format = *format;
  // A frame rate below 1 falls back to 15. FrameDuration and SetFormat apply the same default.
  if (m_format.nFrameRate < 1) m_format.nFrameRate = 15;
  if (!Init(format->nDevice)) {
    LogPrint("<CDSCapture::StartCapture>,Init device failed!\n");
    return 0;
  }
  EnumVideoPreviewSize();
  // A failed build tears down the graph, device and builder through StopCapture before returning.
  if (!BuildPreviewGraph()) {
    LogPrint("<CDSCapture::StartCapture>,BuildPreviewGraph failed!\n");
    StopCapture();
    LogPrint("<CDSCapture::StartCapture>,BuildPreviewGraph failed end ===!\n");
    return 0;
  }
  if (!StartView()) {
    LogPrint("<CDSCapture::StartCapture>,StartView failed!\n");
    return 0;
  }
  LogPrint("<CDSCapture::StartCapture>,Start capture successed!\n");
  return 1;
}

BOOL CDSCapture::BuildPreviewGraph() {
  // m_bMJPG decides, at the connection step below, which connection method is tried first.
  m_bMJPG = IsMJPGDevice(m_pCap);
  if (m_bMJPG) LogPrint("This device is out MJPG Format Data %s\n", kBangs43);
  // Any grabber from an earlier build is dropped before a new one is created, so only one is held
  // at a time.
  qv::com::SafeRelease(m_pGrabber);
  m_pGrabber = Created<ISampleGrabber>(CLSID_SampleGrabber, IID_ISampleGrabber);
  if (m_pGrabber == nullptr) {
    LogPrint("<CDSCapture::BuildPreviewGraph>,Cannot create SampleGrabber\n");
    return 0;
  }
  void* p = nullptr;
  // This is the grabber's filter interface with its own reference. Every exit from here on
  // releases it.
  if (FAILED(m_pGrabber->QueryInterface(IID_IBaseFilter, &p))) return 0;
  Filter* grabber = static_cast<Filter*>(static_cast<IUnknown*>(p));
  LogPrint("BuildPreviewGraph  step3\n");

  // Short-circuit order: YUV capabilities, RGB24 capabilities, the forced trial list, any
  // capability at the requested size, then the DV decoder. Only when all of them fail does the WDM
  // overlay path run. m_bOverlay, set on that path, is later read by ConnectGrabberFromPins and
  // StartView.
  BOOL ok = SetValidFormat2() || SetValidFormat() || SetValidFormat3() || SetValidFormat4() || SetDVFormat();
  if (!ok && SetNewWDMDriverFormat()) {
    m_bOverlay = 1;
    ok = 1;
  }
  if (!ok) {
    LogPrint("<CDSCapture::BuildPreviewGraph>,SetValidFormat failed!\n");
    grabber->Release();
    return 0;
  }
  GetVideoInput();
  // m_nOutPins is read by RemoveRenderFilter to decide whether an AVI decoder in front of the
  // renderer is removed as well.
  m_nOutPins = CountPins(m_pCap, PINDIR_OUTPUT);

  // MJPG devices are first rendered to a default chain whose renderer the grabber then replaces;
  // other devices connect the grabber directly first. Whichever method is not tried first serves
  // as the fallback.
  const bool first = m_bMJPG ? RenderAndReplace(grabber) : ConnectGrabber(grabber);
  if (!first) {
    LogPrint("connect old failed %s\n ", kBangs30);
    const bool second = m_bMJPG ? ConnectGrabber(grabber) : RenderAndReplace(grabber);
    if (!second) {
      LogPrint("connect new failed %s\n ", kBangs30);
      grabber->Release();
      return 0;
    }
  }
  grabber->Release();
  LogPrint("BuildPreviewGraph  step16\n");

  AM_MEDIA_TYPE mt;
  // The header can only be read from a VideoInfo block. The errno logged is the C runtime's value,
  // not the HRESULT.
  if (FAILED(m_pGrabber->GetConnectedMediaType(&mt)) || mt.formattype != FORMAT_VideoInfo) {
    LogPrint("<CDSCapture::BuildPreviewGraph>,Could not read the connected media type error=%d\n", errno);
    return 0;
  }
  // m_bmiCapture keeps the size and compression the grabber actually received, which can differ
  // from m_format after the forced-size trials.
  m_bmiCapture = mt.vih.bmiHeader;
  LogPrint("<CDSCapture::BuildPreviewGraph>,Capture format:Width = %d,\t\tHeight = %d,Bitcount = %d,Compression = %u\n",
           m_bmiCapture.biWidth, m_bmiCapture.biHeight, m_bmiCapture.biBitCount, m_bmiCapture.biCompression);
  // No sample copies are buffered and capture runs continuously. Mode 1 selects BufferCB as the
  // callback.
  m_pGrabber->SetBufferSamples(0);
  m_pGrabber->SetOneShot(0);
  m_pGrabber->SetCallback(this, 1);

  qv::com::SafeRelease(m_pMediaControl);
  // If this query fails, m_pMediaControl stays null and StartView then reports failure.
  if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaControl, &p))) {
    m_pMediaControl = static_cast<Graph*>(static_cast<IUnknown*>(p));
  }
  ResetProperty();
  SetVideoStandard(1);
  return 1;
}

// The result is in 100-ns units. For example, 15 fps gives 10000000/15 = 666666 and 30 fps gives
// 333333. A non-positive rate counts as 15.
REFERENCE_TIME CDSCapture::FrameDuration() const {
  return 10000000 / (m_format.nFrameRate > 0 ? m_format.nFrameRate : 15);
}

// Returns the first IAMStreamConfig found in the chosen order, with one reference the caller must
// release. It returns null when no builder or device is held or when no pair answers.
IAMStreamConfig* CDSCapture::FindStreamConfig(bool capturePinFirst) {
  if (m_pCGB2 == nullptr || m_pCap == nullptr) return nullptr;
  static const LookupPair kCaptureFirst[] = {{&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved},
                                             {&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video},
                                             {&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved},
                                             {&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video}};
  const LookupPair* order = capturePinFirst ? kCaptureFirst : kPreviewFirst;
  for (int i = 0; i < 4; ++i) {
    void* p = nullptr;
    if (SUCCEEDED(m_pCGB2->FindInterface(order[i].category, order[i].type, m_pCap, IID_IAMStreamConfig, &p))) {
      return static_cast<IAMStreamConfig*>(p);
    }
  }
  return nullptr;
}

namespace {

// The stream configuration for one operation with its lookup texts; null when none answers.
IAMStreamConfig* LookupConfig(IAMStreamConfig* sc, const char* op) {
  // Both lines are logged because the lookup covers both the preview and the capture pins. The
  // pointer passes through unchanged.
  if (sc == nullptr) {
    LogPrint("<CDSCapture::%s>,Find IAMStreamConfig Interface failed in preview pin!\n", op);
    LogPrint("<CDSCapture::%s>,Find IAMStreamConfig Interface failed in capture pin!\n", op);
  }
  return sc;
}

// The capability count, or -1 when the record size is not the capability record's.
int CapabilityCount(IAMStreamConfig* sc, const char* op) {
  int count = 0, size = 0;
  // A count is only trusted when the call succeeds and the caps record has the expected size;
  // otherwise -1 makes the caller give up.
  if (FAILED(sc->GetNumberOfCapabilities(&count, &size)) || size != kCapsRecordSize) {
    LogPrint("<CDSCapture::%s>,GetNumberOfCapabilities failed!\n", op);
    return -1;
  }
  return count;
}

// The capabilities of format type VideoInfo.
std::vector<AM_MEDIA_TYPE> VideoInfoCaps(IAMStreamConfig* sc, int count) {
  // Only entries that return exactly S_OK and carry a VideoInfo block are kept. Entries that
  // return S_FALSE or have other format types are skipped.
  std::vector<AM_MEDIA_TYPE> list;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE mt;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    if (sc->GetStreamCaps(i, &mt, &caps) == S_OK && mt.formattype == FORMAT_VideoInfo) list.push_back(mt);
  }
  return list;
}

// Releases the held stream configuration at scope end, so every early return in the format trials
// drops the reference.
struct ConfigRef {
  IAMStreamConfig* p;
  ~ConfigRef() {
    if (p != nullptr) p->Release();
  }
};

}  // namespace

// Three passes over the VideoInfo capabilities. Pass 1 needs the exact size, a code from the
// width's group, and S_OK. Pass 2 forces the requested size onto every capability of the group and
// logs the group plus 2. Pass 3 needs the exact size and any of six YUV codes regardless of width,
// and accepts any success code. For example, at width 320 a YUY2 capability of 320x240 is group 0,
// so passes 1 and 2 skip it and pass 3 takes it.
BOOL CDSCapture::SetValidFormat2() {
  ConfigRef sc{LookupConfig(FindStreamConfig(false), "SetValidFormat2")};
  if (sc.p == nullptr) return 0;
  const int count = CapabilityCount(sc.p, "SetValidFormat2");
  if (count < 0) return 0;
  const int w = m_format.nWidth, h = m_format.nHeight;
  const REFERENCE_TIME dur = FrameDuration();
  const std::vector<AM_MEDIA_TYPE> caps = VideoInfoCaps(sc.p, count);
  // Returns group 1 for I420/YV12/IYUV when the width is under 640, group 2 for YUY2/YUYV/UYVY
  // when the width is 640 or more, and 0 for anything else.
  auto groupOf = [w](uint32_t c) {
    if (w < 640) return Among(c, {FOURCC_I420, FOURCC_YV12, FOURCC_IYUV}) ? 1 : 0;
    return Among(c, {FOURCC_YUY2, FOURCC_YUYV, FOURCC_UYVY}) ? 2 : 0;
  };
  for (const AM_MEDIA_TYPE& mt : caps) {
    const BITMAPINFOHEADER& b = mt.vih.bmiHeader;
    if (b.biWidth != w || b.biHeight != h || b.biCompression == 0) continue;
    const int g = groupOf(b.biCompression);
    if (g != 0 && TrySet(sc.p, mt, dur) == S_OK) {
      LogPrint("Set%d Success and bitcount=%d, compress=%d \n", g, b.biBitCount, int(b.biCompression));
      return 1;
    }
  }
  LogPrint("<CDSCapture::SetValidFormat2>,First setting format failed!\n");
  // Each capability is copied and resized. biSizeImage keeps the capability's own value in this
  // pass.
  for (AM_MEDIA_TYPE mt : caps) {
    mt.vih.bmiHeader.biWidth = w;
    mt.vih.bmiHeader.biHeight = h;
    const BITMAPINFOHEADER& b = mt.vih.bmiHeader;
    const int g = groupOf(b.biCompression);
    if (g != 0 && TrySet(sc.p, mt, dur) == S_OK) {
      LogPrint("Set%d Success and bitcount=%d, compress=%d \n", g + 2, b.biBitCount, int(b.biCompression));
      return 1;
    }
  }
  LogPrint("<CDSCapture::SetValidFormat2>,Second setting format failed!\n");
  for (const AM_MEDIA_TYPE& mt : caps) {
    const BITMAPINFOHEADER& b = mt.vih.bmiHeader;
    if (b.biWidth != w || b.biHeight != h) continue;
    if (!Among(b.biCompression, {FOURCC_I420, FOURCC_YV12, FOURCC_YUY2, FOURCC_IYUV, FOURCC_YUYV, FOURCC_UYVY})) continue;
    if (SUCCEEDED(TrySet(sc.p, mt, dur))) {
      LogPrint("Set5 Success and bitcount=%d, compress=%d \n", b.biBitCount, int(b.biCompression));
      return 1;
    }
  }
  LogPrint("<CDSCapture::SetValidFormat2>,Third setting format failed!\n");
  return 0;
}

// Tries only 24-bit uncompressed RGB. The first pass needs the exact size; the second forces the
// size onto each RGB24 capability. Both accept any success code.
BOOL CDSCapture::SetValidFormat() {
  ConfigRef sc{LookupConfig(FindStreamConfig(false), "SetValidFormat")};
  if (sc.p == nullptr) return 0;
  const int count = CapabilityCount(sc.p, "SetValidFormat");
  if (count < 0) return 0;
  const int w = m_format.nWidth, h = m_format.nHeight;
  const REFERENCE_TIME dur = FrameDuration();
  const std::vector<AM_MEDIA_TYPE> caps = VideoInfoCaps(sc.p, count);
  auto rgb24 = [](const BITMAPINFOHEADER& b) { return b.biCompression == BI_RGB && b.biBitCount == 24; };
  for (const AM_MEDIA_TYPE& mt : caps) {
    const BITMAPINFOHEADER& b = mt.vih.bmiHeader;
    if (rgb24(b) && b.biWidth == w && b.biHeight == h && SUCCEEDED(TrySet(sc.p, mt, dur))) return 1;
  }
  LogPrint("<CDSCapture::SetValidFormat>,First setting format failed!\n");
  for (AM_MEDIA_TYPE mt : caps) {
    if (!rgb24(mt.vih.bmiHeader)) continue;
    mt.vih.bmiHeader.biWidth = w;
    mt.vih.bmiHeader.biHeight = h;
    // The image size is recomputed for the forced size. For example, 640x480 gives 640*480*3 =
    // 921600 bytes.
    mt.vih.bmiHeader.biSizeImage = uint32_t(w * h * 3);
    if (SUCCEEDED(TrySet(sc.p, mt, dur))) return 1;
  }
  LogPrint("<CDSCapture::SetValidFormat>,Second setting format failed!\n");
  return 0;
}

// Builds trials from the device's current format instead of its capability list, so it can work
// when the capabilities do not list the requested size. Only S_OK counts as success here.
BOOL CDSCapture::SetValidFormat3() {
  ConfigRef sc{LookupConfig(FindStreamConfig(false), "SetValidFormat3")};
  if (sc.p == nullptr) return 0;
  AM_MEDIA_TYPE current;
  if (FAILED(sc.p->GetFormat(&current))) {
    LogPrint("<CDSCapture::SetValidFormat3>,pSC GetFormat failed!\n");
    return 0;
  }
  if (current.formattype != FORMAT_VideoInfo) return 0;
  static const struct {
    uint32_t compression;
    int bits;
  } kTrials[8] = {{FOURCC_YUY2, 16}, {FOURCC_UYVY, 16}, {FOURCC_I420, 12}, {FOURCC_YV12, 12},
                  {FOURCC_IYUV, 16}, {FOURCC_YUYV, 16}, {BI_RGB, 24},      {BI_RGB, 32}};
  const int w = m_format.nWidth, h = m_format.nHeight;
  const REFERENCE_TIME dur = FrameDuration();
  AM_MEDIA_TYPE mt = ClearedFormat(current, w, h, dur);
  HRESULT last = E_FAIL;
  // For narrow requests, I420 and then YV12 are tried before the table. If either succeeds, the
  // loop below does not run and tried stays 0.
  if (w < 640) {
    SetTrial(&mt, FOURCC_I420, 12);
    last = TrySet(sc.p, mt, dur);
    if (last != S_OK) {
      SetTrial(&mt, FOURCC_YV12, 12);
      last = TrySet(sc.p, mt, dur);
    }
  }
  int tried = 0;
  // Walks the eight table entries in order until one returns S_OK. tried counts only table
  // attempts, so it ranges from 0 to 8.
  for (int i = 0; i < 8 && last != S_OK; ++i) {
    SetTrial(&mt, kTrials[i].compression, kTrials[i].bits);
    ++tried;
    last = TrySet(sc.p, mt, dur);
    if (last == S_OK) LogPrint("Set Try Success compress=%d, bitcount=%d \n", int(kTrials[i].compression), kTrials[i].bits);
  }
  LogPrint("CDSCapture::SetValidFormat3() total=8  try setfmt count=%d \n", tried);
  return last == S_OK;
}

// Accepts any compression. Pass 1 takes the first capability at the exact size. Pass 2 forces the
// requested size onto each capability, tries the requested duration, and then falls back to the
// capability's own duration.
BOOL CDSCapture::SetValidFormat4() {
  ConfigRef sc{LookupConfig(FindStreamConfig(false), "SetValidFormat4")};
  if (sc.p == nullptr) return 0;
  const int count = CapabilityCount(sc.p, "SetValidFormat4");
  if (count < 0) return 0;
  LogPrint("<CDSCapture::SetValidFormat4>, 1  setting format failed!\n");
  const int w = m_format.nWidth, h = m_format.nHeight;
  const REFERENCE_TIME dur = FrameDuration();
  const std::vector<AM_MEDIA_TYPE> caps = VideoInfoCaps(sc.p, count);
  for (const AM_MEDIA_TYPE& mt : caps) {
    const BITMAPINFOHEADER& b = mt.vih.bmiHeader;
    if (b.biWidth == w && b.biHeight == h && SUCCEEDED(TrySet(sc.p, mt, dur))) {
      LogPrint("Set Success and bitcount=%d, compress=%d \n", b.biBitCount, int(b.biCompression));
      return 1;
    }
  }
  LogPrint("<CDSCapture::SetValidFormat2>, 2  setting format failed!\n");
  for (AM_MEDIA_TYPE mt : caps) {
    // The capability's own duration is read before any trial, giving the second attempt a rate the
    // device listed itself.
    const REFERENCE_TIME own = mt.vih.AvgTimePerFrame;
    BITMAPINFOHEADER& b = mt.vih.bmiHeader;
    b.biWidth = w;
    b.biHeight = h;
    // The size follows the capability's bit depth. For example, a 16-bit capability forced to
    // 640x480 gives 16*640*480/8 = 614400 bytes.
    b.biSizeImage = uint32_t(int64_t(b.biBitCount) * w * h / 8);
    if (SUCCEEDED(TrySet(sc.p, mt, dur)) || SUCCEEDED(TrySet(sc.p, mt, own))) {
      LogPrint("Set Success and bitcount=%d, compress=%d \n", b.biBitCount, int(b.biCompression));
      return 1;
    }
  }
  LogPrint("<CDSCapture::SetValidFormat4>, 3 setting format failed!\n");
  return 0;
}

// Runs only for devices offering dvsd/DVSD. It inserts a DV decoder named "DV Video Decode" after
// the device's first output pin; ConnectGrabberFromPins later finds it by that name.
BOOL CDSCapture::SetDVFormat() {
  if (!IsDVDevice(m_pCap)) {
    LogPrint("CDSCapture::SetDVFormat() Is Not A DV Capture!\n");
    return 0;
  }
  Filter* dec = CreateFilter(CLSID_DVVideoCodec);
  if (dec == nullptr) {
    LogPrint("CDSCapture::SetDVFormat() Create pDVDecode Filter error !\n");
    return 0;
  }
  // A decoder left behind by a failed step is taken out again, so that later steps do not
  // find it by name.
  auto fail = [&](const char* text) {
    LogPrint("%s", text);
    // The decoder is removed only if it has joined a graph, so a failure at AddFilter releases it
    // without a removal call.
    if (dec->GraphOf() != nullptr) m_pGraph->RemoveFilter(dec);
    dec->Release();
    return BOOL(0);
  };
  if (FAILED(m_pGraph->AddFilter(dec, "DV Video Decode"))) return fail("CDSCapture::SetDVFormat() Add pDVDecode Filter error !\n");
  void* p = nullptr;
  if (FAILED(dec->QueryInterface(IID_IIPDVDec, &p))) return fail("CDSCapture::SetDVFormat() Not Find IPDVDec Interface\n");
  auto* dv = static_cast<IIPDVDec*>(p);
  const int w = m_format.nWidth, h = m_format.nHeight;
  int resolution = DVRESOLUTION_QUARTER;
  // The decode size follows the request. 640x480 and above gives full; 320x240 and above gives
  // half; anything below 176x144 in either dimension gives DC; everything else gives quarter. For
  // example, 352x288 gives half, 176x144 gives quarter, and 160x120 gives DC.
  if (w >= 640 && h >= 480) {
    resolution = DVRESOLUTION_FULL;
  } else if (w >= 320 && h >= 240) {
    resolution = DVRESOLUTION_HALF;
  } else if (w < 176 || h < 144) {
    resolution = DVRESOLUTION_DC;
  }
  const HRESULT set = dv->put_IPDisplay(resolution);
  dv->Release();
  if (FAILED(set)) return fail("CDSCapture::SetDVFormat() Set DV Size Error \n");
  Pin* out = GetPin(m_pCap, PINDIR_OUTPUT, 1);
  if (out == nullptr) return fail("CDSCapture::SetDVFormat() GetCapture OutPutPin error !\n");
  Pin* in = GetPin(dec, PINDIR_INPUT, 1);
  if (in == nullptr) return fail("CDSCapture::SetDVFormat() GetDVDecode InputPin error !\n");
  if (FAILED(m_pGraph->ConnectDirect(out, in, nullptr))) return fail("CDSCapture::SetDVFormat() connect pCap->DVDecode error !\n");
  // On success the graph keeps the decoder; only this function's creation reference is dropped.
  dec->Release();
  return 1;
}

// The last format path. It tries capture-pin formats first, then builds device pin 1 into an AVI
// decoder, and device pin 2 through an overlay mixer into a video renderer. On success
// BuildPreviewGraph sets m_bOverlay, and the grabber then attaches to the AVI decoder output by
// name.
BOOL CDSCapture::SetNewWDMDriverFormat() {
  ConfigRef sc{FindStreamConfig(true)};
  if (sc.p == nullptr) {
    LogPrint("<CDSCapture::SetNewWDMDriverFormat()>,Find IAMStreamConfig Interface failed in Capture pin!\n");
    LogPrint("<CDSCapture::SetNewWDMDriverForamt()>,Find IAMStreamConfig Interface failed in Preivew pin!\n");
    return 0;
  }
  AM_MEDIA_TYPE current;
  if (FAILED(sc.p->GetFormat(&current))) {
    LogPrint("<CDSCapture::SetNewWDMDriverForamt()>,pSC GetFormat failed!\n");
    return 0;
  }
  if (current.formattype != FORMAT_VideoInfo) return 0;
  const int w = m_format.nWidth, h = m_format.nHeight;
  const REFERENCE_TIME dur = FrameDuration();
  AM_MEDIA_TYPE mt = ClearedFormat(current, w, h, dur);
  // Trial order: UYVY first, then I420 and YV12 only for widths under 640, then YUY2, RGB24 and
  // RGB32. The first trial to succeed in any way wins.
  std::vector<std::pair<uint32_t, int>> trials = {{FOURCC_UYVY, 16}};
  if (w < 640) {
    trials.push_back({FOURCC_I420, 12});
    trials.push_back({FOURCC_YV12, 12});
  }
  trials.push_back({FOURCC_YUY2, 16});
  trials.push_back({BI_RGB, 24});
  trials.push_back({BI_RGB, 32});
  bool set = false;
  for (auto [compression, bits] : trials) {
    SetTrial(&mt, compression, bits);
    if (SUCCEEDED(TrySet(sc.p, mt, dur))) {
      set = true;
      break;
    }
  }
  if (!set) {
    LogPrint("CDSCapture::SetNewWDMDriverFormat() Set Failed \n");
    return 0;
  }
  LogPrint("CDSCapture::SetNewWDMDriverFormat() step12\n");

  // Each holder releases its creation reference on every return. Filters already added stay in the
  // graph, which holds its own reference.
  struct Owned {
    Filter* f = nullptr;
    ~Owned() {
      if (f != nullptr) f->Release();
    }
  } avi, mix, render;
  avi.f = CreateFilter(CLSID_AVIDec);
  if (avi.f == nullptr) {
    LogPrint("CDSCapture::SetNewWDMDriverForamt() Create pAVIDecode Filter error !\n");
    return 0;
  }
  if (FAILED(m_pGraph->AddFilter(avi.f, "AVI Video Decode"))) {
    LogPrint("CDSCapture::SetNewWDMDriverForamt() Add pAVIDecode Filter error !\n");
    return 0;
  }
  Pin* capOut = GetPin(m_pCap, PINDIR_OUTPUT, 1);
  if (capOut == nullptr) {
    LogPrint("CDSCapture::SetNewWDMDriverForamt() GetCapture OutPutPin error !\n");
    return 0;
  }
  Pin* aviIn = GetPin(avi.f, PINDIR_INPUT, 1);
  if (aviIn == nullptr) {
    LogPrint("CDSCapture::SetNewWDMDriverForamt() GetPAVIecode InputPin error !\n");
    return 0;
  }
  if (FAILED(m_pGraph->ConnectDirect(capOut, aviIn, nullptr))) {
    LogPrint("CDSCapture::SetNewWDMDriverForamt() connect pCap->AVI Decode error !\n");
    return 0;
  }
  mix.f = CreateFilter(CLSID_OverlayMixer);
  if (mix.f == nullptr || FAILED(m_pGraph->AddFilter(mix.f, "Overlay Mix"))) {
    LogPrint("Create OverlayMix Filter Error\n");
    return 0;
  }
  render.f = CreateFilter(CLSID_VideoRenderer);
  if (render.f == nullptr || FAILED(m_pGraph->AddFilter(render.f, "Video Render"))) {
    LogPrint("Create videoRender Error\n");
    return 0;
  }
  Pin* vp = GetPin(m_pCap, PINDIR_OUTPUT, 2);
  if (vp == nullptr) {
    LogPrint("Get pinVP out is Null \n");
    return 0;
  }
  Pin* mixIn = GetPin(mix.f, PINDIR_INPUT, 1);
  if (mixIn == nullptr) {
    LogPrint("Get Overlay Mix input is Null \n");
    return 0;
  }
  // Connect, unlike ConnectDirect above, lets the graph insert intermediate filters between the
  // pins.
  if (FAILED(m_pGraph->Connect(vp, mixIn))) {
    LogPrint("Connect overlay mix error\n");
    return 0;
  }
  Pin* mixOut = GetPin(mix.f, PINDIR_OUTPUT, 1);
  if (mixOut == nullptr) {
    LogPrint("Get Overlay Mix Output is Null \n");
    return 0;
  }
  Pin* renderIn = GetPin(render.f, PINDIR_INPUT, 1);
  if (renderIn == nullptr) {
    LogPrint("Get Render input is Null \n");
    return 0;
  }
  if (FAILED(m_pGraph->Connect(mixOut, renderIn))) {
    LogPrint("Connect Render Error\n");
    return 0;
  }
  return 1;
}

// The grabber is added as "Grabber" without checking the result, and it is removed again if its
// first input pin is missing or no connection works.
BOOL CDSCapture::ConnectGrabber(Filter* grabber) {
  m_pGraph->AddFilter(grabber, "Grabber");
  Pin* in = GetPin(grabber, PINDIR_INPUT, 1);
  if (in == nullptr) {
    LogPrint("<CDSCapture::BuildPreviewGraph>,pPinGrab is null! error=%d\n", errno);
    m_pGraph->RemoveFilter(grabber);
    return 0;
  }
  return ConnectGrabberFromPins(grabber, in, false);
}

// When fromRenderPre is set, the source is always m_pRenderPre's first output, and each pin found
// below only decides whether an attempt is made. Order: the kGrabberPins pairs, then the AVI
// decoder output in overlay mode or else the capture/video pin, then the DV decoder output, and
// finally RenderStream into the grabber. In the fromRenderPre case the grabber is left in the
// graph on failure.
BOOL CDSCapture::ConnectGrabberFromPins(Filter* grabber, Pin* in, bool fromRenderPre) {
  Pin* preOut = fromRenderPre && m_pRenderPre != nullptr ? GetPin(m_pRenderPre, PINDIR_OUTPUT, 1) : nullptr;
  auto connectFrom = [&](Pin* found) {
    Pin* from = fromRenderPre ? preOut : found;
    return from != nullptr && SUCCEEDED(m_pGraph->Connect(from, in));
  };
  for (const LookupPair& pair : kGrabberPins) {
    Pin* pin = nullptr;
    // FindPin is told to return only unconnected pins. Its added reference is dropped at once,
    // while m_pCap keeps owning the pin.
    if (SUCCEEDED(m_pCGB2->FindPin(m_pCap, PINDIR_OUTPUT, pair.category, pair.type, true, 0, &pin))) {
      pin->Release();
      if (connectFrom(pin)) return 1;
    }
  }
  Pin* pin = nullptr;
  Filter* avi = nullptr;
  // FindFilterByName returns a referenced filter, which is released as soon as its output pin is
  // taken.
  if (m_bOverlay && SUCCEEDED(m_pGraph->FindFilterByName("AVI Video Decode", &avi))) {
    pin = GetPin(avi, PINDIR_OUTPUT, 1);
    avi->Release();
    if (pin == nullptr) {
      LogPrint("<CDSCapture::BuildPreviewGraph>,pAVIDecode Out is null error=%d!\n", errno);
      if (!fromRenderPre) m_pGraph->RemoveFilter(grabber);
      return 0;
    }
  } else if (SUCCEEDED(m_pCGB2->FindPin(m_pCap, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, true, 0, &pin))) {
    pin->Release();
  }
  if (pin != nullptr && connectFrom(pin)) return 1;

  Filter* dv = nullptr;
  if (SUCCEEDED(m_pGraph->FindFilterByName("DV Video Decode", &dv))) {
    Pin* dvOut = GetPin(dv, PINDIR_OUTPUT, 1);
    dv->Release();
    if (dvOut == nullptr) {
      LogPrint("<CDSCapture::BuildPreviewGraph>,pPinGrabSplitter is null! error=%d\n", errno);
      if (!fromRenderPre) m_pGraph->RemoveFilter(grabber);
      return 0;
    }
    if (FAILED(m_pGraph->Connect(dvOut, in))) {
      LogPrint("<CDSCapture::BuildPreviewGraph>,Connect Pins of Splitter failed error=%d\n", errno);
      if (!fromRenderPre) m_pGraph->RemoveFilter(grabber);
      return 0;
    }
    return 1;
  }
  LogPrint("<CDSCapture::BuildPreviewGraph>,Connect Pins failed of Not Find error=%d\n", errno);
  for (const LookupPair& pair : kRenderOrder) {
    // The grabber is passed as the sink with no intermediate filter, so the builder itself routes
    // the device's pin into it.
    if (SUCCEEDED(m_pCGB2->RenderStream(pair.category, pair.type, m_pCap, nullptr, grabber))) return 1;
  }
  if (!fromRenderPre) m_pGraph->RemoveFilter(grabber);
  return 0;
}

// Renders the device to the default chain, strips the last filter with RemoveRenderFilter, and
// puts the grabber on the first output of the filter that fed it (m_pRenderPre). If that
// connection fails, it falls back to the other source pins.
BOOL CDSCapture::RenderAndReplace(Filter* grabber) {
  bool rendered = false;
  for (const LookupPair& pair : kRenderOrder) {
    if (SUCCEEDED(m_pCGB2->RenderStream(pair.category, pair.type, m_pCap, nullptr, nullptr))) {
      rendered = true;
      break;
    }
  }
  if (!rendered) {
    LogPrint("BuildPreviewGraph  RenderStream PIN_CATEGORY_PREVIEW MEDIATYPE_Interleaved failed  and return\n");
    return 0;
  }
  // Both members are reset because RemoveRenderFilter only ever sets them, and a stale
  // m_pRenderPre from an earlier build would hide a failed removal.
  m_bRemoved = 0;
  m_pRenderPre = nullptr;
  RemoveRenderFilter(m_pCap);
  if (m_pRenderPre == nullptr) {
    LogPrint("<CDSCapture::BuildPreviewGraph>, RemoveRenderFilter() m_pRenderPre is NULL\n");
    return 0;
  }
  // The grabber is added only if it is not already in a graph, for example after ConnectGrabber
  // added it on an earlier attempt.
  if (grabber->GraphOf() == nullptr && FAILED(m_pGraph->AddFilter(grabber, "Grabber"))) {
    LogPrint("<CDSCapture::BuildPreviewGraph>,Could not put sample grabber in graph\n");
    return 0;
  }
  Pin* in = GetPin(grabber, PINDIR_INPUT, 1);
  if (in == nullptr) {
    LogPrint("<CDSCapture::BuildPreviewGraph>,pPinGrab is null! error=%d\n", errno);
    return 0;
  }
  Pin* preOut = GetPin(m_pRenderPre, PINDIR_OUTPUT, 1);
  if (preOut != nullptr && SUCCEEDED(m_pGraph->Connect(preOut, in))) return 1;
  return ConnectGrabberFromPins(grabber, in, true);
}

// Descends depth-first along the first output pin of each filter that has a connected input peer,
// until it reaches a filter with no such pin. The filter above it disconnects and removes it,
// records itself in m_pRenderPre and sets m_bRemoved. If that filter is an AVI decoder and the
// device has 3 or fewer output pins, m_bRemoved stays clear. The level above then removes the
// decoder too. For example, Cap, AVI decoder and renderer on a two-pin device lose both, with
// m_pRenderPre = Cap.
BOOL CDSCapture::RemoveRenderFilter(Filter* filter) {
  if (filter == nullptr) {
    LogPrint("<CDSCapture::RemoveRenderFilter>,Invalid param!\n");
    return 0;
  }
  for (const auto& pin : filter->Pins()) {
    if (m_bRemoved) return 1;
    Pin* peer = pin->Peer();
    if (pin->Direction() != PINDIR_OUTPUT || peer == nullptr || peer->Direction() != PINDIR_INPUT) continue;
    Filter* down = peer->Owner();
    RemoveRenderFilter(down);
    if (m_bRemoved) return 1;
    // This filter feeds the deepest filter left: take that one out.
    m_pRenderPre = filter;
    m_pGraph->Disconnect(pin.get());
    m_pGraph->RemoveFilter(down);
    if (filter->ClassId() == CLSID_AVIDec && m_nOutPins <= 3) {
      LogPrint("CLSID_AVIDec ------------------------\n");
    } else {
      m_bRemoved = 1;
    }
    return 1;
  }
  return 1;
}

// Removes every filter downstream of each connected output pin, deepest first, and keeps the
// filter passed in. The extra reference keeps each filter alive while the graph releases its own
// during removal.
BOOL CDSCapture::NukeDownstream(Filter* filter) {
  if (filter == nullptr) {
    LogPrint("<CDSCapture::NukeDownstrea>,Invalid param!\n");
    return 0;
  }
  // The pin list is indexed afresh on each pass because disconnects change the graph under the
  // loop.
  for (size_t i = 0; i < filter->Pins().size(); ++i) {
    Pin* pin = filter->Pins()[i].get();
    Pin* peer = pin->Peer();
    if (pin->Direction() != PINDIR_OUTPUT || peer == nullptr || peer->Direction() != PINDIR_INPUT) continue;
    Filter* down = peer->Owner();
    down->AddRef();
    NukeDownstream(down);
    m_pGraph->Disconnect(pin);
    m_pGraph->RemoveFilter(down);
    down->Release();
  }
  return 1;
}

// The graph must run before its window can be reached. In overlay mode the renderer's window is
// then hidden and given no owner through the graph's IVideoWindow.
BOOL CDSCapture::StartView() {
  if (m_pMediaControl == nullptr || FAILED(m_pMediaControl->Run())) {
    LogPrint("<CDSCapture::StartView>,Cannot start graph!\n");
    return 0;
  }
  if (m_bOverlay) {
    void* p = nullptr;
    if (FAILED(m_pGraph->QueryInterface(IID_IVideoWindow, &p))) {
      LogPrint("Could not get video window interface\n");
      return 0;
    }
    auto* window = static_cast<Graph*>(static_cast<IUnknown*>(p));
    window->put_Visible(0);
    window->put_Owner(0);
    window->Release();
  }
  return 1;
}

BOOL CDSCapture::StopView() {
  // A stop failure is only logged, and the function always returns 0.
  if (m_pMediaControl != nullptr && FAILED(m_pMediaControl->Stop())) LogPrint("<CDSCapture::StopView>,Cannot stop graph!\n");
  return 0;
}

// Keeps the graph, device and builder, but drops the grabber, media control and crossbar, and
// strips every filter after the device so BuildPreviewGraph can start again from the bare device.
// The callback is cleared before the release so the grabber stops calling BufferCB. It always
// returns 0.
BOOL CDSCapture::TearDownGraph() {
  if (m_pGrabber != nullptr) m_pGrabber->SetCallback(nullptr, 1);
  qv::com::SafeRelease(m_pGrabber);
  qv::com::SafeRelease(m_pMediaControl);
  delete m_pCrossbar;
  m_pCrossbar = nullptr;
  m_nInputCount = 0;
  if (m_pCap != nullptr && m_pGraph != nullptr) NukeDownstream(m_pCap);
  return 0;
}

void CDSCapture::StopCapture() {
  // Overlay mode is cleared first, so the next build starts without it even when no graph is held.
  m_bOverlay = 0;
  if (m_pGraph != nullptr) {
    // Order: stop the graph, remove the downstream filters, clear the callback, then release. The
    // builder is released even when no graph exists.
    StopView();
    if (m_pCap != nullptr) NukeDownstream(m_pCap);
    if (m_pGrabber != nullptr) m_pGrabber->SetCallback(nullptr, 1);
    qv::com::SafeRelease(m_pGraph);
    qv::com::SafeRelease(m_pGrabber);
    qv::com::SafeRelease(m_pCap);
    delete m_pCrossbar;
    m_pCrossbar = nullptr;
    m_nInputCount = 0;
    qv::com::SafeRelease(m_pMediaControl);
  }
  qv::com::SafeRelease(m_pCGB2);
  LogPrint("<CDSCapture::StopCapture>,Stoped Capture!\n");
}

// A different device means a full StopCapture and StartCapture. The same device keeps the graph
// and device and rebuilds only the downstream chain. After that rebuild the result is 1, whatever
// BuildPreviewGraph and StartView return.
BOOL CDSCapture::SetFormat(const VCAP_FORMAT* format) {
  if (m_pCap == nullptr || m_pCGB2 == nullptr) {
    LogPrint("<CDSCapture::SetFormat>,m_pCap or m_pCGB2 is NULL\n");
    return 0;
  }
  if (format == nullptr) return 0;
  if (format->nDevice != m_format.nDevice) {
    StopCapture();
    return StartCapture(format);
  }
  StopView();
  TearDownGraph();
  m_format = *format;
  if (m_format.nFrameRate <= 0) m_format.nFrameRate = 15;
  m_bOverlay = 0;
  BuildPreviewGraph();
  StartView();
  return 1;
}

// ---- Utilities ----

Pin* CDSCapture::GetPin(Filter* filter, PIN_DIRECTION dir, int n) {
  if (filter == nullptr || n < 1) return nullptr;
  return filter->PinAt(dir, n - 1);
}

// Counts the pins of one direction; a null filter gives 0.
int CDSCapture::CountPins(Filter* filter, PIN_DIRECTION dir) {
  if (filter == nullptr) return 0;
  int n = 0;
  for (const auto& p : filter->Pins()) n += p->Direction() == dir ? 1 : 0;
  return n;
}

namespace {

// Checks each output pin's listed media types first, then its stream capabilities, against the
// subtype of each code in set. The first match returns true.
bool OffersCompression(Filter* filter, std::initializer_list<uint32_t> set) {
  if (filter == nullptr) return false;
  for (const auto& p : filter->Pins()) {
    if (p->Direction() != PINDIR_OUTPUT) continue;
    for (const AM_MEDIA_TYPE& mt : p->MediaTypes()) {
      for (uint32_t c : set) {
        if (mt.subtype == FourccSubtype(c)) return true;
      }
    }
    // The stream configuration lists every type the pin can offer.
    void* q = nullptr;
    if (SUCCEEDED(p->QueryInterface(IID_IAMStreamConfig, &q))) {
      ConfigRef sc{static_cast<IAMStreamConfig*>(q)};
      int count = 0, size = 0;
      // The record size is not checked here, unlike in CapabilityCount.
      if (SUCCEEDED(sc.p->GetNumberOfCapabilities(&count, &size))) {
        for (int i = 0; i < count; ++i) {
          AM_MEDIA_TYPE mt;
          VIDEO_STREAM_CONFIG_CAPS caps{};
          if (sc.p->GetStreamCaps(i, &mt, &caps) != S_OK) continue;
          for (uint32_t c : set) {
            if (mt.subtype == FourccSubtype(c)) return true;
          }
        }
      }
    }
  }
  return false;
}

}  // namespace

// True when any output pin offers MJPG; BuildPreviewGraph uses it to choose the render-and-replace
// method first.
bool CDSCapture::IsMJPGDevice(Filter* filter) { return OffersCompression(filter, {FOURCC_MJPG}); }
// True when any output pin offers either DV code; SetDVFormat runs only for these devices.
bool CDSCapture::IsDVDevice(Filter* filter) { return OffersCompression(filter, {FOURCC_dvsd, FOURCC_DVSD}); }

}  // namespace qv::vcap
