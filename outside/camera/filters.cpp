// The stand-in filters and the registration of the layer's classes.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "foundation/log.h"
#include "outside/camera/filter_graph.h"
#include "outside/camera/filters.h"
#include "platform/com/com.h"

namespace qv::camera {

namespace {

// Bottom-up bitmaps have a positive biHeight and top-down ones a negative biHeight; sizes use the
// magnitude, so -480 gives 480.
int AbsHeight(const BITMAPINFOHEADER& h) { return h.biHeight < 0 ? -h.biHeight : h.biHeight; }

bool IsVideoInfo(const AM_MEDIA_TYPE& mt) { return mt.formattype == FORMAT_VideoInfo; }

// Builds a fresh VideoInfo type with a new header of the given size, depth and compression,
// keeping only the input's frame duration.
AM_MEDIA_TYPE WithHeader(const AM_MEDIA_TYPE& in, int w, int h, int bits, uint32_t compression) {
  return MakeVideoType(qv::picture::MakeBitmapHeader(w, h, bits, compression), in.vih.AvgTimePerFrame);
}

}  // namespace

// ---- SampleGrabber ----

SampleGrabber::SampleGrabber() : Filter(CLSID_SampleGrabber) { AddPin(PINDIR_INPUT, "Input"); }

// ISampleGrabber is the only interface added to the base filter's; it shares the filter's count.
HRESULT SampleGrabber::QueryExtra(REFIID iid, void** out) {
  if (iid == IID_ISampleGrabber) {
    *out = static_cast<ISampleGrabber*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// One-shot and buffering requests are accepted and ignored.
HRESULT SampleGrabber::SetOneShot(int) { return S_OK; }
HRESULT SampleGrabber::SetBufferSamples(int) { return S_OK; }

// A null type turns filtering off, so any input is accepted. The old type_ stays stored but is not
// consulted while hasType_ is false.
HRESULT SampleGrabber::SetMediaType(const AM_MEDIA_TYPE* mt) {
  hasType_ = mt != nullptr;
  if (mt != nullptr) type_ = *mt;
  return S_OK;
}

HRESULT SampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  // The answer comes from the input pin, so it depends on that pin's connection.
  return PinAt(PINDIR_INPUT, 0)->ConnectionMediaType(mt);
}

// This takes the same lock as Receive, so a change waits for a running callback to return. After
// SetCallback(nullptr, …) the old callback is never called again.
HRESULT SampleGrabber::SetCallback(ISampleGrabberCB* cb, long which) {
  std::lock_guard<std::mutex> l(callbackLock_);
  callback_ = cb;
  which_ = which;
  return S_OK;
}

// GUID_NULL in the requested major type or subtype matches anything. A request for the video major
// type with a null subtype accepts every video subtype.
bool SampleGrabber::AcceptInput(Pin*, const AM_MEDIA_TYPE& mt) {
  if (!hasType_) return true;
  if (type_.majortype != GUID_NULL && type_.majortype != mt.majortype) return false;
  return type_.subtype == GUID_NULL || type_.subtype == mt.subtype;
}

// The lock is held across the callback, so a callback must not call SetCallback on this grabber;
// the mutex is not recursive.
void SampleGrabber::Receive(Pin*, const uint8_t* data, size_t len, double time) {
  std::lock_guard<std::mutex> l(callbackLock_);
  if (callback_ == nullptr) return;
  // which_ 1 hands the raw picture bytes to BufferCB; any other value calls SampleCB.
  if (which_ == 1) {
    callback_->BufferCB(time, const_cast<uint8_t*>(data), long(len));
  } else {
    callback_->SampleCB(time, nullptr);
  }
}

// ---- VideoRenderer ----

VideoRenderer::VideoRenderer() : Filter(CLSID_VideoRenderer) { AddPin(PINDIR_INPUT, "Input"); }

// Only VideoInfo video in RGB or one of four YUV layouts is accepted. MJPEG or DV needs a decoder
// in front.
bool VideoRenderer::AcceptInput(Pin*, const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Video || !IsVideoInfo(mt)) return false;
  const uint32_t c = mt.vih.bmiHeader.biCompression;
  return c == BI_RGB || c == FOURCC_YUY2 || c == FOURCC_UYVY || c == FOURCC_I420 || c == FOURCC_YV12;
}

// ---- TransformFilter ----

TransformFilter::TransformFilter(const CLSID& clsid) : Filter(clsid) {
  // Each transform has exactly one input and one output, which later code reaches as PinAt(dir,
  // 0).
  AddPin(PINDIR_INPUT, "XForm In");
  AddPin(PINDIR_OUTPUT, "XForm Out");
}

// Nothing is offered until the input is connected, because out_ is derived from the input type.
std::vector<AM_MEDIA_TYPE> TransformFilter::OutputTypes(Pin*) {
  if (PinAt(PINDIR_INPUT, 0)->Peer() == nullptr) return {};
  return {out_};
}

// Connecting the input fixes both in_ and out_, so the output must be connected after the input.
// Settings that feed OutputFor take effect only when the input connects again.
void TransformFilter::OnConnected(Pin* pin, const AM_MEDIA_TYPE& mt) {
  if (pin->Direction() == PINDIR_INPUT) {
    in_ = mt;
    out_ = OutputFor(mt);
  }
}

// ---- MjpegDecompressor ----

struct MjpegDecompressor::Codec {
  // The Codec owns all four pointers and frees them in its destructor. The free functions accept
  // null, so a partly built Codec can be deleted.
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  // Reused buffer holding one converted YUY2 picture.
  std::vector<uint8_t> out;
  ~Codec() {
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }
};

MjpegDecompressor::MjpegDecompressor() : TransformFilter(CLSID_MjpegDec) {}
// Deleting a null codec_ is harmless.
MjpegDecompressor::~MjpegDecompressor() { delete codec_; }

bool MjpegDecompressor::AcceptInput(Pin*, const AM_MEDIA_TYPE& mt) {
  return IsVideoInfo(mt) && mt.vih.bmiHeader.biCompression == FOURCC_MJPG;
}

// The output keeps the input's width and absolute height as 16-bit YUY2; 640x480 MJPEG gives
// 640x480 at 2 bytes per pixel.
AM_MEDIA_TYPE MjpegDecompressor::OutputFor(const AM_MEDIA_TYPE& in) {
  return WithHeader(in, in.vih.bmiHeader.biWidth, AbsHeight(in.vih.bmiHeader), 16, FOURCC_YUY2);
}

// Dropping the decoder on Stop means the next run starts with fresh decoder state.
HRESULT MjpegDecompressor::Stop() {
  delete codec_;
  codec_ = nullptr;
  return S_OK;
}

void MjpegDecompressor::Receive(Pin*, const uint8_t* data, size_t len, double time) {
  // The decoder is built lazily by the first sample, on the streaming thread. If any part fails,
  // the partial codec is freed and that sample is dropped; the next sample tries again.
  if (codec_ == nullptr) {
    auto* c = new Codec;
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    c->ctx = dec != nullptr ? avcodec_alloc_context3(dec) : nullptr;
    c->frame = av_frame_alloc();
    c->packet = av_packet_alloc();
    if (c->ctx == nullptr || c->frame == nullptr || c->packet == nullptr || avcodec_open2(c->ctx, dec, nullptr) < 0) {
      delete c;
      return;
    }
    codec_ = c;
  }
  Codec& c = *codec_;
  const int w = out_.vih.bmiHeader.biWidth;
  const int h = AbsHeight(out_.vih.bmiHeader);
  // The packet size is an int, so larger inputs are dropped.
  if (len > size_t(INT32_MAX)) return;
  // The packet points at the caller's buffer without copying it.
  c.packet->data = const_cast<uint8_t*>(data);
  c.packet->size = int(len);
  // Each sample must yield a picture at once. When the decoder fails or holds the picture back,
  // the sample is dropped.
  if (avcodec_send_packet(c.ctx, c.packet) < 0) return;
  if (avcodec_receive_frame(c.ctx, c.frame) < 0) return;
  if (c.frame->width != w || c.frame->height != h) {
    av_frame_unref(c.frame);
    return;  // a picture of another size than the connection's is dropped
  }
  // The cached context is rebuilt only when the source pixel format changes. Equal source and
  // target sizes mean only the layout is converted to YUYV.
  c.sws = sws_getCachedContext(c.sws, w, h, AVPixelFormat(c.frame->format), w, h, AV_PIX_FMT_YUYV422, SWS_POINT,
                               nullptr, nullptr, nullptr);
  if (c.sws != nullptr) {
    // Two bytes per pixel: 640x480 needs 614400 bytes.
    c.out.resize(size_t(w) * h * 2);
    uint8_t* dst[1] = {c.out.data()};
    int stride[1] = {w * 2};
    sws_scale(c.sws, c.frame->data, c.frame->linesize, 0, h, dst, stride);
    Deliver(PinAt(PINDIR_OUTPUT, 0), c.out.data(), c.out.size(), time);
  }
  av_frame_unref(c.frame);
}

// ---- DvDecoder ----

DvDecoder::DvDecoder() : TransformFilter(CLSID_DVVideoCodec) {}

// IIPDVDec is added to the base filter's interfaces.
HRESULT DvDecoder::QueryExtra(REFIID iid, void** out) {
  if (iid == IID_IIPDVDec) {
    *out = static_cast<IIPDVDec*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT DvDecoder::get_IPDisplay(int* resolution) {
  if (resolution == nullptr) return E_POINTER;
  *resolution = resolution_;
  return S_OK;
}

HRESULT DvDecoder::put_IPDisplay(int resolution) {
  // Only the four DVRESOLUTION values are accepted. A new value affects the output size only when
  // the input next connects and OutputFor runs.
  if (resolution < DVRESOLUTION_FULL || resolution > DVRESOLUTION_DC) return E_INVALIDARG;
  resolution_ = resolution;
  return S_OK;
}

bool DvDecoder::AcceptInput(Pin*, const AM_MEDIA_TYPE& mt) {
  const uint32_t c = mt.vih.bmiHeader.biCompression;
  return IsVideoInfo(mt) && (c == FOURCC_dvsd || c == FOURCC_DVSD);
}

AM_MEDIA_TYPE DvDecoder::OutputFor(const AM_MEDIA_TYPE& in) {
  // 720x480 at DVRESOLUTION_QUARTER shifts by 2, giving 180x120.
  const int shift = resolution_ - DVRESOLUTION_FULL;  // 0 full, 1 half, 2 quarter, 3 DC (1/8)
  return WithHeader(in, in.vih.bmiHeader.biWidth >> shift, AbsHeight(in.vih.bmiHeader) >> shift, 16, FOURCC_YUY2);
}

void DvDecoder::Receive(Pin*, const uint8_t* data, size_t len, double time) {
  // This layer's DV samples hold the picture as YUY2 at the full size; the display size keeps
  // every n-th pixel pair of every n-th row.
  const int inW = in_.vih.bmiHeader.biWidth;
  const int inH = AbsHeight(in_.vih.bmiHeader);
  const int outW = out_.vih.bmiHeader.biWidth;
  const int outH = AbsHeight(out_.vih.bmiHeader);
  // Samples shorter than a full-size YUY2 picture, or arriving while sizes are unset, are dropped.
  if (inW <= 0 || outW <= 0 || outH <= 0 || len < size_t(inW) * inH * 2) return;
  // Integer ratio used for both rows and columns: 720/180 gives 4.
  const int step = inW / outW;
  buffer_.resize(size_t(outW) * outH * 2);
  for (int y = 0; y < outH; ++y) {
    // Every step-th source row is taken; a source row is inW*2 bytes.
    const uint8_t* src = data + size_t(y * step) * inW * 2;
    uint8_t* dst = buffer_.data() + size_t(y) * outW * 2;
    // Each pass writes one Y0 U Y1 V group, which is two output pixels.
    for (int x = 0; x + 1 < outW; x += 2) {
      const size_t p0 = size_t(x) * step;
      const size_t p1 = size_t(x + 1) * step;
      // Luma comes from source pixels x*step and (x+1)*step, and chroma from the source group
      // holding the first of them. With step 4 and x=2, p0=8 and p1=12, so Y comes from bytes 16
      // and 24, and U and V from bytes 17 and 19.
      dst[x * 2 + 0] = src[p0 * 2];
      dst[x * 2 + 1] = src[p0 / 2 * 4 + 1];
      dst[x * 2 + 2] = src[p1 * 2];
      dst[x * 2 + 3] = src[p0 / 2 * 4 + 3];
    }
  }
  Deliver(PinAt(PINDIR_OUTPUT, 0), buffer_.data(), buffer_.size(), time);
}

// ---- AviDecompressor ----

AviDecompressor::AviDecompressor() : TransformFilter(CLSID_AVIDec) {}

// Any layout that IsUncompressed accepts passes, provided the type is VideoInfo.
bool AviDecompressor::AcceptInput(Pin*, const AM_MEDIA_TYPE& mt) {
  return IsVideoInfo(mt) && IsUncompressed(mt.vih.bmiHeader.biCompression);
}

// The output is the input type with two alias codes renamed (YUYV to YUY2, IYUV to I420), the
// subtype recomputed from the header, and the major type forced to video.
AM_MEDIA_TYPE AviDecompressor::OutputFor(const AM_MEDIA_TYPE& in) {
  AM_MEDIA_TYPE out = in;
  uint32_t c = in.vih.bmiHeader.biCompression;
  if (c == FOURCC_YUYV) c = FOURCC_YUY2;
  if (c == FOURCC_IYUV) c = FOURCC_I420;
  out.vih.bmiHeader.biCompression = c;
  out.subtype = SubtypeOfHeader(out.vih.bmiHeader);
  out.majortype = MEDIATYPE_Video;
  return out;
}

// The bytes pass through unchanged; only the type label differs.
void AviDecompressor::Receive(Pin*, const uint8_t* data, size_t len, double time) {
  Deliver(PinAt(PINDIR_OUTPUT, 0), data, len, time);
}

// ---- OverlayMixer ----

OverlayMixer::OverlayMixer() : TransformFilter(CLSID_OverlayMixer) {}

// Any video input is taken, whatever its format type.
bool OverlayMixer::AcceptInput(Pin*, const AM_MEDIA_TYPE& mt) { return mt.majortype == MEDIATYPE_Video; }

AM_MEDIA_TYPE OverlayMixer::OutputFor(const AM_MEDIA_TYPE& in) {
  // Inputs that are not VideoInfo get a 320x240 output, and the output is always 32-bit RGB.
  const int w = IsVideoInfo(in) ? in.vih.bmiHeader.biWidth : 320;
  const int h = IsVideoInfo(in) ? AbsHeight(in.vih.bmiHeader) : 240;
  return WithHeader(in, w, h, 32, BI_RGB);
}

// ---- Classes and property pages ----

namespace {

// The factory refuses aggregation. Release after QueryInterface drops the creation reference,
// leaving only the reference the query handed to the caller.
template <typename T>
qv::com::ClassCreator Creator() {
  return [](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T();
    if (object == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  };
}

// Guards g_hook. An empty hook selects the default logging behaviour.
std::mutex g_hookLock;
PropertyFrameHook g_hook;

}  // namespace

void RegisterCameraClasses() {
  static std::once_flag once;
  // call_once ensures repeated or concurrent calls register each class only once.
  std::call_once(once, [] {
    qv::com::RegisterBuiltinClass(CLSID_FilterGraph, Creator<Graph>());
    qv::com::RegisterBuiltinClass(CLSID_CaptureGraphBuilder2, Creator<CaptureGraphBuilder>());
    qv::com::RegisterBuiltinClass(CLSID_SampleGrabber, Creator<SampleGrabber>());
    qv::com::RegisterBuiltinClass(CLSID_VideoRenderer, Creator<VideoRenderer>());
    qv::com::RegisterBuiltinClass(CLSID_MjpegDec, Creator<MjpegDecompressor>());
    qv::com::RegisterBuiltinClass(CLSID_DVVideoCodec, Creator<DvDecoder>());
    qv::com::RegisterBuiltinClass(CLSID_AVIDec, Creator<AviDecompressor>());
    qv::com::RegisterBuiltinClass(CLSID_OverlayMixer, Creator<OverlayMixer>());
  });
}

HRESULT OleCreatePropertyFrame(qv::win::HWND owner, int x, int y, IUnknown* object, const std::vector<CLSID>& pages) {
  // The hook is copied under the lock and called outside it, so a hook may itself call
  // SetPropertyFrameHook without deadlock.
  PropertyFrameHook hook;
  {
    std::lock_guard<std::mutex> l(g_hookLock);
    hook = g_hook;
  }
  if (hook) return hook(owner, x, y, object, pages);
  LogPrint("Property pages (%u) for window %u: this library shows no dialog\n", unsigned(pages.size()), unsigned(owner));
  return S_OK;
}

// Passing an empty function restores the default.
void SetPropertyFrameHook(PropertyFrameHook hook) {
  std::lock_guard<std::mutex> l(g_hookLock);
  g_hook = std::move(hook);
}

}  // namespace qv::camera
