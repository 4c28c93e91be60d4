// The virtual test-pattern camera and its registry.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include "outside/camera/virtual_camera.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "outside/camera/frame_code.h"
#include "platform/os/clock.h"
#include "platform/os/sync.h"

namespace qv::camera {

namespace {

// REFERENCE_TIME counts 100 ns units, so this default frame duration becomes 33 ms per picture
// after Stream's division by 10000; it is also the shortest frame interval that OutputPins
// advertises.
constexpr REFERENCE_TIME kDefaultDuration = 333333;

// With both granularities positive, a size inside the bounds must lie a whole number of steps from
// the minimum: with a minimum of 160x120 and steps of 16x8, 176x128 passes and 170x128 fails. If
// either granularity is zero, only the exact minimum or maximum size matches.
bool CoversSize(const VirtualCapability& c, int w, int h) {
  if (w < c.minWidth || w > c.maxWidth || h < c.minHeight || h > c.maxHeight) return false;
  if (c.granularityX > 0 && c.granularityY > 0) {
    return (w - c.minWidth) % c.granularityX == 0 && (h - c.minHeight) % c.granularityY == 0;
  }
  return (w == c.minWidth && h == c.minHeight) || (w == c.maxWidth && h == c.maxHeight);
}

// Builds the media type at the capability's largest size and then puts in the pin's major type. It
// serves both as the advertised format and as a pin's first current format in NewState.
AM_MEDIA_TYPE CapabilityType(const VirtualPin& pin, const VirtualCapability& c) {
  AM_MEDIA_TYPE mt = MakeVideoType(qv::picture::MakeBitmapHeader(c.maxWidth, c.maxHeight, c.bits, c.compression),
                                   kDefaultDuration);
  mt.majortype = pin.majortype;
  return mt;
}

// Encodes I420 pictures as JPEG.
class JpegEncoder {
 public:
  // Frees the packet, frame and context that the last successful or partial Open allocated.
  ~JpegEncoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  // The first call and any change of size reopen the encoder. One frame is sent and one packet
  // received. The returned packet belongs to the encoder and is overwritten by the next Encode, so
  // callers must use it before encoding again. Returns nullptr when opening or encoding fails.
  const AVPacket* Encode(const uint8_t* i420, int w, int h) {
    if (ctx_ == nullptr || w != w_ || h != h_) {
      if (!Open(w, h)) return nullptr;
    }
    FillFrame(i420, w, h);
    // Releases the previous picture's data so the packet can be reused for this one.
    av_packet_unref(packet_);
    if (avcodec_send_frame(ctx_, frame_) < 0 || avcodec_receive_packet(ctx_, packet_) < 0) return nullptr;
    return packet_;
  }

 private:
  // Points the frame's planes into the caller's I420 buffer without copying it. The Y plane is w*h
  // bytes, followed by U and V planes of (w/2)*(h/2) bytes each. For 640x480, U starts at 307200
  // and V at 384000. The buffer must stay alive until Encode returns.
  void FillFrame(const uint8_t* i420, int w, int h) {
    frame_->data[0] = const_cast<uint8_t*>(i420);
    frame_->data[1] = const_cast<uint8_t*>(i420) + size_t(w) * h;
    frame_->data[2] = frame_->data[1] + size_t(w / 2) * (h / 2);
    frame_->linesize[0] = w;
    frame_->linesize[1] = w / 2;
    frame_->linesize[2] = w / 2;
  }
  // Frees whatever the earlier size had allocated before allocating for the new one. w_ and h_
  // change only after a successful open, so Encode keeps reopening while the recorded size differs
  // from the request.
  bool Open(int w, int h) {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) return false;
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (ctx_ == nullptr || frame_ == nullptr || packet_ == nullptr) return false;
    ctx_->width = w;
    ctx_->height = h;
    // The full-range 4:2:0 JPEG pixel format matches the three-plane layout that FillFrame sets
    // up.
    ctx_->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx_->time_base = AVRational{1, 30};
    // With AV_CODEC_FLAG_QSCALE, the encoder uses a fixed quantiser, here 3, instead of a bitrate.
    // The frame's own quality field carries the same value.
    ctx_->flags |= AV_CODEC_FLAG_QSCALE;
    ctx_->global_quality = FF_QP2LAMBDA * 3;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
      avcodec_free_context(&ctx_);
      return false;
    }
    frame_->width = w;
    frame_->height = h;
    frame_->format = AV_PIX_FMT_YUVJ420P;
    frame_->quality = ctx_->global_quality;
    w_ = w;
    h_ = h;
    return true;
  }
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int w_ = 0, h_ = 0;
};

// One pin's picture maker: the pattern is drawn once per format, the code every picture.
struct PictureMaker {
  // The last header that was asked for. It is compared byte for byte, so a change to any field,
  // even biSizeImage, redraws the pattern.
  BITMAPINFOHEADER format{};
  BITMAPINFOHEADER drawn{};  // the format the buffer holds (I420 or YUY2 for coded pins)
  // The drawn picture; it stays empty when PictureBytes reports that the drawn format cannot be
  // made.
  std::vector<uint8_t> buffer;
  JpegEncoder jpeg;

  // The bytes of one picture, or false for a format it cannot make.
  bool Make(const BITMAPINFOHEADER& h, uint32_t frame, uint32_t timeMs, const uint8_t** data, size_t* len) {
    // The costly pattern is drawn only when the requested format changes. Every other call only
    // stamps the frame code over the cached picture.
    if (std::memcmp(&h, &format, sizeof h) != 0) {
      format = h;
      drawn = h;
      // A negative biHeight marks a top-down picture, so the row count is its absolute value.
      const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
      // MJPG pictures are drawn as 12-bit I420 at the same size and then encoded by jpeg.
      if (h.biCompression == FOURCC_MJPG) drawn = qv::picture::MakeBitmapHeader(h.biWidth, rows, 12, FOURCC_I420);
      // DV pins draw and deliver a 16-bit YUY2 picture at the pin's size.
      if (h.biCompression == FOURCC_dvsd || h.biCompression == FOURCC_DVSD) {
        drawn = qv::picture::MakeBitmapHeader(h.biWidth, rows, 16, FOURCC_YUY2);
      }
      // Sizes the buffer from the drawn format, not the requested one, and zero-fills it before
      // drawing.
      buffer.assign(PictureBytes(drawn), 0);
      if (!buffer.empty()) DrawPattern(drawn, buffer.data());
    }
    // An unsupported format keeps failing on every call until a different header arrives.
    if (buffer.empty()) return false;
    DrawFrameCode(drawn, buffer.data(), frame, timeMs);
    if (h.biCompression == FOURCC_MJPG) {
      // The data handed back lives in the encoder's packet and stays valid only until this maker's
      // next Make.
      const AVPacket* p = jpeg.Encode(buffer.data(), drawn.biWidth, drawn.biHeight);
      if (p == nullptr) return false;
      *data = p->data;
      *len = size_t(p->size);
      return true;
    }
    *data = buffer.data();
    *len = buffer.size();
    return true;
  }
};

// One opening of a camera. The profile is a private copy, while state_ is shared with the registry
// and with every other opening of the same camera.
class VirtualBackend : public CameraBackend {
 public:
  VirtualBackend(const VirtualCameraProfile& profile, std::shared_ptr<VirtualCameraState> state)
      : profile_(profile), state_(std::move(state)) {}
  ~VirtualBackend() override { Stop(); }

  // Produces one DevicePin per profile pin and one capability record per VirtualCapability. Each
  // record advertises the capability's maximum as the input size and its bounds and granularity as
  // the output range. Frame intervals run from kDefaultDuration to 10000000 units, which is one
  // second.
  std::vector<DevicePin> OutputPins() override {
    std::vector<DevicePin> pins;
    for (const VirtualPin& p : profile_.pins) {
      DevicePin d;
      d.category = p.category;
      d.majortype = p.majortype;
      d.streams = p.streams;
      for (const VirtualCapability& c : p.caps) {
        DeviceCapability cap{};
        cap.mt = CapabilityType(p, c);
        cap.caps.guid = FORMAT_VideoInfo;
        cap.caps.InputSize = {c.maxWidth, c.maxHeight};
        cap.caps.MinOutputSize = {c.minWidth, c.minHeight};
        cap.caps.MaxOutputSize = {c.maxWidth, c.maxHeight};
        cap.caps.OutputGranularityX = c.granularityX;
        cap.caps.OutputGranularityY = c.granularityY;
        cap.caps.MinFrameInterval = kDefaultDuration;
        cap.caps.MaxFrameInterval = 10000000;
        d.caps.push_back(cap);
      }
      pins.push_back(std::move(d));
    }
    return pins;
  }

  int CapsRecordSize() override { return profile_.capsRecordSize; }

  // NewState sized formats to the profile's pins, so this range check also rejects pins the
  // profile lacks.
  HRESULT GetFormat(int pin, AM_MEDIA_TYPE* mt) override {
    std::lock_guard<std::mutex> l(state_->lock);
    if (pin < 0 || size_t(pin) >= state_->formats.size()) return E_INVALIDARG;
    *mt = state_->formats[size_t(pin)];
    return S_OK;
  }

  // Every request is logged in setFormats before acceptance is checked, so refused formats are
  // visible too. A stored format gets the pin's major type and the subtype derived from its
  // header. A missing frame duration becomes the default. The answer is the profile's
  // acceptedResult, which may be a success code other than S_OK.
  HRESULT SetFormat(int pin, const AM_MEDIA_TYPE& mt) override {
    if (pin < 0 || size_t(pin) >= profile_.pins.size()) return E_INVALIDARG;
    std::lock_guard<std::mutex> l(state_->lock);
    state_->setFormats.push_back(mt);
    if (!Accepts(pin, mt)) return VFW_E_TYPE_NOT_ACCEPTED;
    AM_MEDIA_TYPE stored = mt;
    stored.majortype = profile_.pins[size_t(pin)].majortype;
    stored.subtype = SubtypeOfHeader(mt.vih.bmiHeader);
    if (stored.vih.AvgTimePerFrame <= 0) stored.vih.AvgTimePerFrame = kDefaultDuration;
    state_->formats[size_t(pin)] = stored;
    return profile_.acceptedResult;
  }

  // Any running stream is stopped and the event reset before the new thread starts. pins must be
  // non-empty because Stream reads pins.front(). The pin list and sink are moved into the thread.
  HRESULT Start(const std::vector<int>& pins, SampleSink sink) override {
    Stop();
    stop_.Reset();
    thread_ = std::thread([this, pins, sink = std::move(sink)] { Stream(pins, sink); });
    return S_OK;
  }

  // Does nothing without a running thread. Otherwise it signals the event and joins, so the
  // destructor never leaves a thread running against a destroyed backend.
  void Stop() override {
    if (!thread_.joinable()) return;
    stop_.Set();
    thread_.join();
  }

  bool HasProcAmp() override { return !profile_.procAmp.empty(); }
  HRESULT ProcAmpRangeOf(long property, ProcAmpRange* r) override {
    auto it = profile_.procAmp.find(property);
    if (it == profile_.procAmp.end()) return E_PROP_ID_UNSUPPORTED;
    *r = it->second;
    return S_OK;
  }
  // Only the range's minimum and maximum are checked before the value and flags are stored in the
  // shared state.
  HRESULT ProcAmpSet(long property, long value, long flags) override {
    auto it = profile_.procAmp.find(property);
    if (it == profile_.procAmp.end()) return E_PROP_ID_UNSUPPORTED;
    if (value < it->second.min || value > it->second.max) return E_INVALIDARG;
    std::lock_guard<std::mutex> l(state_->lock);
    state_->procAmpValues[property] = {value, flags};
    return S_OK;
  }
  // Until a value has been set, this reports the range's default value and flags.
  HRESULT ProcAmpGet(long property, long* value, long* flags) override {
    auto it = profile_.procAmp.find(property);
    if (it == profile_.procAmp.end()) return E_PROP_ID_UNSUPPORTED;
    std::lock_guard<std::mutex> l(state_->lock);
    auto v = state_->procAmpValues.find(property);
    *value = v != state_->procAmpValues.end() ? v->second.first : it->second.def;
    *flags = v != state_->procAmpValues.end() ? v->second.second : it->second.flags;
    return S_OK;
  }

  bool HasAnalogDecoder() override { return profile_.standards != 0; }
  long AvailableStandards() override { return profile_.standards; }
  // Every attempt is logged first. A standard is accepted only if it is a single bit inside the
  // profile's mask: standard & (standard - 1) clears the lowest bit, so a nonzero result means
  // more than one bit. With a mask of 0b0110, 0b0100 is accepted, while 0b0110 and 0b1000 are
  // refused, and so is 0.
  HRESULT SetStandard(long standard) override {
    std::lock_guard<std::mutex> l(state_->lock);
    state_->standardTrials.push_back(standard);
    if ((standard & profile_.standards) == 0 || (standard & (standard - 1)) != 0) return E_INVALIDARG;
    state_->standard = standard;
    return S_OK;
  }
  HRESULT GetStandard(long* standard) override {
    std::lock_guard<std::mutex> l(state_->lock);
    *standard = state_->standard;
    return S_OK;
  }

  bool HasCrossbar() override { return !profile_.crossbarInputs.empty(); }
  std::vector<long> CrossbarInputs() override { return profile_.crossbarInputs; }
  // Indexes the profile's connector list. Connector types from PhysConn_Audio_Tuner upward answer
  // S_FALSE and leave the routed input unchanged.
  HRESULT RouteInput(long input) override {
    if (input < 0 || size_t(input) >= profile_.crossbarInputs.size()) return E_INVALIDARG;
    if (profile_.crossbarInputs[size_t(input)] >= PhysConn_Audio_Tuner) return S_FALSE;
    std::lock_guard<std::mutex> l(state_->lock);
    state_->routedInput = input;
    return S_OK;
  }
  // Stays -1 until RouteInput succeeds.
  long RoutedInput() override {
    std::lock_guard<std::mutex> l(state_->lock);
    return state_->routedInput;
  }
  bool HasPropertyPages() override { return profile_.propertyPages; }

  static constexpr HRESULT E_PROP_ID_UNSUPPORTED = MakeHresult(0x80070490u);

 private:
  // A hook decides alone, before even the FORMAT_VideoInfo check. Under Capabilities, the first
  // capability with the same compression (and, for BI_RGB, the same bit count) whose size rules
  // cover the header wins.
  bool Accepts(int pin, const AM_MEDIA_TYPE& mt) const {
    if (profile_.acceptHook) return profile_.acceptHook(pin, mt);
    if (mt.formattype != FORMAT_VideoInfo) return false;
    const BITMAPINFOHEADER& h = mt.vih.bmiHeader;
    switch (profile_.accept) {
      case AcceptRule::Nothing:
        return false;
      case AcceptRule::Any:
        return PictureBytes(h) != 0 || h.biCompression == FOURCC_MJPG;
      case AcceptRule::Capabilities:
        for (const VirtualCapability& c : profile_.pins[size_t(pin)].caps) {
          if (c.compression != h.biCompression) continue;
          if (c.compression == BI_RGB && c.bits != h.biBitCount) continue;
          if (CoversSize(c, h.biWidth, h.biHeight)) return true;
        }
        return false;
    }
    // Reached only for an AcceptRule value outside the enumeration.
    return false;
  }

  // Keeps one PictureMaker per profile pin, indexed by pin number, so each pin caches its own
  // pattern and encoder. Each loop re-reads the first pin's format, so a SetFormat made mid-stream
  // changes the pacing. The loop ends when Stop signals or that format can no longer be read.
  void Stream(const std::vector<int>& pins, const SampleSink& sink) {
    std::vector<PictureMaker> makers(profile_.pins.size());
    const uint64_t start = qv::os::GetTickCount64();
    uint64_t next = start;
    uint32_t frame = 0;
    for (;;) {
      AM_MEDIA_TYPE first;
      if (FAILED(GetFormat(pins.front(), &first))) return;
      // Converts 100 ns units to milliseconds, truncating: 333333 becomes 33.
      const uint64_t durationMs = uint64_t(first.vih.AvgTimePerFrame > 0 ? first.vih.AvgTimePerFrame : kDefaultDuration) / 10000;
      if (profile_.paced) {
        const uint64_t now = qv::os::GetTickCount64();
        if (next > now) {
          // Deadlines advance from the start time, not from the moment of waking, so timing does
          // not drift. With 33 ms and a start at 1000, the deadlines are 1000, 1033 and 1066. A
          // loop finishing at 1050 waits only until 1066, and a loop already past its deadline
          // runs at once to catch up.
          if (stop_.Wait(uint32_t(next - now))) return;
        } else if (stop_.IsSet()) {
          return;
        }
        // A duration under 1 ms still moves the deadline by 1 ms.
        next += durationMs > 0 ? durationMs : 1;
      } else if (stop_.IsSet()) {
        return;
      }
      const uint64_t now = qv::os::GetTickCount64();
      // Numbering starts at 1. All pins served in one pass carry the same frame number and time.
      ++frame;
      for (int pin : pins) {
        AM_MEDIA_TYPE mt;
        if (FAILED(GetFormat(pin, &mt))) continue;
        const uint8_t* data = nullptr;
        size_t len = 0;
        // The truncated tick count is stamped as the capture time. The sink gets seconds since
        // Start, so 1500 ms after start gives 1.5.
        if (!makers[size_t(pin)].Make(mt.vih.bmiHeader, frame, uint32_t(now), &data, &len)) continue;
        sink(pin, data, len, double(now - start) / 1000.0);
        // Counts only pictures actually handed to the sink. It is atomic because it is updated
        // without the state's lock.
        state_->framesDelivered.fetch_add(1);
      }
    }
  }

  VirtualCameraProfile profile_;
  std::shared_ptr<VirtualCameraState> state_;
  std::thread thread_;
  // Set by Stop, reset by Start, and waited on by Stream between pictures.
  qv::os::Event stop_{true, false};
};

// A registry entry. Ids are not reused because g_nextId only grows.
struct Registered {
  uint32_t id;
  VirtualCameraProfile profile;
  std::shared_ptr<VirtualCameraState> state;
};

// Guards g_cameras and g_nextId.
std::mutex g_lock;
std::vector<Registered> g_cameras;
uint32_t g_nextId = 1;

// Gives each pin a starting format of its first capability at full size, or an empty type for a
// pin without capabilities, so formats lines up with pins index for index.
std::shared_ptr<VirtualCameraState> NewState(const VirtualCameraProfile& profile) {
  auto state = std::make_shared<VirtualCameraState>();
  for (const VirtualPin& p : profile.pins) {
    state->formats.push_back(p.caps.empty() ? AM_MEDIA_TYPE{} : CapabilityType(p, p.caps.front()));
  }
  return state;
}

// The open function captures a copy of the profile and a share of the state. It stays usable after
// RemoveVirtualCamera, and every backend it opens sees the same state. Each open is counted under
// the state's lock.
DeviceMoniker MonikerOf(const VirtualCameraProfile& profile, std::shared_ptr<VirtualCameraState> state) {
  DeviceMoniker m;
  m.named = profile.named;
  m.name = profile.name;
  m.open = [profile, state]() -> std::unique_ptr<CameraBackend> {
    {
      std::lock_guard<std::mutex> l(state->lock);
      ++state->opens;
    }
    return std::make_unique<VirtualBackend>(profile, state);
  };
  return m;
}

}  // namespace

// The first id is 1; the current id is returned and the counter then advanced.
uint32_t AddVirtualCamera(VirtualCameraProfile profile) {
  std::lock_guard<std::mutex> l(g_lock);
  auto state = NewState(profile);
  g_cameras.push_back({g_nextId, std::move(profile), std::move(state)});
  return g_nextId++;
}

// An unknown id is ignored. Backends already opened keep working on their shared state.
void RemoveVirtualCamera(uint32_t id) {
  std::lock_guard<std::mutex> l(g_lock);
  for (auto it = g_cameras.begin(); it != g_cameras.end(); ++it) {
    if (it->id == id) {
      g_cameras.erase(it);
      return;
    }
  }
}

// Returns nullptr for an unknown id, which ScopedVirtualCamera::State would dereference.
std::shared_ptr<VirtualCameraState> StateOfVirtualCamera(uint32_t id) {
  std::lock_guard<std::mutex> l(g_lock);
  for (const Registered& r : g_cameras) {
    if (r.id == id) return r.state;
  }
  return nullptr;
}

// Six fixed-size capabilities with equal minimum and maximum, so CoversSize accepts exactly those
// sizes, plus three adjustable colour properties.
VirtualCameraProfile DefaultVirtualProfile() {
  VirtualCameraProfile p;
  p.name = "Virtual Camera";
  VirtualPin pin;
  for (uint32_t c : {FOURCC_YUY2, FOURCC_I420}) {
    const int bits = c == FOURCC_YUY2 ? 16 : 12;
    for (auto [w, h] : {std::pair{320, 240}, std::pair{640, 480}, std::pair{1280, 720}}) {
      pin.caps.push_back({c, bits, w, h, w, h});
    }
  }
  p.pins.push_back(pin);
  p.procAmp = {{VideoProcAmp_Brightness, {0, 255, 1, 128, VideoProcAmp_Flags_Manual}},
               {VideoProcAmp_Contrast, {0, 255, 1, 128, VideoProcAmp_Flags_Manual}},
               {VideoProcAmp_Saturation, {0, 255, 1, 128, VideoProcAmp_Flags_Manual}}};
  return p;
}

// The variable must be exactly "1". The default camera's state is created once per process, so its
// formats, settings and counters persist across listings. It is listed before the registered
// cameras, which follow in registration order.
std::vector<DeviceMoniker> ListVirtualCameras() {
  std::vector<DeviceMoniker> list;
  const char* env = std::getenv("QV_VIRTUAL_CAMERA");
  if (env != nullptr && std::strcmp(env, "1") == 0) {
    static const std::shared_ptr<VirtualCameraState> state = NewState(DefaultVirtualProfile());
    list.push_back(MonikerOf(DefaultVirtualProfile(), state));
  }
  std::lock_guard<std::mutex> l(g_lock);
  for (const Registered& r : g_cameras) list.push_back(MonikerOf(r.profile, r.state));
  return list;
}

}  // namespace qv::camera
