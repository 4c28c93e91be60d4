// The Windows Media Video encoder object on libavcodec's wmv1 and wmv2 encoders.
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
}

#include "outside/wmcodec/codec_classes.h"
#include "outside/wmcodec/codec_object.h"
#include "outside/wmcodec/format_blocks.h"
#include "outside/wmcodec/picture_io.h"

namespace qv::wmcodec {
namespace {

// Codes written into the output header's biCompression and used to choose the libavcodec encoder.
constexpr uint32_t kWMV1 = MakeFourCC("WMV1");
constexpr uint32_t kWMV2 = MakeFourCC("WMV2");

// Encodes each raw picture from ProcessInput into at most one packet, held in pending_ until
// ProcessOutput copies it out. The calls run in this order: input type, then output type (which
// opens context_), then alternating input and output. IWMCodecPrivateData exposes the codec header
// bytes of a probe context.
class WmvEncoder final : public CodecObject, public IWMCodecPrivateData {
 public:
  // The three IUnknown methods forward to CodecObject, so both base interfaces share one reference
  // count and one QueryInterface.
  HRESULT QueryInterface(REFIID iid, void** out) override { return CodecObject::QueryInterface(iid, out); }
  ULONG AddRef() override { return AddRefCount(); }
  ULONG Release() override { return ReleaseCount(); }

  HRESULT GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* mt) override;
  HRESULT GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) override;
  HRESULT GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) override;
  HRESULT Discontinuity(DWORD stream) override;
  HRESULT GetInputStatus(DWORD stream, DWORD* flags) override;
  HRESULT ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                       REFERENCE_TIME timeLength) override;
  HRESULT ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override;

  HRESULT SetPartialOutputType(DMO_MEDIA_TYPE* mt) override;
  HRESULT GetPrivateData(BYTE* data, DWORD* size) override;

 protected:
  // Lets CodecObject::QueryInterface also return the private-data interface.
  void* QueryExtra(REFIID iid) override {
    return iid == IID_IWMCodecPrivateData ? static_cast<IWMCodecPrivateData*>(this) : nullptr;
  }
  HRESULT AcceptProperty(const std::u16string& name, const VARIANT& value) override;
  HRESULT TakeInputType(const DMO_MEDIA_TYPE& mt, bool testOnly) override;
  HRESULT TakeOutputType(const DMO_MEDIA_TYPE& mt, bool testOnly) override;
  // Dropping context_ closes the input gate until a new output type opens a context.
  void Reset() override {
    context_.reset();
    pending_.clear();
  }

 private:
  // A context for the code, opened with the properties written so far.
  ContextPtr OpenContext(uint32_t fourcc) const;
  // Output type's code when it is one this object encodes, else 0.
  uint32_t OutputCode(const DMO_MEDIA_TYPE& mt) const;

  VIDEOINFOHEADER input_{};
  PictureIn picture_;
  int width_ = 0, height_ = 0;
  // Seconds per frame and also the context's time base, so packet pts count frames.
  AVRational frameTime_{1, 25};
  std::vector<uint8_t> privateData_;
  ContextPtr context_;
  FramePtr frame_{av_frame_alloc()};
  PacketPtr packet_{av_packet_alloc()};
  // Frame counter used as each input picture's pts; it restarts at 0 with each new output type.
  int64_t nextPts_ = 0;
  std::vector<uint8_t> pending_;  // one encoded frame not yet handed out
  // pendingKey_ and pendingTime_ describe the packet in pending_ and are read only while it is
  // non-empty.
  bool pendingKey_ = false;
  REFERENCE_TIME pendingTime_ = 0;
};

// Checks only the type and range of known properties; a context reads the values through
// IntProperty when it opens. Any name past the first three, including names that are only stored,
// must carry a VT_I4.
HRESULT WmvEncoder::AcceptProperty(const std::u16string& name, const VARIANT& v) {
  if (name == u"_VBRENABLED") return v.vt == VT_BOOL ? S_OK : DISP_E_TYPEMISMATCH;
  if (name == u"_INTERLACEDCODINGENABLED") {
    if (v.vt != VT_BOOL) return DISP_E_TYPEMISMATCH;
    return v.boolVal == 0 ? S_OK : E_INVALIDARG;  // no interlaced coding in these codecs
  }
  if (name == u"_DECODERCOMPLEXITYREQUESTED") {
    if (v.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    // A null string gives length 0 from SysStringLen, so the view is empty and is rejected.
    const std::u16string_view s(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
    return s == u"MP" || s == u"SP" || s == u"CP" ? S_OK : E_INVALIDARG;
  }
  if (v.vt != VT_I4) return DISP_E_TYPEMISMATCH;
  if (name == u"_PASSESUSED") return v.lVal == 1 || v.lVal == 2 ? S_OK : E_INVALIDARG;
  if (name == u"_VBRQUALITY") return v.lVal >= 0 && v.lVal <= 100 ? S_OK : E_INVALIDARG;
  if (name == u"_RAVG" || name == u"_RMAX" || name == u"_BMAX" || name == u"_VIDEOWINDOW" || name == u"_KEYDIST")
    return v.lVal > 0 ? S_OK : E_INVALIDARG;
  return S_OK;  // _CRISP, _COMPLEXITYEX and others are kept
}

// Validates the raw input and, unless testing, stores its picture layout and frame time. The Reset
// at the end drops any context, so an output type must be set again.
HRESULT WmvEncoder::TakeInputType(const DMO_MEDIA_TYPE& mt, bool testOnly) {
  if (!IsVideoInfoType(mt)) return DMO_E_TYPE_NOT_ACCEPTED;
  const PictureFormat* format = FindPictureFormat(mt.subtype);
  if (format == nullptr) return DMO_E_TYPE_NOT_ACCEPTED;
  qv::ByteReader r(mt.pbFormat, mt.cbFormat);
  VIDEOINFOHEADER v;
  if (!ReadVideoInfo(r, &v) || v.bmiHeader.biBitCount != format->bits) return DMO_E_TYPE_NOT_ACCEPTED;
  PictureIn picture;
  if (!picture.Setup(*format, v.bmiHeader.biWidth, v.bmiHeader.biHeight)) return DMO_E_TYPE_NOT_ACCEPTED;
  if (testOnly) return S_OK;
  input_ = v;
  picture_ = std::move(picture);
  width_ = v.bmiHeader.biWidth;
  height_ = v.bmiHeader.biHeight;
  // Frame time in 100-ns units as a fraction the codecs can carry (denominator below 65536).
  frameTime_ = AVRational{1, 25};
  // For example, 400000 over 10000000 reduces to 1/25. av_reduce keeps both terms at or below
  // 65535, approximating when it must, and a zero result keeps the 1/25 default.
  if (v.AvgTimePerFrame > 0) {
    int num = 1, den = 25;
    av_reduce(&num, &den, v.AvgTimePerFrame, 10000000, 65535);
    if (num > 0 && den > 0) frameTime_ = AVRational{num, den};
  }
  Reset();
  return S_OK;
}

// Only WMV1 and WMV2 subtypes with a video-info format yield a code.
uint32_t WmvEncoder::OutputCode(const DMO_MEDIA_TYPE& mt) const {
  if (!IsVideoInfoType(mt)) return 0;
  if (mt.subtype == MEDIASUBTYPE_WMV1) return kWMV1;
  if (mt.subtype == MEDIASUBTYPE_WMV2) return kWMV2;
  return 0;  // no WMV3 encoder here
}

// Builds and opens an encoder from the stored size, the frame time and the current properties; a
// null result means no encoder was found or the open was refused.
ContextPtr WmvEncoder::OpenContext(uint32_t fourcc) const {
  const AVCodec* codec = avcodec_find_encoder(fourcc == kWMV1 ? AV_CODEC_ID_WMV1 : AV_CODEC_ID_WMV2);
  if (codec == nullptr) return nullptr;
  ContextPtr c(avcodec_alloc_context3(codec));
  if (!c) return nullptr;
  c->width = EvenUp(width_);
  c->height = EvenUp(height_);
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = frameTime_;
  // The framerate is the inverse of the time base: 1/25 gives 25/1.
  c->framerate = AVRational{frameTime_.den, frameTime_.num};
  c->thread_count = 1;
  c->max_b_frames = 0;
  const double fps = double(frameTime_.den) / frameTime_.num;
  const int keyMs = IntProperty(u"_KEYDIST", 8000);
  // Converts the key distance from milliseconds to frames: 8000 ms at 25 fps gives lround(200) =
  // 200, and never less than 1.
  c->gop_size = std::max(1, int(std::lround(keyMs * fps / 1000.0)));
  const bool vbr = IntProperty(u"_VBRENABLED", 0) != 0;
  const int average = IntProperty(u"_RAVG", 0);
  const int window = IntProperty(u"_VIDEOWINDOW", 5000);
  // Quality mode applies only when VBR is on and no positive average is given; every other case
  // sets a bit rate.
  if (vbr && average <= 0) {
    // Quality mode: 100 is the finest quantiser (1), 0 the coarsest (31).
    const int quality = IntProperty(u"_VBRQUALITY", 80);
    c->flags |= AV_CODEC_FLAG_QSCALE;
    // For example, quality 80 gives 31 - 80*30/100 = 31 - 24 = 7, scaled by FF_QP2LAMBDA.
    c->global_quality = FF_QP2LAMBDA * (31 - quality * 30 / 100);
  } else {
    // With the 300000 fallback and a 5000 ms window, the tolerance set below is 300000 * 5000 /
    // 1000 = 1500000, clamped to INT32_MAX.
    c->bit_rate = average > 0 ? average : 300000;
    const int peak = IntProperty(u"_RMAX", 0);
    const int peakWindow = IntProperty(u"_BMAX", 0);
    // For example, a peak of 500000 with _BMAX at 2000 ms and an average no higher gives a buffer
    // of 500000 * 2000 / 1000 = 1000000 bits.
    if (vbr && peak > 0 && peakWindow > 0) {
      // Peak-constrained: the peak rate over its buffer window.
      c->rc_max_rate = std::max<int64_t>(peak, c->bit_rate);
      c->rc_buffer_size = int(std::min<int64_t>(INT32_MAX, c->rc_max_rate * peakWindow / 1000));
    }
    // The video window is how far the rate may stray from the average.
    c->bit_rate_tolerance = int(std::min<int64_t>(INT32_MAX, c->bit_rate * window / 1000));
  }
  // Key frames only at the key distance (or when asked for).
  av_opt_set_int(c->priv_data, "sc_threshold", 1000000000, 0);
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  return c;
}

// Opens a throwaway context for the chosen code only to copy its extradata into privateData_. The
// context is discarded on return, and no output type is taken.
HRESULT WmvEncoder::SetPartialOutputType(DMO_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  if (!inputSet_) return DMO_E_TYPE_NOT_SET;
  const uint32_t code = OutputCode(*mt);
  if (code == 0) return DMO_E_TYPE_NOT_ACCEPTED;
  ContextPtr c = OpenContext(code);
  if (!c) return E_FAIL;
  // A context without extradata leaves privateData_ empty.
  privateData_.assign(c->extradata, c->extradata + (c->extradata ? c->extradata_size : 0));
  return S_OK;
}

// Works in two steps: a null data reports the size, then a second call with a buffer at least that
// large copies the bytes. The data stays empty until SetPartialOutputType succeeds.
HRESULT WmvEncoder::GetPrivateData(BYTE* data, DWORD* size) {
  if (size == nullptr) return E_POINTER;
  if (data == nullptr) {
    *size = DWORD(privateData_.size());
    return S_OK;
  }
  if (*size < privateData_.size()) return E_INVALIDARG;
  if (!privateData_.empty()) std::memcpy(data, privateData_.data(), privateData_.size());
  *size = DWORD(privateData_.size());
  return S_OK;
}

// Offers WMV2 at index 0 and WMV1 at index 1, each copying the input header so the size,
// rectangles and frame time carry over.
HRESULT WmvEncoder::GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* mt) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!inputSet_) return DMO_E_TYPE_NOT_SET;
  if (index > 1) return DMO_E_NO_MORE_ITEMS;
  if (mt == nullptr) return S_OK;
  MoInitMediaType(mt);
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = index == 0 ? MEDIASUBTYPE_WMV2 : MEDIASUBTYPE_WMV1;
  mt->bTemporalCompression = 1;
  VIDEOINFOHEADER v = input_;
  v.bmiHeader.biCompression = index == 0 ? kWMV2 : kWMV1;
  v.bmiHeader.biBitCount = 24;
  v.bmiHeader.biSizeImage = 0;
  qv::ByteWriter w;
  WriteVideoInfo(w, v);
  return MoSetFormat(mt, FORMAT_VideoInfo, w.Data(), uint32_t(w.Size()));
}

// The header must repeat the input size and carry its own subtype's code. A real set opens the
// encoder here, so a failed open keeps the previous context; a test opens nothing.
HRESULT WmvEncoder::TakeOutputType(const DMO_MEDIA_TYPE& mt, bool testOnly) {
  const uint32_t code = OutputCode(mt);
  if (code == 0) return DMO_E_TYPE_NOT_ACCEPTED;
  qv::ByteReader r(mt.pbFormat, mt.cbFormat);
  VIDEOINFOHEADER v;
  if (!ReadVideoInfo(r, &v) || v.bmiHeader.biWidth != width_ || v.bmiHeader.biHeight != height_ ||
      v.bmiHeader.biCompression != code)
    return DMO_E_TYPE_NOT_ACCEPTED;
  if (testOnly) return S_OK;
  ContextPtr c = OpenContext(code);
  if (!c) return E_FAIL;
  context_ = std::move(c);
  pending_.clear();
  nextPts_ = 0;
  return S_OK;
}

// Each input buffer must hold at least one full raw picture, which ProcessInput checks.
HRESULT WmvEncoder::GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!inputSet_) return DMO_E_TYPE_NOT_SET;
  if (size == nullptr || lookahead == nullptr || alignment == nullptr) return E_POINTER;
  *size = DWORD(picture_.Bytes());
  *lookahead = 0;
  *alignment = 1;
  return S_OK;
}

// For example, with EvenUp leaving 320x240 as it is: 320*240*3/2 + 4096 = 115200 + 4096 = 119296
// bytes.
HRESULT WmvEncoder::GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!outputSet_) return DMO_E_TYPE_NOT_SET;
  if (size == nullptr || alignment == nullptr) return E_POINTER;
  // A coded frame stays below the raw picture's 4:2:0 bytes plus room for headers.
  *size = DWORD(size_t(EvenUp(width_)) * EvenUp(height_) * 3 / 2 + 4096);
  *alignment = 1;
  return S_OK;
}

// Only the stream index is checked; nothing is flushed or reset.
HRESULT WmvEncoder::Discontinuity(DWORD stream) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  return S_OK;
}

// Input is taken only with an open encoder and no packet waiting.
HRESULT WmvEncoder::GetInputStatus(DWORD stream, DWORD* flags) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (flags == nullptr) return E_POINTER;
  *flags = pending_.empty() && context_ ? DMO_INPUT_STATUSF_ACCEPT_DATA : 0;
  return S_OK;
}

// Sends one picture and asks for one packet at once. When the encoder has none yet, it returns
// S_OK with pending_ still empty, so more input can follow. The caller's time is unused, since
// output times come from the frame counter.
HRESULT WmvEncoder::ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD, REFERENCE_TIME time, REFERENCE_TIME) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (buffer == nullptr) return E_POINTER;
  if (!context_) return DMO_E_TYPE_NOT_SET;
  if (!pending_.empty()) return DMO_E_NOTACCEPTING;
  BYTE* data = nullptr;
  DWORD length = 0;
  HRESULT hr = buffer->GetBufferAndLength(&data, &length);
  if (FAILED(hr)) return hr;
  if (data == nullptr || length < picture_.Bytes()) return E_INVALIDARG;
  // A buffer whose clean-point property is set asks for a key frame.
  bool forceKey = false;
  INSSBuffer3* props = nullptr;
  // The property interface is optional; a buffer without it, or without the property, leaves
  // forceKey false.
  if (SUCCEEDED(buffer->QueryInterface(IID_INSSBuffer3, reinterpret_cast<void**>(&props))) && props) {
    uint32_t clean = 0;
    DWORD size = sizeof clean;
    if (SUCCEEDED(props->GetProperty(WM_SampleExtensionGUID_OutputCleanPoint, &clean, &size))) forceKey = clean != 0;
    props->Release();
  }
  if (!picture_.Fill(data, frame_.get())) return E_OUTOFMEMORY;
  frame_->pts = nextPts_++;
  // AV_PICTURE_TYPE_NONE leaves the frame type to the encoder.
  frame_->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(context_.get(), frame_.get()) < 0) return E_FAIL;
  const int got = avcodec_receive_packet(context_.get(), packet_.get());
  if (got == AVERROR(EAGAIN)) return S_OK;
  if (got < 0) return E_FAIL;
  pending_.assign(packet_->data, packet_->data + packet_->size);
  pendingKey_ = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
  // Turns the pts in frames into 100-ns units: at 1/25, pts 3 gives 3 * 10000000 / 25 = 1200000.
  pendingTime_ = av_rescale_q(packet_->pts, context_->time_base, AVRational{1, 10000000});
  av_packet_unref(packet_.get());
  (void)time;
  return S_OK;
}

// Copies the waiting packet into the first output buffer with its time, and with the sync-point
// flag for key frames; with nothing waiting it returns S_FALSE.
HRESULT WmvEncoder::ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
  if (status != nullptr) *status = 0;
  OutputSpace space;
  HRESULT hr = GetOutputSpace(buffers, count, &space);
  if (FAILED(hr)) return hr;
  buffers[0].dwStatus = 0;
  if (pending_.empty()) return S_FALSE;
  if (pending_.size() > space.room) {
    pending_.clear();  // a frame that does not fit is dropped, never cut
    return E_INVALIDARG;
  }
  std::memcpy(space.at, pending_.data(), pending_.size());
  hr = CommitOutput(buffers, space, DWORD(pending_.size()));
  buffers[0].dwStatus = DMO_OUTPUT_DATA_BUFFERF_TIME | (pendingKey_ ? DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT : 0);
  buffers[0].rtTimestamp = pendingTime_;
  pending_.clear();
  return hr;
}

}  // namespace

// Aggregation is refused, and Release is called once after QueryInterface whatever its result.
HRESULT CreateWmvEncoder(IUnknown* outer, REFIID iid, void** out) {
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  WmvEncoder* object = new (std::nothrow) WmvEncoder;
  if (object == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace qv::wmcodec
