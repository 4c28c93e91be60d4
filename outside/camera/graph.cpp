// Pins, filters, the graph and the capture graph builder.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/log.h"
#include "outside/camera/filter_graph.h"
#include "outside/camera/graph.h"
#include "platform/com/com.h"

namespace qv::camera {

GUID SubtypeOfHeader(const BITMAPINFOHEADER& h) {
  // Any RGB bit count other than 32 maps to RGB24.
  if (h.biCompression == BI_RGB) return h.biBitCount == 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24;
  return FourccSubtype(h.biCompression);
}

AM_MEDIA_TYPE MakeVideoType(const BITMAPINFOHEADER& h, REFERENCE_TIME duration) {
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = SubtypeOfHeader(h);
  mt.formattype = FORMAT_VideoInfo;
  mt.vih.bmiHeader = h;
  mt.vih.AvgTimePerFrame = duration;
  // The sample size is taken from biSizeImage, so the header must already carry it.
  mt.lSampleSize = h.biSizeImage;
  return mt;
}

bool IsUncompressed(uint32_t c) {
  return c == BI_RGB || c == FOURCC_YUY2 || c == FOURCC_YUYV || c == FOURCC_UYVY || c == FOURCC_I420 ||
         c == FOURCC_IYUV || c == FOURCC_YV12;
}

// ---- Pin ----

Pin::Pin(Filter* owner, PIN_DIRECTION dir, std::string name, GUID category, GUID majortype)
    : owner_(owner), dir_(dir), name_(std::move(name)), category_(category), majortype_(majortype) {}

HRESULT Pin::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPin) {
    *out = this;
    // The pin's AddRef counts on the owning filter, so a pin reference keeps the filter alive.
    AddRef();
    return S_OK;
  }
  return owner_->PinInterface(this, iid, out);
}
ULONG Pin::AddRef() { return owner_->AddRef(); }
ULONG Pin::Release() { return owner_->Release(); }

HRESULT Pin::ConnectionMediaType(AM_MEDIA_TYPE* mt) const {
  if (peer_ == nullptr) return VFW_E_NOT_CONNECTED;
  // A null mt only tests whether the pin is connected.
  if (mt != nullptr) *mt = mt_;
  return S_OK;
}

// Input pins propose no types.
std::vector<AM_MEDIA_TYPE> Pin::MediaTypes() { return dir_ == PINDIR_OUTPUT ? owner_->OutputTypes(this) : std::vector<AM_MEDIA_TYPE>{}; }

// ---- Filter ----

Filter::Filter(const CLSID& clsid) : clsid_(clsid) {}
Filter::~Filter() = default;

HRESULT Filter::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IBaseFilter) {
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  return QueryExtra(iid, out);
}

Pin* Filter::PinAt(PIN_DIRECTION dir, int n) const {
  for (const auto& p : pins_) {
    // n counts only pins of the asked direction, because n-- runs only after the direction
    // matches.
    if (p->Direction() == dir && n-- == 0) return p.get();
  }
  return nullptr;
}

std::vector<AM_MEDIA_TYPE> Filter::OutputTypes(Pin*) { return {}; }
bool Filter::AcceptInput(Pin*, const AM_MEDIA_TYPE&) { return false; }

Pin* Filter::AddPin(PIN_DIRECTION dir, std::string name, GUID category, GUID majortype) {
  pins_.push_back(std::make_unique<Pin>(this, dir, std::move(name), category, majortype));
  return pins_.back().get();
}

void Filter::Deliver(Pin* out, const uint8_t* data, size_t len, double time) {
  Pin* peer = out->Peer();
  if (peer != nullptr) peer->Owner()->Receive(peer, data, len, time);
}

// ---- Graph ----

Graph::~Graph() {
  Stop();
  while (!filters_.empty()) RemoveFilter(filters_.back());
}

HRESULT Graph::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  bool ok = iid == IID_IUnknown || iid == IID_IGraphBuilder || iid == IID_IMediaControl;
  if (iid == IID_IVideoWindow) {
    // IVideoWindow is answered by the graph itself, and only while a filter of the video renderer
    // class is in it.
    ok = std::any_of(filters_.begin(), filters_.end(), [](Filter* f) { return f->ClassId() == CLSID_VideoRenderer; });
  }
  if (!ok) return E_NOINTERFACE;
  *out = static_cast<IUnknown*>(this);
  AddRef();
  return S_OK;
}

HRESULT Graph::AddFilter(Filter* filter, const char* name) {
  if (filter == nullptr) return E_POINTER;
  // A filter already in a graph, this one included, is refused.
  if (filter->graph_ != nullptr) return E_UNEXPECTED;
  const std::string base = name != nullptr ? name : "";
  std::string n = base;
  HRESULT result = S_OK;
  auto taken = [this](const std::string& candidate) {
    return std::any_of(filters_.begin(), filters_.end(), [&](Filter* f) { return f->Name() == candidate; });
  };
  // A taken name gets a number, as the filter keeps its place under another name.
  for (int i = 1; taken(n); ++i) {
    // A duplicate name gets suffixes from " 0001" to " 9999", each added to the bare name; if all
    // of them are taken, the filter is refused.
    if (i > 9999) return VFW_E_DUPLICATE_NAME;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, " %04d", i);
    n = base + suffix;
    // The success code tells the caller that the filter was renamed.
    result = VFW_S_DUPLICATE_NAME;
  }
  // The graph holds one reference per filter, and RemoveFilter releases it.
  filter->AddRef();
  filter->graph_ = this;
  filter->name_ = n;
  filters_.push_back(filter);
  return result;
}

HRESULT Graph::RemoveFilter(Filter* filter) {
  auto it = std::find(filters_.begin(), filters_.end(), filter);
  if (it == filters_.end()) return VFW_E_NOT_IN_GRAPH;
  // A running filter is stopped before its pins are disconnected.
  if (running_) filter->Stop();
  for (const auto& p : filter->Pins()) Disconnect(p.get());
  filters_.erase(it);
  filter->graph_ = nullptr;
  filter->name_.clear();
  // Releasing the graph's reference is the last step, because it may destroy the filter.
  filter->Release();
  return S_OK;
}

HRESULT Graph::FindFilterByName(const char* name, Filter** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  for (Filter* f : filters_) {
    // A null name matches no filter.
    if (name != nullptr && f->Name() == name) {
      f->AddRef();
      *out = f;
      return S_OK;
    }
  }
  return VFW_E_NOT_IN_GRAPH;
}

HRESULT Graph::ConnectDirect(Pin* out, Pin* in, const AM_MEDIA_TYPE* mt) {
  if (out == nullptr || in == nullptr) return E_POINTER;
  if (out->Direction() != PINDIR_OUTPUT || in->Direction() != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  if (out->Owner()->GraphOf() != this || in->Owner()->GraphOf() != this) return VFW_E_NOT_IN_GRAPH;
  if (out->peer_ != nullptr || in->peer_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  // Only the caller's type is tried when one is given; otherwise the output's proposals are tried
  // in order, and the first one the input accepts wins.
  std::vector<AM_MEDIA_TYPE> proposals = mt != nullptr ? std::vector<AM_MEDIA_TYPE>{*mt} : out->Owner()->OutputTypes(out);
  for (const AM_MEDIA_TYPE& t : proposals) {
    if (!in->Owner()->AcceptInput(in, t)) continue;
    // Both pins record their peer and the type before either OnConnected runs, so the callbacks
    // can read the connection; the output side is told first.
    out->peer_ = in;
    in->peer_ = out;
    out->mt_ = t;
    in->mt_ = t;
    out->Owner()->OnConnected(out, t);
    in->Owner()->OnConnected(in, t);
    return S_OK;
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

Filter* Graph::AddDecoderFor(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_VideoInfo) return nullptr;
  const uint32_t c = mt.vih.bmiHeader.biCompression;
  CLSID clsid{};
  const char* name = nullptr;
  // The decoder is chosen by the compression code; uncompressed types go to the AVI decompressor,
  // which relabels them.
  if (c == FOURCC_MJPG) {
    clsid = CLSID_MjpegDec;
    name = "MJPEG Decompressor";
  } else if (c == FOURCC_dvsd || c == FOURCC_DVSD) {
    clsid = CLSID_DVVideoCodec;
    name = "DV Video Decoder";
  } else if (IsUncompressed(c)) {
    clsid = CLSID_AVIDec;
    name = "AVI Decompressor";
  } else {
    return nullptr;
  }
  void* p = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &p))) return nullptr;
  auto* f = static_cast<Filter*>(static_cast<IUnknown*>(p));
  const HRESULT hr = AddFilter(f, name);
  // This drops the creation reference, leaving the reference that AddFilter took.
  f->Release();  // the graph holds it
  return SUCCEEDED(hr) ? f : nullptr;
}

HRESULT Graph::Connect(Pin* out, Pin* in) {
  HRESULT hr = ConnectDirect(out, in, nullptr);
  // These failures cannot be cured by a decoder and are returned as they are; ConnectDirect's only
  // other failure is a type mismatch, which leads to the decoder attempt below.
  if (SUCCEEDED(hr) || hr == VFW_E_ALREADY_CONNECTED || hr == VFW_E_INVALID_DIRECTION || hr == VFW_E_NOT_IN_GRAPH ||
      hr == E_POINTER) {
    return hr;
  }
  const std::vector<AM_MEDIA_TYPE> types = out->Owner()->OutputTypes(out);
  if (types.empty()) return hr;
  // A decoder is sought only for the output's first, best type.
  Filter* dec = AddDecoderFor(types.front());
  if (dec == nullptr) return hr;
  Pin* decIn = dec->PinAt(PINDIR_INPUT, 0);
  Pin* decOut = dec->PinAt(PINDIR_OUTPUT, 0);
  if (decIn != nullptr && decOut != nullptr && SUCCEEDED(ConnectDirect(out, decIn, nullptr)) &&
      SUCCEEDED(ConnectDirect(decOut, in, nullptr))) {
    return S_OK;
  }
  // RemoveFilter also disconnects the decoder's input when only the first connection succeeded, so
  // out is left unconnected again.
  RemoveFilter(dec);
  // The caller sees the failure of the direct attempt, not the decoder's.
  return hr;
}

HRESULT Graph::Disconnect(Pin* pin) {
  if (pin == nullptr) return E_POINTER;
  Pin* peer = pin->peer_;
  // S_FALSE means the pin was already unconnected.
  if (peer == nullptr) return S_FALSE;
  // Both links are cleared before either OnDisconnected runs.
  pin->peer_ = nullptr;
  peer->peer_ = nullptr;
  pin->Owner()->OnDisconnected(pin);
  peer->Owner()->OnDisconnected(peer);
  return S_OK;
}

HRESULT Graph::Render(Pin* out) {
  if (out == nullptr) return E_POINTER;
  void* p = nullptr;
  if (FAILED(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &p))) {
    return VFW_E_CANNOT_RENDER;
  }
  auto* renderer = static_cast<Filter*>(static_cast<IUnknown*>(p));
  AddFilter(renderer, "Video Renderer");
  renderer->Release();
  // Whether the renderer has joined the graph decides success, not AddFilter's result.
  if (renderer->GraphOf() != this) return VFW_E_CANNOT_RENDER;
  HRESULT hr = Connect(out, renderer->PinAt(PINDIR_INPUT, 0));
  if (FAILED(hr)) {
    // A decoder that Connect inserted has already been removed by Connect itself.
    RemoveFilter(renderer);
    return VFW_E_CANNOT_RENDER;
  }
  return S_OK;
}

HRESULT Graph::Run() {
  if (running_) return S_OK;
  // Downstream filters first, so that the first sample finds them running.
  for (Filter* f : filters_) {
    // The Run results of non-source filters are not checked.
    if (!f->IsSource()) f->Run();
  }
  for (Filter* f : filters_) {
    if (f->IsSource() && FAILED(f->Run())) {
      // running_ is set so that Stop does not return early and stops every filter, including
      // sources that have already started.
      running_ = true;
      Stop();
      return E_FAIL;
    }
  }
  running_ = true;
  return S_OK;
}

HRESULT Graph::Stop() {
  if (!running_) return S_OK;
  for (Filter* f : filters_) {
    // Sources stop first, and their Stop returns once their threads end, so no sample reaches a
    // filter that has stopped.
    if (f->IsSource()) f->Stop();
  }
  for (Filter* f : filters_) {
    if (!f->IsSource()) f->Stop();
  }
  running_ = false;
  return S_OK;
}

HRESULT Graph::put_Visible(int visible) {
  visible_ = visible;
  return S_OK;
}
HRESULT Graph::put_Owner(qv::win::HWND owner) {
  owner_ = owner;
  return S_OK;
}

// ---- CaptureGraphBuilder ----

CaptureGraphBuilder::~CaptureGraphBuilder() { qv::com::SafeRelease(graph_); }

HRESULT CaptureGraphBuilder::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_ICaptureGraphBuilder2) {
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT CaptureGraphBuilder::SetFiltergraph(Graph* graph) {
  if (graph == nullptr) return E_POINTER;
  // The graph can be set only once; the builder holds a reference and releases it in its
  // destructor.
  if (graph_ != nullptr) return E_UNEXPECTED;
  graph->AddRef();
  graph_ = graph;
  return S_OK;
}

namespace {

bool PinMatches(Pin* p, PIN_DIRECTION dir, const GUID* category, const GUID* type, bool unconnected) {
  if (p->Direction() != dir) return false;
  // A null category or type matches any pin, and unconnected also requires that the pin has no
  // peer.
  if (category != nullptr && p->Category() != *category) return false;
  if (type != nullptr && p->MajorType() != *type) return false;
  return !unconnected || p->Peer() == nullptr;
}

}  // namespace

HRESULT CaptureGraphBuilder::FindPin(Filter* filter, PIN_DIRECTION dir, const GUID* category, const GUID* type,
                                     bool unconnected, int num, Pin** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (filter == nullptr) return E_POINTER;
  for (const auto& p : filter->Pins()) {
    // num counts only matching pins; num = 1 returns the second match.
    if (PinMatches(p.get(), dir, category, type, unconnected) && num-- == 0) {
      // The caller receives a reference that counts on the pin's filter.
      p->AddRef();
      *out = p.get();
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT CaptureGraphBuilder::FindInterface(const GUID* category, const GUID* type, Filter* filter, REFIID iid,
                                           void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (filter == nullptr) return E_POINTER;
  if (category != nullptr) {
    // The pin of that category and type must exist; the interface is asked of it, then of the
    // filter that owns it.
    Pin* pin = nullptr;
    if (FAILED(FindPin(filter, PINDIR_OUTPUT, category, type, false, 0, &pin))) return E_NOINTERFACE;
    HRESULT hr = pin->QueryInterface(iid, out);
    pin->Release();
    if (SUCCEEDED(hr)) return hr;
  }
  if (SUCCEEDED(filter->QueryInterface(iid, out))) return S_OK;
  // Upstream of the filter's input pins (a crossbar in front of a capture card).
  for (const auto& p : filter->Pins()) {
    if (p->Direction() != PINDIR_INPUT) continue;
    // Interfaces on input pins come through PinInterface first; then the filter upstream of a
    // connected input is asked.
    if (SUCCEEDED(p->QueryInterface(iid, out))) return S_OK;
    if (p->Peer() != nullptr && SUCCEEDED(p->Peer()->Owner()->QueryInterface(iid, out))) return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT CaptureGraphBuilder::RenderStream(const GUID* category, const GUID* type, Filter* source, Filter*,
                                          Filter* sink) {
  if (graph_ == nullptr) return E_UNEXPECTED;
  Pin* pin = nullptr;
  // The source must have an unconnected output pin of that category and type.
  if (FAILED(FindPin(source, PINDIR_OUTPUT, category, type, true, 0, &pin))) return E_FAIL;
  pin->Release();  // lives with its filter
  // Without a sink, a new video renderer is added and connected.
  if (sink == nullptr) return graph_->Render(pin);
  for (const auto& in : sink->Pins()) {
    // The first free input of the sink is used, and Connect may insert a decoder in front of it.
    if (in->Direction() == PINDIR_INPUT && in->Peer() == nullptr) return graph_->Connect(pin, in.get());
  }
  return E_FAIL;
}

}  // namespace qv::camera
