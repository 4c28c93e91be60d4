// The camera filter over a back end, and the device list.
#include "outside/camera/device.h"

#include <atomic>

#include "outside/camera/v4l2_camera.h"
#include "outside/camera/virtual_camera.h"

namespace qv::camera {

// Stream configuration for one output pin. It keeps no reference count of its own, so its lifetime
// is tied to the owning filter. The filter keeps one per output pin in configs_, in pin order.
class CaptureFilter::StreamConfig final : public IAMStreamConfig {
 public:
  // pin is the index into the back end's OutputPins(), and also the position of the matching
  // output pin in the owner's outputs_.
  StreamConfig(CaptureFilter* owner, int pin) : owner_(owner), pin_(pin) {}
  // Only IAMStreamConfig is answered here. Every other id goes to the owning filter, so asking
  // this object for IUnknown returns the filter.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IAMStreamConfig) {
      *out = static_cast<IAMStreamConfig*>(this);
      AddRef();
      return S_OK;
    }
    return owner_->Filter::QueryInterface(iid, out);
  }
  // AddRef and Release forward to the filter's count, so a caller holding only this interface
  // keeps the whole filter alive.
  ULONG AddRef() override { return owner_->Filter::AddRef(); }
  ULONG Release() override { return owner_->Filter::Release(); }

  HRESULT GetFormat(AM_MEDIA_TYPE* mt) override {
    if (mt == nullptr) return E_POINTER;
    return owner_->backend_->GetFormat(pin_, mt);
  }
  HRESULT SetFormat(const AM_MEDIA_TYPE* mt) override {
    if (mt == nullptr) return E_POINTER;
    // A running filter refuses format changes with E_UNEXPECTED; the caller must Stop it first.
    if (owner_->running_) return E_UNEXPECTED;
    return owner_->backend_->SetFormat(pin_, *mt);
  }
  // The count is the number of capability records the back end lists for this pin. The size comes
  // from CapsRecordSize, which is sizeof(VIDEO_STREAM_CONFIG_CAPS) unless the back end overrides
  // it.
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    if (count == nullptr || size == nullptr) return E_POINTER;
    *count = int(owner_->backend_->OutputPins()[size_t(pin_)].caps.size());
    *size = owner_->backend_->CapsRecordSize();
    return S_OK;
  }
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE* mt, VIDEO_STREAM_CONFIG_CAPS* caps) override {
    if (mt == nullptr || caps == nullptr) return E_POINTER;
    // OutputPins() returns by value, so the whole pin list is copied on each call.
    const std::vector<DeviceCapability> all = owner_->backend_->OutputPins()[size_t(pin_)].caps;
    // An index outside the list gives S_FALSE rather than an error and leaves mt and caps
    // untouched; with 3 capabilities, index 3 returns S_FALSE.
    if (index < 0 || size_t(index) >= all.size()) return S_FALSE;
    *mt = all[size_t(index)].mt;
    *caps = all[size_t(index)].caps;
    return S_OK;
  }

 private:
  CaptureFilter* owner_;
  int pin_;
};

namespace {

// Any category other than the three known ones gets the name "Output".
const char* PinName(const GUID& category) {
  if (category == PIN_CATEGORY_CAPTURE) return "Capture";
  if (category == PIN_CATEGORY_PREVIEW) return "Preview";
  if (category == PIN_CATEGORY_VIDEOPORT) return "VP";
  return "Output";
}

// Test switch read by EnumVideoInputDevices: 0 lists devices normally, while 1 and 2 make it fail.
// It is atomic, so a test may set it from another thread.
std::atomic<int> g_enumFailure{0};

}  // namespace

// Pins and configurations are made in back-end order, so index i in outputs_, configs_ and
// OutputPins() always names the same pin. The analog input pin is added after all outputs, and
// only when the back end reports a crossbar.
CaptureFilter::CaptureFilter(std::unique_ptr<CameraBackend> backend)
    : Filter(CLSID_VideoInputDevice), backend_(std::move(backend)) {
  const std::vector<DevicePin> pins = backend_->OutputPins();
  for (size_t i = 0; i < pins.size(); ++i) {
    outputs_.push_back(AddPin(PINDIR_OUTPUT, PinName(pins[i].category), pins[i].category, pins[i].majortype));
    configs_.push_back(std::make_unique<StreamConfig>(this, int(i)));
  }
  if (backend_->HasCrossbar()) analogIn_ = AddPin(PINDIR_INPUT, "Analog Video In", PIN_CATEGORY_ANALOGVIDEOIN);
}

// The back end is stopped before the members go away, because its sink captures this; the header
// states that Stop joins the streaming thread.
CaptureFilter::~CaptureFilter() {
  if (running_) backend_->Stop();
}

// Linear search. It returns -1 for the analog input pin or for any pin that is not one of this
// filter's outputs.
int CaptureFilter::IndexOf(Pin* pin) const {
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i] == pin) return int(i);
  }
  return -1;
}

// The pin offers exactly one type, the back end's current format for it. It offers none for an
// unknown pin or when GetFormat fails.
std::vector<AM_MEDIA_TYPE> CaptureFilter::OutputTypes(Pin* pin) {
  const int i = IndexOf(pin);
  AM_MEDIA_TYPE mt;
  if (i < 0 || FAILED(backend_->GetFormat(i, &mt))) return {};
  // A pin created with the interleaved major type advertises MEDIATYPE_Interleaved whatever the
  // back end reports; every other pin keeps the back end's major type.
  mt.majortype = pin->MajorType() == MEDIATYPE_Interleaved ? MEDIATYPE_Interleaved : mt.majortype;
  return {mt};
}

// out is written before any check, so callers must pass a valid pointer. Output pins answer
// IAMStreamConfig with their own config object, and the analog input answers IAMCrossbar with the
// filter itself.
HRESULT CaptureFilter::PinInterface(Pin* pin, REFIID iid, void** out) {
  *out = nullptr;
  const int i = IndexOf(pin);
  if (i >= 0 && iid == IID_IAMStreamConfig) {
    *out = static_cast<IAMStreamConfig*>(configs_[size_t(i)].get());
    AddRef();
    return S_OK;
  }
  if (pin == analogIn_ && iid == IID_IAMCrossbar) {
    *out = static_cast<IAMCrossbar*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// Filter-level interfaces are offered only when the back end reports the matching feature.
// IAMCrossbar is absent here; it is reachable only through the analog input pin.
HRESULT CaptureFilter::QueryExtra(REFIID iid, void** out) {
  *out = nullptr;
  if (iid == IID_IAMVideoProcAmp && backend_->HasProcAmp()) {
    *out = static_cast<IAMVideoProcAmp*>(this);
  } else if (iid == IID_IAMAnalogVideoDecoder && backend_->HasAnalogDecoder()) {
    *out = static_cast<IAMAnalogVideoDecoder*>(this);
  } else if (iid == IID_ISpecifyPropertyPages && backend_->HasPropertyPages()) {
    *out = static_cast<ISpecifyPropertyPages*>(this);
  } else {
    return E_NOINTERFACE;
  }
  // Every interface returned here shares the filter's single count.
  AddRef();
  return S_OK;
}

// A repeated Run returns S_OK at once. Only pins that are connected and carry samples stream: a
// connected capture pin and a connected video-port pin start the back end with just the capture
// pin.
HRESULT CaptureFilter::Run() {
  if (running_) return S_OK;
  const std::vector<DevicePin> pins = backend_->OutputPins();
  std::vector<int> streaming;
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i]->Peer() != nullptr && pins[i].streams) streaming.push_back(int(i));
  }
  // When no pin qualifies, the back end is not started, yet the filter still counts as running.
  if (!streaming.empty()) {
    // The sink runs on the back end's streaming thread and maps the back end's pin index back to
    // its Pin through outputs_.
    const HRESULT hr = backend_->Start(streaming, [this](int pin, const uint8_t* data, size_t len, double time) {
      Deliver(outputs_[size_t(pin)], data, len, time);
    });
    // On failure running_ stays false, so a later Run tries again.
    if (FAILED(hr)) return hr;
  }
  running_ = true;
  return S_OK;
}

// Calling Stop without a prior Run returns S_OK without touching the back end.
HRESULT CaptureFilter::Stop() {
  if (!running_) return S_OK;
  backend_->Stop();
  running_ = false;
  return S_OK;
}

HRESULT CaptureFilter::GetRange(long property, long* min, long* max, long* step, long* def, long* flags) {
  // All five outputs must be non-null. A back-end failure, such as E_NOTIMPL for a missing
  // property, is returned with the outputs untouched.
  if (!min || !max || !step || !def || !flags) return E_POINTER;
  ProcAmpRange r{};
  const HRESULT hr = backend_->ProcAmpRangeOf(property, &r);
  if (FAILED(hr)) return hr;
  *min = r.min;
  *max = r.max;
  *step = r.step;
  *def = r.def;
  *flags = r.flags;
  return S_OK;
}
// The value and flags go to the back end unchecked; its own range rules decide.
HRESULT CaptureFilter::Set(long property, long value, long flags) { return backend_->ProcAmpSet(property, value, flags); }
HRESULT CaptureFilter::Get(long property, long* value, long* flags) {
  if (!value || !flags) return E_POINTER;
  return backend_->ProcAmpGet(property, value, flags);
}

// The result is a bit set of AnalogVideo_ flags; it is 0 for a back end that keeps the default.
HRESULT CaptureFilter::get_AvailableTVFormats(long* formats) {
  if (formats == nullptr) return E_POINTER;
  *formats = backend_->AvailableStandards();
  return S_OK;
}
HRESULT CaptureFilter::put_TVFormat(long format) { return backend_->SetStandard(format); }
HRESULT CaptureFilter::get_TVFormat(long* format) {
  if (format == nullptr) return E_POINTER;
  return backend_->GetStandard(format);
}

// The crossbar always reports one output and one input per back-end connector.
HRESULT CaptureFilter::get_PinCounts(long* outputs, long* inputs) {
  if (!outputs || !inputs) return E_POINTER;
  *outputs = 1;
  *inputs = long(backend_->CrossbarInputs().size());
  return S_OK;
}
// Only output 0 exists, and every listed input can reach it. With 2 inputs, CanRoute(0,1) is S_OK
// and CanRoute(0,2) is S_FALSE.
HRESULT CaptureFilter::CanRoute(long output, long input) {
  return output == 0 && input >= 0 && input < long(backend_->CrossbarInputs().size()) ? S_OK : S_FALSE;
}
HRESULT CaptureFilter::Route(long output, long input) {
  // A route that CanRoute rejects is reported as E_INVALIDARG here, not S_FALSE.
  if (CanRoute(output, input) != S_OK) return E_INVALIDARG;
  return backend_->RouteInput(input);
}
HRESULT CaptureFilter::get_IsRoutedTo(long output, long* input) {
  if (input == nullptr) return E_POINTER;
  if (output != 0) return E_INVALIDARG;
  *input = backend_->RoutedInput();
  return S_OK;
}
// Inputs report their back-end connector type, and the single output reports
// PhysConn_Video_VideoDecoder. related is always -1, so no pin is paired with another.
HRESULT CaptureFilter::get_CrossbarPinInfo(int isInput, long index, long* related, long* physicalType) {
  if (!related || !physicalType) return E_POINTER;
  const std::vector<long> inputs = backend_->CrossbarInputs();
  if (isInput) {
    if (index < 0 || index >= long(inputs.size())) return E_INVALIDARG;
    *related = -1;
    *physicalType = inputs[size_t(index)];
    return S_OK;
  }
  if (index != 0) return E_INVALIDARG;
  *related = -1;
  *physicalType = PhysConn_Video_VideoDecoder;
  return S_OK;
}

// The two page ids are fixed, whatever the back end.
HRESULT CaptureFilter::GetPages(std::vector<CLSID>* pages) {
  if (pages == nullptr) return E_POINTER;
  *pages = {CameraIid(0x200), CameraIid(0x201)};
  return S_OK;
}

// The list is cleared first, so a failure returns it empty. V4L2 devices are listed before virtual
// cameras.
HRESULT EnumVideoInputDevices(std::vector<DeviceMoniker>* out) {
  if (out == nullptr) return E_POINTER;
  out->clear();
  const int failure = g_enumFailure.load();
  if (failure == 1) return REGDB_E_CLASSNOTREG;
  if (failure == 2) return E_FAIL;
  for (auto& d : ListV4l2Devices()) out->push_back(std::move(d));
  for (auto& d : ListVirtualCameras()) out->push_back(std::move(d));
  return S_OK;
}

// Null when the entry has no open function or when open yields no back end. Otherwise the caller
// receives the new filter, which belongs to no graph.
Filter* BindDevice(const DeviceMoniker& device) {
  if (!device.open) return nullptr;
  std::unique_ptr<CameraBackend> backend = device.open();
  if (!backend) return nullptr;
  return new CaptureFilter(std::move(backend));
}

// Any value other than 1 or 2 behaves like 0.
void SetDeviceEnumFailureForTest(int which) { g_enumFailure.store(which); }

}  // namespace qv::camera
