/*
 * Wraps a video encoder object so that raw pictures go in and WMV frames come out. Open fills
 * defaults into a copy of the setup and builds the input VideoInfo type from the colour code. It
 * then creates the encoder, writes the rate and quality properties, and sets the input type. Next
 * it builds the output type, asks the object for its codec private data, appends those bytes to
 * the output format block, and sets that type. EncodeFrame sends one picture and pulls one chunk
 * through a scratch buffer sized at open. Close releases everything so that Open may run again.
 */
#include "mediashare/codec/wm_video_encoder.h"

#include <cmath>
#include <cstring>

#include "foundation/log.h"
#include "mediashare/codec/colour_codes.h"
#include "mediashare/codec/dmo_process.h"
#include "mediashare/codec/wm_errors.h"
#include "mediashare/codec/wm_property.h"
#include "outside/wmcodec/codec_classes.h"
#include "outside/wmcodec/format_blocks.h"
#include "platform/com/com.h"
#include "platform/com/task_mem.h"

namespace {
constexpr uint32_t kIYUV = MakeFourCC("IYUV");
constexpr uint32_t kI420 = MakeFourCC("I420");

// A value at or below 0 is replaced by the default, so nCrispness below 0 becomes 0.
void Default(int32_t* v, int32_t d) {
  if (*v <= 0) *v = d;
}
}  // namespace

int CWMVideoEncoder::Open(const WMV_ENCODE_SETUP* setup) {
  if (dmo_ != nullptr) return 0;
  if (setup == nullptr) {
    last_ = E_POINTER;
    return 0;
  }
  last_ = OpenSteps(*setup);
  if (FAILED(last_)) {
    Close();
    return 0;
  }
  return 1;
}

HRESULT CWMVideoEncoder::SetProperties() {
  IPropertyBag* bag = nullptr;
  HRESULT hr = dmo_->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag));
  if (FAILED(hr)) return hr;
  const WMV_ENCODE_SETUP& s = setup_;
  auto setBool = [&](const char16_t* name, bool v, HRESULT code) { return SetBoolProperty(bag, name, v) ? S_OK : code; };
  auto setInt = [&](const char16_t* name, int32_t v, HRESULT code) { return SetIntProperty(bag, name, v) ? S_OK : code; };
  hr = S_OK;
  // Each mode writes its own set: 0 writes VBR off, one pass and the average rate; 1 writes VBR
  // off and two passes; 2 writes VBR on, one pass and the quality; 3 writes VBR on and two passes;
  // 4 adds the average and peak rate and the peak window to mode 3. Modes above 4 write none of
  // these.
  switch (s.dwRateControlMode) {
    case 0:
      if (SUCCEEDED(hr)) hr = setBool(u"_VBRENABLED", false, WM_E_VIDEO_VBRENABLED);
      if (SUCCEEDED(hr)) hr = setInt(u"_PASSESUSED", 1, WM_E_VIDEO_PASSESUSED);
      if (SUCCEEDED(hr)) hr = setInt(u"_RAVG", s.nBitrate, WM_E_VIDEO_RAVG);
      break;
    case 1:
      if (SUCCEEDED(hr)) hr = setBool(u"_VBRENABLED", false, WM_E_VIDEO_VBRENABLED);
      if (SUCCEEDED(hr)) hr = setInt(u"_PASSESUSED", 2, WM_E_VIDEO_PASSESUSED);
      break;
    case 2:
      if (SUCCEEDED(hr)) hr = setBool(u"_VBRENABLED", true, WM_E_VIDEO_VBRENABLED);
      if (SUCCEEDED(hr)) hr = setInt(u"_PASSESUSED", 1, WM_E_VIDEO_PASSESUSED);
      if (SUCCEEDED(hr)) hr = setInt(u"_VBRQUALITY", s.nVBRQuality, WM_E_VIDEO_VBRQUALITY);
      break;
    case 3:
      if (SUCCEEDED(hr)) hr = setBool(u"_VBRENABLED", true, WM_E_VIDEO_VBRENABLED);
      if (SUCCEEDED(hr)) hr = setInt(u"_PASSESUSED", 2, WM_E_VIDEO_PASSESUSED);
      break;
    case 4:
      if (SUCCEEDED(hr)) hr = setBool(u"_VBRENABLED", true, WM_E_VIDEO_VBRENABLED);
      if (SUCCEEDED(hr)) hr = setInt(u"_PASSESUSED", 2, WM_E_VIDEO_PASSESUSED);
      if (SUCCEEDED(hr)) hr = setInt(u"_RAVG", s.nBitrate, WM_E_VIDEO_RAVG);
      if (SUCCEEDED(hr)) hr = setInt(u"_RMAX", s.nPeakBitrate, WM_E_VIDEO_RMAX);
      if (SUCCEEDED(hr)) hr = setInt(u"_BMAX", s.nPeakBufferWindow, WM_E_VIDEO_BMAX);
      break;
    default:
      break;
  }
  // dwDecoderComplexity has already been checked to be 2 or below in OpenSteps, so the index stays
  // in range.
  static const char16_t* const kComplexity[] = {u"MP", u"SP", u"CP"};
  if (SUCCEEDED(hr)) hr = setInt(u"_VIDEOWINDOW", s.nVideoWindow, WM_E_VIDEO_VIDEOWINDOW);
  if (SUCCEEDED(hr))
    hr = SetTextProperty(bag, u"_DECODERCOMPLEXITYREQUESTED", kComplexity[s.dwDecoderComplexity]) ? S_OK
                                                                                                   : WM_E_VIDEO_COMPLEXITY;
  // Both complexity writes report the same WM_E_VIDEO_COMPLEXITY when they fail.
  if (SUCCEEDED(hr)) hr = setInt(u"_COMPLEXITYEX", int32_t(s.dwComplexity), WM_E_VIDEO_COMPLEXITY);
  if (SUCCEEDED(hr)) hr = setInt(u"_KEYDIST", s.nKeyDistance, WM_E_VIDEO_KEYDIST);
  if (SUCCEEDED(hr)) hr = setInt(u"_CRISP", s.nCrispness, WM_E_VIDEO_CRISP);
  if (SUCCEEDED(hr)) hr = setBool(u"_INTERLACEDCODINGENABLED", s.dwInterlaced != 0, WM_E_VIDEO_INTERLACED);
  bag->Release();
  return hr;
}

HRESULT CWMVideoEncoder::OpenSteps(const WMV_ENCODE_SETUP& setup) {
  // 1. The setup, with defaults for values at or below 0.
  setup_ = setup;
  Default(&setup_.nBitrate, 300000);
  Default(&setup_.nVideoWindow, 5000);
  Default(&setup_.nKeyDistance, 8000);
  Default(&setup_.nPeakBitrate, 900000);
  Default(&setup_.nPeakBufferWindow, 5000);
  Default(&setup_.nVBRQuality, 80);
  Default(&setup_.nCrispness, 0);
  if (setup_.dwDecoderComplexity > 2) return WM_E_DECODER_COMPLEXITY;
  // 2. The media buffers.
  in_ = CDmoMediaBuffer::Create();
  out_ = CDmoMediaBuffer::Create();
  if (in_ == nullptr || out_ == nullptr) return E_OUTOFMEMORY;
  // 3. The input type of the colour code.
  const ColourCode* colour = FindColourCode(setup_.dwColourCode);
  if (colour == nullptr) return WM_E_COLOUR_CODE;
  const int32_t width = setup_.nWidth, height = setup_.nHeight;
  const double fps = setup_.dFrameRate;
  // Rows are padded to whole 32-bit words. For example, width 321 at 24 bits gives 7704 bits,
  // rounded up to 7712, which is 964 bytes; at height 240 the image is 231360 bytes.
  const uint32_t stride = uint32_t(((int64_t(width) * colour->bits + 31) & ~int64_t(31)) / 8);
  const uint32_t image = stride * uint32_t(height);
  VIDEOINFOHEADER v{};
  v.rcSource = {0, 0, width, height};
  v.rcTarget = v.rcSource;
  // A frame rate at or below 0 leaves the rate and frame time 0 (the codec object assumes 25).
  const bool rateOk = fps > 0 && std::isfinite(fps);
  // The bit rate of raw frames is capped at the uint32 maximum; for example, 231360 bytes at 25
  // fps gives 46272000. The frame time is in 100 ns units, so 25 fps gives 400000.
  v.dwBitRate = rateOk ? uint32_t(std::min(double(image) * fps * 8, 4294967295.0)) : 0;
  v.AvgTimePerFrame = rateOk ? int64_t(10000000.0 / fps) : 0;
  v.bmiHeader.biSize = 40;
  v.bmiHeader.biWidth = width;
  v.bmiHeader.biHeight = height;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = colour->bits;
  v.bmiHeader.biCompression = colour->fourcc;
  v.bmiHeader.biSizeImage = image;
  MoInitMediaType(&input_);
  input_.majortype = MEDIATYPE_Video;
  input_.subtype = colour->subtype;
  input_.bFixedSizeSamples = 1;
  input_.bTemporalCompression = 0;
  input_.lSampleSize = image;
  {
    qv::ByteWriter w;
    WriteVideoInfo(w, v);
    HRESULT hr = MoSetFormat(&input_, FORMAT_VideoInfo, w.Data(), uint32_t(w.Size()));
    if (FAILED(hr)) return hr;
  }
  // 4. Interlaced coding of planar 4:2:0 input is refused.
  if (setup_.dwInterlaced && (colour->fourcc == kIYUV || colour->fourcc == kI420)) return WM_E_VIDEO_INTERLACED;
  // 5. The codec object and its properties.
  qv::wmcodec::EnsureEncoderClasses();
  HRESULT hr = CoCreateInstance(CLSID_WMVEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject,
                                reinterpret_cast<void**>(&dmo_));
  if (FAILED(hr)) return hr;
  hr = SetProperties();
  if (FAILED(hr)) return hr;
  // 6.
  hr = dmo_->SetInputType(0, &input_, 0);
  if (FAILED(hr)) return hr;
  // 7. The output type, with the codec private data after the header. There is no WMV3 encoder
  // here: WMV3 asked for encodes WMV2, and the output type says so.
  GUID subtype = setup_.guidOutput;
  if (subtype == MEDIASUBTYPE_WMV3) {
    LogPrint("CWMVideoEncoder::Open WMV3 asked for, encoding WMV2\n");
    subtype = MEDIASUBTYPE_WMV2;
  } else if (!(subtype == MEDIASUBTYPE_WMV1) && !(subtype == MEDIASUBTYPE_WMV2)) {
    subtype = MEDIASUBTYPE_WMV1;
  }
  // The output header starts as a copy of the input one, and biCompression becomes the subtype's
  // first GUID field.
  VIDEOINFOHEADER o = v;
  o.dwBitRate = uint32_t(setup_.nBitrate);
  o.dwBitErrorRate = 0;
  o.bmiHeader.biPlanes = 1;
  o.bmiHeader.biBitCount = 24;
  o.bmiHeader.biCompression = subtype.Data1();
  MoInitMediaType(&output_);
  output_.majortype = MEDIATYPE_Video;
  output_.subtype = subtype;
  output_.bFixedSizeSamples = 0;
  output_.bTemporalCompression = 1;
  {
    qv::ByteWriter w;
    WriteVideoInfo(w, o);
    hr = MoSetFormat(&output_, FORMAT_VideoInfo, w.Data(), uint32_t(w.Size()));
    if (FAILED(hr)) return hr;
  }
  IWMCodecPrivateData* priv = nullptr;
  if (FAILED(dmo_->QueryInterface(IID_IWMCodecPrivateData, reinterpret_cast<void**>(&priv))) || priv == nullptr)
    return WM_E_NO_PRIVATE_DATA;
  DWORD size = 0;
  hr = S_OK;
  // The partial output type must be set before the private data is asked for. The first
  // GetPrivateData call passes a null buffer to learn the size, and the second one fills private_.
  if (FAILED(priv->SetPartialOutputType(&output_))) {
    hr = WM_E_PARTIAL_OUTPUT;
  } else if (FAILED(priv->GetPrivateData(nullptr, &size))) {
    hr = WM_E_PRIVATE_SIZE;
  } else if (size > 0xFFFF) {
    hr = WM_E_PRIVATE_SIZE;  // more than a format block can carry
  } else if (size != 0) {
    private_.assign(size, 0);
    if (FAILED(priv->GetPrivateData(private_.data(), &size)) || size > private_.size()) hr = WM_E_PRIVATE_DATA;
    private_.resize(size);
  }
  priv->Release();
  if (FAILED(hr)) return hr;
  // The rebuilt header counts the private bytes appended after it; 4 private bytes give a biSize
  // of 44.
  o.bmiHeader.biSize = 40 + uint32_t(private_.size());
  o.bmiHeader.biXPelsPerMeter = 0;
  o.bmiHeader.biYPelsPerMeter = 0;
  o.bmiHeader.biClrUsed = 0;
  o.bmiHeader.biClrImportant = 0;
  {
    qv::ByteWriter w;
    WriteVideoInfo(w, o);
    w.Bytes(private_.data(), private_.size());
    hr = MoSetFormat(&output_, FORMAT_VideoInfo, w.Data(), uint32_t(w.Size()));
    if (FAILED(hr)) return hr;
  }
  // 8.
  hr = dmo_->SetOutputType(0, &output_, 0);
  if (FAILED(hr)) return hr;
  DWORD inSize = 0, lookahead = 0, alignment = 0, outSize = 0;
  hr = dmo_->GetInputSizeInfo(0, &inSize, &lookahead, &alignment);
  if (FAILED(hr)) return hr;
  hr = dmo_->GetOutputSizeInfo(0, &outSize, &alignment);
  if (FAILED(hr)) return hr;
  // S_FALSE passes the FAILED test, so it is reported here as WM_E_OUTPUT_SIZE_INFO.
  if (hr == S_FALSE) return WM_E_OUTPUT_SIZE_INFO;
  hr = dmo_->Discontinuity(0);
  if (FAILED(hr)) return hr;
  // 9. The output scratch buffer.
  const size_t w16 = size_t((width + 15) & ~15), h16 = size_t((height + 15) & ~15);
  scratch_.assign(std::max<size_t>(w16 * h16 * 3, 32768), 0);
  return S_OK;
}

int CWMVideoEncoder::EncodeFrame(const BYTE* data, int length, BYTE* out, int* outLength, int forceKey) {
  if (dmo_ == nullptr || out == nullptr || outLength == nullptr) return 0;
  const uint32_t clean = forceKey ? 1 : 0;
  // The clean-point flag is written on every call, so a forced key frame does not carry over to
  // the next picture.
  in_->SetProperty(WM_SampleExtensionGUID_OutputCleanPoint, const_cast<uint32_t*>(&clean), sizeof clean);
  if (FAILED(DmoProcessInput(dmo_, data, length, -1, -1, in_))) return 0;
  DWORD status = 0;
  if (FAILED(DmoProcessOutput(dmo_, scratch_.data(), int(scratch_.size()), &status, nullptr, nullptr, out_))) return 0;
  DWORD produced = 0;
  // No output counts as failure, and so does a chunk bigger than the caller's capacity; a negative
  // capacity is treated as 0.
  if (FAILED(out_->GetLength(&produced)) || produced == 0 || produced > DWORD(std::max(*outLength, 0))) return 0;
  std::memcpy(out, scratch_.data(), produced);
  *outLength = int(produced);
  // The sync-point bit of the output status decides between key frame (1) and delta frame (2).
  return (status & DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT) ? 1 : 2;
}

HRESULT CWMVideoEncoder::GetOutputType(DMO_MEDIA_TYPE* out) {
  if (out == nullptr) return E_POINTER;
  if (output_.pbFormat == nullptr || output_.cbFormat == 0) return E_FAIL;
  return MoCopyMediaType(out, &output_);
}

HRESULT CWMVideoEncoder::GetPrivateData(BYTE* buffer, DWORD* size) {
  if (size == nullptr) return E_POINTER;
  if (buffer == nullptr) {
    *size = DWORD(private_.size());
    return S_OK;
  }
  // A buffer that is too small gets E_OUTOFMEMORY, and *size is left unchanged, so callers should
  // ask for the size first.
  if (*size < private_.size()) return E_OUTOFMEMORY;
  if (!private_.empty()) std::memcpy(buffer, private_.data(), private_.size());
  *size = DWORD(private_.size());
  return S_OK;
}

void CWMVideoEncoder::Close() {
  qv::com::SafeRelease(in_);
  qv::com::SafeRelease(out_);
  MoFreeMediaType(&input_);
  MoFreeMediaType(&output_);
  private_.clear();
  scratch_.clear();
  // shrink_to_fit gives back the scratch memory. setup_ is kept here, and the next Open overwrites
  // it.
  scratch_.shrink_to_fit();
  qv::com::SafeRelease(dmo_);
}
