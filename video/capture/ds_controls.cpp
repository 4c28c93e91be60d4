// CDSCapture's camera controls: crossbar, supported sizes, colour, video standard and property
// pages.
#include <cstring>

#include "foundation/log.h"
#include "outside/camera/device.h"
#include "video/capture/ds_capture.h"

namespace qv::vcap {

using namespace qv::camera;

namespace {

// The nine sizes that ResetPreviewSizes loads into m_sizes, smallest first. GetPreviewSize ranks
// supported entries in this order, so callers see sizes in this order.
constexpr int kCandidates[9][2] = {{176, 144}, {320, 240}, {352, 288}, {640, 480}, {704, 576},
                                   {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};

// IAMVideoProcAmp property of a colour type (1 brightness, 2 hue, 3 contrast, 4 saturation,
// 5 gamma); -1 for any other type.
long ProcAmpProperty(int type) {
  // Types 1 to 5 are the colour numbers that SetVideoColor and GetVideoColor take. Type 0 is
  // handled by SetVideoColor itself as reset-all, so here it falls to -1 along with every other
  // type.
  switch (type) {
    case 1: return VideoProcAmp_Brightness;
    case 2: return VideoProcAmp_Hue;
    case 3: return VideoProcAmp_Contrast;
    case 4: return VideoProcAmp_Saturation;
    case 5: return VideoProcAmp_Gamma;
    default: return -1;
  }
}

// Holds one counted interface reference and releases it when the scope ends, so every early return
// below drops what FindStreamConfig, FindCaptureInterface or QueryInterface handed out.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p != nullptr) p->Release();
  }
};

}  // namespace

// Asks the capture graph builder for iid on the camera's capture pin, first with the interleaved
// media type and then with video. The first success is returned, with its reference owned by the
// caller; the result is null when both fail or no builder or camera exists.
template <typename T>
T* CDSCapture::FindCaptureInterface(REFIID iid) {
  if (m_pCGB2 == nullptr || m_pCap == nullptr) return nullptr;
  for (const GUID* type : {&MEDIATYPE_Interleaved, &MEDIATYPE_Video}) {
    void* p = nullptr;
    if (SUCCEEDED(m_pCGB2->FindInterface(&PIN_CATEGORY_CAPTURE, type, m_pCap, iid, &p))) return static_cast<T*>(p);
  }
  return nullptr;
}

// ---- Crossbar ----

void CDSCapture::GetVideoInput() {
  // Without a camera filter nothing is routed, and m_pCrossbar and m_nInputCount keep their
  // previous values.
  if (m_pCap == nullptr) return;
  // Only the first analog-video input pin is used: the loop breaks after it whether or not the
  // crossbar was made.
  for (const auto& pin : m_pCap->Pins()) {
    if (pin->Direction() != PINDIR_INPUT || pin->Category() != PIN_CATEGORY_ANALOGVIDEOIN) continue;
    HRESULT hr = E_FAIL;
    // nothrow new and the hr out-parameter are two separate failure signals. Either one discards
    // the new object and leaves the earlier crossbar in place.
    auto* xbar = new (std::nothrow) CCrossbar(pin.get(), &hr);
    if (xbar == nullptr || FAILED(hr)) {
      delete xbar;
      LogPrint("<CDSCapture::GetVideoInput>,Create crossbar failed!\n");
      break;
    }
    // The old crossbar is freed only once a replacement exists.
    delete m_pCrossbar;
    m_pCrossbar = xbar;
    long count = 0;
    xbar->GetInputCount(&count);
    m_nInputCount = int(count);
    break;
  }
  // Input choice: m_format.nInput when it is a valid index, otherwise the first composite-video
  // input, otherwise input 0. Example: with nInput 99 and inputs tuner, composite and S-video, the
  // loop stops at i = 1.
  if (m_pCrossbar == nullptr || m_nInputCount <= 0) return;
  long input = -1;
  if (m_format.nInput >= 0 && m_format.nInput < m_nInputCount) {
    input = m_format.nInput;
  } else {
    for (long i = 0; i < m_nInputCount; ++i) {
      long type = 0;
      char name[64];
      // An input is picked only when both its type and its name can be read.
      if (SUCCEEDED(m_pCrossbar->GetInputType(i, &type)) && SUCCEEDED(m_pCrossbar->GetInputName(i, name, sizeof name)) &&
          type == PhysConn_Video_Composite) {
        input = i;
        break;
      }
    }
    if (input < 0) input = 0;
  }
  m_pCrossbar->SetInputIndex(input);
}

// Reports 0 whenever no crossbar exists or the crossbar has no inputs.
int CDSCapture::GetInputCount() { return m_pCrossbar != nullptr && m_nInputCount > 0 ? m_nInputCount : 0; }

int CDSCapture::GetInputName(int input, char* buffer, int bufferLength) {
  // The crossbar fills buffer up to bufferLength bytes, and the result is the strlen of what it
  // wrote. A name cut to a short buffer therefore reports the cut length, for example 5 for a
  // 6-byte buffer.
  if (m_pCrossbar == nullptr || input < 0 || input >= m_nInputCount || buffer == nullptr || bufferLength <= 0) return 0;
  if (FAILED(m_pCrossbar->GetInputName(input, buffer, bufferLength))) {
    LogPrint("<CDSCapture::GetInputName>,Cannot get video input name!unInput = %d\n", input);
    return 0;
  }
  return int(std::strlen(buffer));
}

BOOL CDSCapture::SetInput(int input) {
  // Uses the same range check as GetInputName; the crossbar's result decides between 1 and 0.
  if (m_pCrossbar == nullptr || input < 0 || input >= m_nInputCount) return 0;
  return SUCCEEDED(m_pCrossbar->SetInputIndex(input)) ? 1 : 0;
}

// ---- Sizes ----

void CDSCapture::ResetPreviewSizes() {
  // Puts back the nine candidate sizes, all unsupported, and clears the enumeration marks, so the
  // next EnumVideoPreviewSize queries the device again.
  for (int i = 0; i < kSizeCount; ++i) m_sizes[i] = {kCandidates[i][0], kCandidates[i][1], 0};
  m_bEnumerated = 0;
  m_nEnumeratedDevice = -1;
}

// Marks candidates supported by one capability range. Sizes already marked stay marked, so several
// capability records add up. With nonzero granularity, a size counts when it lies in the range and
// both offsets from the minimum divide evenly: for 160x120..640x480 in steps of 8, 352x288 has
// offsets 192 and 168, both multiples of 8. With either granularity 0, only the exact minimum or
// maximum counts.
void CDSCapture::MatchCapsSizes(int minW, int minH, int maxW, int maxH, int granX, int granY) {
  for (SizeEntry& s : m_sizes) {
    if (s.supported) continue;
    if (s.width < minW || s.width > maxW || s.height < minH || s.height > maxH) continue;
    if (granX != 0 && granY != 0) {
      if ((s.width - minW) % granX == 0 && (s.height - minH) % granY == 0) s.supported = 1;
    } else if ((s.width == minW && s.height == minH) || (s.width == maxW && s.height == maxH)) {
      s.supported = 1;
    }
  }
}

void CDSCapture::EnumVideoPreviewSize() {
  // Runs once, until ResetPreviewSizes clears m_bEnumerated.
  if (m_bEnumerated) return;
  Ref<IAMStreamConfig> sc{FindStreamConfig(false)};
  if (sc.p == nullptr) {
    LogPrint("EnumVideoPreviewSize() not found capdevice \n");
    return;
  }
  int count = 0, size = 0;
  // A capability record of the wrong size is treated like a failed count: the records cannot be
  // read as VIDEO_STREAM_CONFIG_CAPS, so sizes are found by trying formats instead.
  if (FAILED(sc.p->GetNumberOfCapabilities(&count, &size)) || size != int(sizeof(VIDEO_STREAM_CONFIG_CAPS))) {
    LogPrint("<CDSCapture::EnumVideoPreviewSize>,GetNumberOfCapabilities failed!\n");
    ProbePreviewSizes(sc.p);
  } else {
    for (int i = 0; i < count; ++i) {
      AM_MEDIA_TYPE mt;
      VIDEO_STREAM_CONFIG_CAPS caps{};
      // Only records that answer exactly S_OK with a VideoInfo format feed MatchCapsSizes; S_FALSE
      // and other format blocks are skipped.
      if (sc.p->GetStreamCaps(i, &mt, &caps) != S_OK || mt.formattype != FORMAT_VideoInfo) continue;
      LogPrint("format=%d, minw=%d, minh=%d, sizew=%d, sizeh=%d  x=%d, y=%d\n", int(mt.vih.bmiHeader.biCompression),
               caps.MinOutputSize.cx, caps.MinOutputSize.cy, caps.MaxOutputSize.cx, caps.MaxOutputSize.cy,
               caps.OutputGranularityX, caps.OutputGranularityY);
      MatchCapsSizes(caps.MinOutputSize.cx, caps.MinOutputSize.cy, caps.MaxOutputSize.cx, caps.MaxOutputSize.cy,
                     caps.OutputGranularityX, caps.OutputGranularityY);
    }
  }
  // Marked done even when nothing was found, so a device that gives no answers is not queried
  // again.
  m_bEnumerated = 1;
  m_nEnumeratedDevice = m_format.nDevice;
}

// Tries each unsupported candidate with SetFormat, starting from a fresh copy of the device's
// current media type. Only the size, frame time, header fields and image size change, and then the
// compression on the fallback tries.
void CDSCapture::ProbePreviewSizes(IAMStreamConfig* sc) {
  AM_MEDIA_TYPE current;
  if (FAILED(sc->GetFormat(&current))) {
    LogPrint("<EnumVideoPreviewSize>,pSC GetFormat failed!\n");
    return;
  }
  if (current.formattype != FORMAT_VideoInfo) return;
  static const struct {
    uint32_t compression;
    int bits;
  } kRows[6] = {{FOURCC_I420, 12}, {FOURCC_YV12, 12}, {FOURCC_YUY2, 16}, {FOURCC_UYVY, 16}, {BI_RGB, 24}, {BI_RGB, 32}};
  // Frame time in 100-nanosecond units. A rate below 1 falls back to 15, giving 10000000 / 15 =
  // 666666.
  const REFERENCE_TIME dur = 10000000 / (m_format.nFrameRate > 0 ? m_format.nFrameRate : 15);
  for (SizeEntry& s : m_sizes) {
    if (s.supported) continue;
    AM_MEDIA_TYPE mt = current;
    BITMAPINFOHEADER& b = mt.vih.bmiHeader;
    // The header size is set to 40 and the plane count to 1, whatever the current type held.
    b.biSize = 40;
    b.biPlanes = 1;
    mt.vih.AvgTimePerFrame = dur;
    b.biWidth = s.width;
    b.biHeight = s.height;
    // Image size uses the current bit depth: 16 bits at 320x240 gives 153600 bytes. The 64-bit
    // product keeps large sizes from overflowing int.
    b.biSizeImage = uint32_t(int64_t(b.biBitCount) * s.width * s.height / 8);
    mt.subtype = SubtypeOfHeader(b);
    if (SUCCEEDED(sc->SetFormat(&mt))) {
      s.supported = 1;
      LogPrint("Success width=%d,height=%d\n", s.width, s.height);
      continue;
    }
    // When the current compression is refused, the six fallbacks are tried in order, and the first
    // accepted one marks the size. Example: 12 bits at 640x480 gives 460800 bytes.
    for (const auto& row : kRows) {
      b.biCompression = row.compression;
      b.biBitCount = uint16_t(row.bits);
      b.biSizeImage = uint32_t(int64_t(row.bits) * s.width * s.height / 8);
      mt.subtype = SubtypeOfHeader(b);
      if (SUCCEEDED(sc->SetFormat(&mt))) {
        s.supported = 1;
        LogPrint("SuccessEx compress=%d bitCount=%d width=%d,height=%d\n", int(row.compression), row.bits, s.width,
                 s.height);
        break;
      }
    }
  }
}

int CDSCapture::GetPreviewSizeCount() {
  int n = 0;
  for (const SizeEntry& s : m_sizes) n += s.supported ? 1 : 0;
  return n;
}

// Returns index whenever it lies within 0..8, even when fewer sizes are supported. size is written
// only when a supported entry of that rank exists; otherwise it keeps its old contents. Example:
// with 320x240 and 352x288 supported, index 1 gives 352x288.
int CDSCapture::GetPreviewSize(int index, int size[2]) {
  if (index < 0 || index >= kSizeCount) return -1;
  int n = 0;
  for (const SizeEntry& s : m_sizes) {
    if (!s.supported) continue;
    if (n++ == index) {
      if (size != nullptr) {
        size[0] = s.width;
        size[1] = s.height;
      }
      break;
    }
  }
  return index;
}

// ---- Colour ----

BOOL CDSCapture::SetVideoColor(int type, int value) {
  // Values use a 0..50 scale. Anything outside that fails before the camera is touched, type 0
  // included.
  if (value < 0 || value > 50) return 0;
  Ref<IAMVideoProcAmp> amp{FindCaptureInterface<IAMVideoProcAmp>(IID_IAMVideoProcAmp)};
  if (amp.p == nullptr) {
    LogPrint("<CDSCapture::SetVideoColor>,Find IAMVideoProcAmp Interface failed!\n");
    return 0;
  }
  long min = 0, max = 0, step = 0, def = 0, flags = 0;
  if (type == 0) {
    // Brightness, hue, saturation, contrast and gamma back to the defaults of their ranges.
    for (long property : {VideoProcAmp_Brightness, VideoProcAmp_Hue, VideoProcAmp_Saturation, VideoProcAmp_Contrast,
                          VideoProcAmp_Gamma}) {
      if (SUCCEEDED(amp.p->GetRange(property, &min, &max, &step, &def, &flags))) {
        // Written with the manual flag, so resetting to defaults also ends any automatic control.
        amp.p->Set(property, def, VideoProcAmp_Flags_Manual);
      }
    }
    // Returns 1 whatever GetRange or Set reported.
    return 1;
  }
  const long property = ProcAmpProperty(type);
  // Unknown types and failed range reads change nothing but still return 1.
  if (property >= 0 && SUCCEEDED(amp.p->GetRange(property, &min, &max, &step, &def, &flags))) {
    // Linear map with truncation: for brightness range -10..10, value 33 gives -10 + 33 * 20 / 50
    // = -10 + 13 = 3, and value 12 gives -6. The 64-bit product keeps wide ranges from
    // overflowing.
    amp.p->Set(property, long(min + int64_t(value) * (max - min) / 50), VideoProcAmp_Flags_Manual);
  }
  return 1;
}

BOOL CDSCapture::GetVideoColor(int type, int* value) {
  // Checked before the interface lookup, so an unknown type returns 0 without touching the camera.
  const long property = ProcAmpProperty(type);
  if (property < 0 || value == nullptr) return 0;
  Ref<IAMVideoProcAmp> amp{FindCaptureInterface<IAMVideoProcAmp>(IID_IAMVideoProcAmp)};
  if (amp.p == nullptr) {
    LogPrint("<CDSCapture::SetVideoColor>,Find IAMVideoProcAmp Interface failed!\n");
    return 0;
  }
  long min = 0, max = 0, step = 0, def = 0, flags = 0;
  // If GetRange fails, *value is left unchanged and 1 is still returned.
  if (SUCCEEDED(amp.p->GetRange(property, &min, &max, &step, &def, &flags))) {
    long current = 0, currentFlags = 0;
    // Inverse of SetVideoColor's map, truncating: -6 in -10..10 reads 4 * 50 / 20 = 10. A range
    // whose max equals its min reads 0.
    amp.p->Get(property, &current, &currentFlags);
    *value = max == min ? 0 : int(int64_t(current - min) * 50 / (max - min));
  }
  return 1;
}

BOOL CDSCapture::ResetProperty() {
  Ref<IAMVideoProcAmp> amp{FindCaptureInterface<IAMVideoProcAmp>(IID_IAMVideoProcAmp)};
  if (amp.p == nullptr) {
    LogPrint("<CDSCapture::ResetProperty>,Find IAMVideoProcAmp Interface failed!\n");
    return 0;
  }
  // Each property keeps its present value but is switched to the automatic flag. Properties whose
  // range or value cannot be read are skipped, and 1 is returned regardless.
  for (long property : {VideoProcAmp_Brightness, VideoProcAmp_Contrast, VideoProcAmp_Saturation, VideoProcAmp_Gamma,
                        VideoProcAmp_Hue}) {
    long min = 0, max = 0, step = 0, def = 0, flags = 0;
    if (FAILED(amp.p->GetRange(property, &min, &max, &step, &def, &flags))) continue;
    long value = 0, valueFlags = 0;
    if (SUCCEEDED(amp.p->Get(property, &value, &valueFlags))) amp.p->Set(property, value, VideoProcAmp_Flags_Auto);
  }
  return 1;
}

// ---- Video standard ----

BOOL CDSCapture::SetVideoStandard(int family) {
  long first = 0;
  int trials = 0;
  // Each family gives a first standard flag and how many following bits to try. Families other
  // than 1, 2 and 3 fail before the decoder is looked up.
  switch (family) {
    case 1: first = AnalogVideo_PAL_B, trials = 8; break;
    case 2: first = AnalogVideo_NTSC_M, trials = 3; break;
    case 3: first = AnalogVideo_SECAM_B, trials = 8; break;
    default: return 0;
  }
  Ref<IAMAnalogVideoDecoder> dec{FindCaptureInterface<IAMAnalogVideoDecoder>(IID_IAMAnalogVideoDecoder)};
  if (dec.p == nullptr) return 0;
  long flag = first;
  // Shifts the flag left one bit per trial and stops at the first standard accepted with exactly
  // S_OK. Example: family 2 tries 0x1, 0x2 and 0x4 in turn.
  for (int i = 0; i < trials; ++i, flag <<= 1) {
    if (dec.p->put_TVFormat(flag) == S_OK) return 1;
  }
  return 0;
}

BOOL CDSCapture::GetVideoStandard(int* family) {
  // family is cleared before the lookup, so every later failure leaves it 0.
  if (family == nullptr) return 0;
  *family = 0;
  Ref<IAMAnalogVideoDecoder> dec{FindCaptureInterface<IAMAnalogVideoDecoder>(IID_IAMAnalogVideoDecoder)};
  if (dec.p == nullptr) return 0;
  long format = 0;
  if (FAILED(dec.p->get_TVFormat(&format))) return 0;
  // The first matching group wins: bits 0x1..0x8 give family 2, 0x10..0x800 family 1, and
  // 0x1000..0x80000 family 3. A value with bits in two groups reports the lower group, and a value
  // with no bit in these masks returns 0.
  if (format & 0xF) {
    *family = 2;
  } else if (format & 0xFF0) {
    *family = 1;
  } else if (format & 0xFF000) {
    *family = 3;
  } else {
    return 0;
  }
  return 1;
}

// ---- Property pages ----

namespace {

// Shows the object's property pages in a frame owned by owner at offset 30, 30. An object without
// ISpecifyPropertyPages, or whose page list cannot be read, shows nothing.
void ShowPagesOf(IUnknown* object, qv::win::HWND owner) {
  void* p = nullptr;
  if (FAILED(object->QueryInterface(IID_ISpecifyPropertyPages, &p))) return;
  Ref<ISpecifyPropertyPages> spec{static_cast<ISpecifyPropertyPages*>(p)};
  std::vector<CLSID> pages;
  if (SUCCEEDED(spec.p->GetPages(&pages))) OleCreatePropertyFrame(owner, 30, 30, object, pages);
}

}  // namespace

void CDSCapture::ShowPropertyPage(qv::win::HWND owner) {
  // Does nothing without a camera filter.
  if (m_pCap != nullptr) ShowPagesOf(m_pCap, owner);
}

void CDSCapture::ShowCrossBar(qv::win::HWND owner) {
  // The crossbar pages come from the interface found on the camera's capture path, not from
  // m_pCrossbar.
  Ref<IAMCrossbar> xbar{FindCaptureInterface<IAMCrossbar>(IID_IAMCrossbar)};
  if (xbar.p == nullptr) {
    LogPrint("<CDSCapture::ShowCrossBar>,Find IAMCrossbar interface failed!\n");
    return;
  }
  ShowPagesOf(xbar.p, owner);
}

BOOL CDSCapture::ShowConfigPage(qv::win::HWND owner) {
  if (m_pCap == nullptr || m_pCGB2 == nullptr) {
    LogPrint("<CDSCapture::ShowConfigPage>,m_pCap or m_pCGB2 is NULL\n");
    return 0;
  }
  Ref<IAMStreamConfig> sc{FindCaptureInterface<IAMStreamConfig>(IID_IAMStreamConfig)};
  if (sc.p == nullptr) {
    LogPrint("<CDSCapture::SetFormat>,Find IAMStreamConfig Interface failed!\n");
    return 0;
  }
  // The graph is stopped and taken apart before the page opens, so the format chosen there is
  // applied to a camera that is not streaming. The rebuild below picks it up.
  StopView();
  TearDownGraph();
  ShowPagesOf(sc.p, owner);
  AM_MEDIA_TYPE mt;
  if (FAILED(sc.p->GetFormat(&mt))) {
    LogPrint("<CDSCapture::SetFormat>,pSC GetFormat failed!\n");
    return 0;
  }
  // The request is updated from what the camera now reports, so BuildPreviewGraph negotiates the
  // size chosen on the page.
  m_format.nWidth = mt.vih.bmiHeader.biWidth;
  m_format.nHeight = mt.vih.bmiHeader.biHeight;
  // Example: AvgTimePerFrame 1000000 gives 10000000 / 1000000 = 10 frames per second. A zero frame
  // time keeps the previous rate.
  if (mt.vih.AvgTimePerFrame != 0) m_format.nFrameRate = int(int64_t(10000000) / mt.vih.AvgTimePerFrame);
  // The rebuilt graph starts with the overlay flag cleared. The results of the rebuild and restart
  // are not checked, and 1 is returned.
  m_bOverlay = 0;
  BuildPreviewGraph();
  StartView();
  return 1;
}

}  // namespace qv::vcap
