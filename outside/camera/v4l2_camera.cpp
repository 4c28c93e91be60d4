// The V4L2 back end over libv4l2, behind the V4l2Io seam.
#include "outside/camera/v4l2_camera.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/os/sync.h"

namespace qv::camera {

namespace {

class LibV4l2Io : public V4l2Io {
 public:
  // O_NONBLOCK keeps VIDIOC_DQBUF from blocking; the streaming loop polls for a ready buffer
  // first.
  int Open(const std::string& path) override { return v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
  void Close(int fd) override { v4l2_close(fd); }
  // Retries a call cut short by a signal, so callers see -1 only for real driver errors.
  int Ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    do {
      r = v4l2_ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
  }
  // MAP_FAILED is turned into nullptr, as the V4l2Io contract requires.
  void* Mmap(size_t length, int fd, int64_t offset) override {
    void* p = v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return p == MAP_FAILED ? nullptr : p;
  }
  void Munmap(void* address, size_t length) override { v4l2_munmap(address, length); }
  // Waits only for readability, which is how the driver signals a filled capture buffer.
  int Poll(int fd, int timeoutMs) override {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs);
  }
};

// The test seam; null means the libv4l2 implementation is used.
std::atomic<V4l2Io*> g_io{nullptr};

struct FormatRow {
  uint32_t v4l2;
  uint32_t compression;
  int bits;
};
// V4L2 pixel formats offered as bitmap formats. RGB rows are turned bottom-up on delivery.
constexpr FormatRow kFormats[] = {
    {V4L2_PIX_FMT_YUYV, FOURCC_YUY2, 16},   {V4L2_PIX_FMT_UYVY, FOURCC_UYVY, 16},
    {V4L2_PIX_FMT_YUV420, FOURCC_I420, 12}, {V4L2_PIX_FMT_YVU420, FOURCC_YV12, 12},
    {V4L2_PIX_FMT_MJPEG, FOURCC_MJPG, 24},  {V4L2_PIX_FMT_BGR24, BI_RGB, 24},
    {V4L2_PIX_FMT_XBGR32, BI_RGB, 32},
};

struct StandardRow {
  long flag;
  uint64_t v4l2;
};
constexpr StandardRow kStandards[] = {
    {0x1, V4L2_STD_NTSC_M},       {0x2, V4L2_STD_NTSC_M_JP},    {0x4, V4L2_STD_NTSC_443},
    {0x10, V4L2_STD_PAL_B},       {0x20, V4L2_STD_PAL_D},       {0x40, V4L2_STD_PAL_G},
    {0x80, V4L2_STD_PAL_H},       {0x100, V4L2_STD_PAL_I},      {0x200, V4L2_STD_PAL_M},
    {0x400, V4L2_STD_PAL_N},      {0x800, V4L2_STD_PAL_60},     {0x1000, V4L2_STD_SECAM_B},
    {0x2000, V4L2_STD_SECAM_D},   {0x4000, V4L2_STD_SECAM_G},   {0x8000, V4L2_STD_SECAM_H},
    {0x10000, V4L2_STD_SECAM_K},  {0x20000, V4L2_STD_SECAM_K1}, {0x40000, V4L2_STD_SECAM_L},
    {0x80000, V4L2_STD_SECAM_LC},
};

// Lowers each character through unsigned char, so bytes above 127 in driver names are passed to
// tolower without undefined behaviour.
std::string Lower(const char* s) {
  std::string out;
  for (; *s != '\0'; ++s) out.push_back(char(std::tolower(static_cast<unsigned char>(*s))));
  return out;
}

// Turns a V4L2 fraction of seconds into 100-ns units, e.g. 1/30 gives 1 × 10000000 / 30 = 333333.
// A zero denominator gives 0, which callers treat as unknown.
REFERENCE_TIME IntervalOf(const v4l2_fract& f) {
  return f.denominator == 0 ? 0 : REFERENCE_TIME(int64_t(f.numerator) * 10000000 / f.denominator);
}

class V4l2Backend : public CameraBackend {
 public:
  // Capabilities and inputs are read once here, so caps_ and inputs_ stay fixed for the backend's
  // life.
  V4l2Backend(V4l2Io& io, int fd) : io_(io), fd_(fd) {
    LoadCapabilities();
    LoadInputs();
  }
  // Stops streaming before closing, because the streaming thread and the buffer release both still
  // use fd_.
  ~V4l2Backend() override {
    Stop();
    io_.Close(fd_);
  }

  std::vector<DevicePin> OutputPins() override {
    DevicePin pin;
    pin.category = PIN_CATEGORY_CAPTURE;
    pin.caps = caps_;
    return {pin};
  }

  // Builds the media type from the driver's current format. The frame duration falls back to
  // 333333 (30 frames per second) when VIDIOC_G_PARM fails or reports no interval.
  HRESULT GetFormat(int pin, AM_MEDIA_TYPE* mt) override {
    if (pin != 0) return E_INVALIDARG;
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io_.Ioctl(fd_, VIDIOC_G_FMT, &f) < 0) return E_FAIL;
    uint32_t compression = 0;
    int bits = 0;
    if (!V4l2FormatToBitmap(f.fmt.pix.pixelformat, &compression, &bits)) return E_FAIL;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    REFERENCE_TIME duration = 333333;
    if (io_.Ioctl(fd_, VIDIOC_G_PARM, &parm) == 0 && IntervalOf(parm.parm.capture.timeperframe) > 0) {
      duration = IntervalOf(parm.parm.capture.timeperframe);
    }
    *mt = MakeVideoType(qv::picture::MakeBitmapHeader(int(f.fmt.pix.width), int(f.fmt.pix.height), bits, compression),
                        duration);
    return S_OK;
  }

  // Refused while streaming and for negative (top-down) heights. Mapping through
  // BitmapToV4l2Format also accepts the YUYV and IYUV aliases.
  HRESULT SetFormat(int pin, const AM_MEDIA_TYPE& mt) override {
    if (pin != 0 || mt.formattype != FORMAT_VideoInfo || running_) return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& h = mt.vih.bmiHeader;
    const uint32_t pixel = BitmapToV4l2Format(h.biCompression, h.biBitCount);
    if (pixel == 0 || h.biWidth <= 0 || h.biHeight <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = uint32_t(h.biWidth);
    f.fmt.pix.height = uint32_t(h.biHeight);
    f.fmt.pix.pixelformat = pixel;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    // The driver adjusts what it cannot do; a changed answer is a refusal.
    if (io_.Ioctl(fd_, VIDIOC_S_FMT, &f) < 0 || f.fmt.pix.pixelformat != pixel || f.fmt.pix.width != uint32_t(h.biWidth) ||
        f.fmt.pix.height != uint32_t(h.biHeight)) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // A duration in 100-ns units becomes the fraction duration/10000000 s; e.g. 333333 gives
    // 333333/10000000, about 1/30 s.
    if (mt.vih.AvgTimePerFrame > 0) {
      v4l2_streamparm parm{};
      parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      parm.parm.capture.timeperframe = {uint32_t(mt.vih.AvgTimePerFrame), 10000000};
      io_.Ioctl(fd_, VIDIOC_S_PARM, &parm);  // a rate the driver cannot keep is not a refusal
    }
    return S_OK;
  }

  // Requests four mmap buffers, but the driver may grant a different number, so the loop uses the
  // count it returns. Each buffer is queried, mapped and queued before streaming starts; any
  // failure unmaps what was already mapped.
  HRESULT Start(const std::vector<int>& pins, SampleSink sink) override {
    if (pins.size() != 1 || pins[0] != 0 || running_) return E_FAIL;
    AM_MEDIA_TYPE mt;
    if (FAILED(GetFormat(0, &mt))) return E_FAIL;
    format_ = mt.vih.bmiHeader;
    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (io_.Ioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count == 0) return E_FAIL;
    for (uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (io_.Ioctl(fd_, VIDIOC_QUERYBUF, &b) < 0) return Release(E_FAIL);
      void* p = io_.Mmap(b.length, fd_, b.m.offset);
      if (p == nullptr) return Release(E_FAIL);
      buffers_.push_back({p, b.length});
      if (io_.Ioctl(fd_, VIDIOC_QBUF, &b) < 0) return Release(E_FAIL);
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io_.Ioctl(fd_, VIDIOC_STREAMON, &type) < 0) return Release(E_FAIL);
    stop_.Reset();
    running_ = true;
    // The sink is moved into the thread, which owns it until Stop joins the thread.
    thread_ = std::thread([this, sink = std::move(sink)] { Stream(sink); });
    return S_OK;
  }

  // The thread is joined before STREAMOFF and the unmapping, so it can no longer be reading a
  // buffer when the buffer goes away. Calling Stop when not running does nothing.
  void Stop() override {
    if (!running_) return;
    stop_.Set();
    if (thread_.joinable()) thread_.join();
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    io_.Ioctl(fd_, VIDIOC_STREAMOFF, &type);
    Release(S_OK);
    running_ = false;
  }

  // True as soon as any property from Brightness to Gamma has a usable control; properties without
  // a control id give E_NOTIMPL and are skipped.
  bool HasProcAmp() override {
    for (long p = VideoProcAmp_Brightness; p <= VideoProcAmp_Gamma; ++p) {
      ProcAmpRange r{};
      if (SUCCEEDED(ProcAmpRangeOf(p, &r))) return true;
    }
    return false;
  }
  // A control the driver reports as disabled counts as absent. The flags are always manual,
  // because V4L2 controls are given no automatic mode here.
  HRESULT ProcAmpRangeOf(long property, ProcAmpRange* r) override {
    v4l2_queryctrl q{};
    q.id = ProcAmpToV4l2Control(property);
    if (q.id == 0 || io_.Ioctl(fd_, VIDIOC_QUERYCTRL, &q) < 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED)) return E_NOTIMPL;
    *r = {q.minimum, q.maximum, q.step, q.default_value, VideoProcAmp_Flags_Manual};
    return S_OK;
  }
  // The flags argument is ignored, because every value is set manually.
  HRESULT ProcAmpSet(long property, long value, long) override {
    v4l2_control c{ProcAmpToV4l2Control(property), int32_t(value)};
    return c.id != 0 && io_.Ioctl(fd_, VIDIOC_S_CTRL, &c) == 0 ? S_OK : E_FAIL;
  }
  HRESULT ProcAmpGet(long property, long* value, long* flags) override {
    v4l2_control c{ProcAmpToV4l2Control(property), 0};
    if (c.id == 0 || io_.Ioctl(fd_, VIDIOC_G_CTRL, &c) < 0) return E_FAIL;
    *value = c.value;
    *flags = VideoProcAmp_Flags_Manual;
    return S_OK;
  }

  bool HasAnalogDecoder() override { return AvailableStandards() != 0; }
  // ORs the flags of each standard the driver enumerates, stopping at the first index it refuses
  // or after 64.
  long AvailableStandards() override {
    long flags = 0;
    for (uint32_t i = 0; i < 64; ++i) {
      v4l2_standard s{};
      s.index = i;
      if (io_.Ioctl(fd_, VIDIOC_ENUMSTD, &s) < 0) break;
      flags |= V4l2ToAnalogStandards(s.id);
    }
    return flags;
  }
  // Only a single flag from kStandards is accepted, and only when the driver lists a matching
  // standard.
  HRESULT SetStandard(long flag) override {
    v4l2_std_id id = AnalogStandardToV4l2(flag);
    if (id == 0 || (V4l2ToAnalogStandards(id) & AvailableStandards()) == 0) return E_INVALIDARG;
    return io_.Ioctl(fd_, VIDIOC_S_STD, &id) == 0 ? S_OK : E_FAIL;
  }
  HRESULT GetStandard(long* flag) override {
    v4l2_std_id id = 0;
    if (io_.Ioctl(fd_, VIDIOC_G_STD, &id) < 0) return E_FAIL;
    const long all = V4l2ToAnalogStandards(id);
    *flag = all & -all;  // the lowest standard the driver names
    return S_OK;
  }

  // A crossbar when the device has more than one input or a tuner.
  bool HasCrossbar() override { return inputs_.size() > 1 || hasTuner_; }
  std::vector<long> CrossbarInputs() override { return inputs_; }
  // The input number is the VIDIOC_ENUMINPUT index, which is also its position in inputs_.
  HRESULT RouteInput(long input) override {
    int index = int(input);
    return io_.Ioctl(fd_, VIDIOC_S_INPUT, &index) == 0 ? S_OK : E_FAIL;
  }
  long RoutedInput() override {
    int index = -1;
    return io_.Ioctl(fd_, VIDIOC_G_INPUT, &index) == 0 ? index : -1;
  }

 private:
  struct Mapped {
    void* address;
    size_t length;
  };

  // The zero-initialised request has count 0, which asks the driver to free its buffers. The given
  // result is passed through, so failure paths in Start can return it directly.
  HRESULT Release(HRESULT hr) {
    for (const Mapped& m : buffers_) io_.Munmap(m.address, m.length);
    buffers_.clear();
    v4l2_requestbuffers req{};
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    io_.Ioctl(fd_, VIDIOC_REQBUFS, &req);
    return hr;
  }

  // Formats missing from kFormats are skipped. Each discrete size becomes one capability. A
  // stepwise or continuous range becomes a single capability with steps, and the size loop stops
  // there.
  void LoadCapabilities() {
    for (uint32_t i = 0; i < 64; ++i) {
      v4l2_fmtdesc d{};
      d.index = i;
      d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (io_.Ioctl(fd_, VIDIOC_ENUM_FMT, &d) < 0) break;
      uint32_t compression = 0;
      int bits = 0;
      if (!V4l2FormatToBitmap(d.pixelformat, &compression, &bits)) continue;
      for (uint32_t j = 0; j < 256; ++j) {
        v4l2_frmsizeenum s{};
        s.index = j;
        s.pixel_format = d.pixelformat;
        if (io_.Ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &s) < 0) break;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        caps.guid = FORMAT_VideoInfo;
        if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
          caps.MinOutputSize = caps.MaxOutputSize = {int32_t(s.discrete.width), int32_t(s.discrete.height)};
        } else {
          caps.MinOutputSize = {int32_t(s.stepwise.min_width), int32_t(s.stepwise.min_height)};
          caps.MaxOutputSize = {int32_t(s.stepwise.max_width), int32_t(s.stepwise.max_height)};
          caps.OutputGranularityX = int32_t(s.stepwise.step_width);
          caps.OutputGranularityY = int32_t(s.stepwise.step_height);
        }
        // The capability's media type uses the largest size and the shortest frame interval, or 30
        // frames per second when no interval is known.
        caps.InputSize = caps.MaxOutputSize;
        LoadIntervals(d.pixelformat, caps.MaxOutputSize, &caps);
        DeviceCapability cap{};
        cap.mt = MakeVideoType(qv::picture::MakeBitmapHeader(caps.MaxOutputSize.cx, caps.MaxOutputSize.cy, bits, compression),
                               caps.MinFrameInterval > 0 ? caps.MinFrameInterval : 333333);
        cap.caps = caps;
        caps_.push_back(cap);
        if (s.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
      }
    }
  }

  // Intervals are asked for at the largest size. Discrete answers are folded into a minimum and a
  // maximum, with 0 standing for no minimum yet; a stepwise answer sets both at once and ends the
  // loop.
  void LoadIntervals(uint32_t pixel, qv::win::SIZE size, VIDEO_STREAM_CONFIG_CAPS* caps) {
    for (uint32_t k = 0; k < 64; ++k) {
      v4l2_frmivalenum iv{};
      iv.index = k;
      iv.pixel_format = pixel;
      iv.width = uint32_t(size.cx);
      iv.height = uint32_t(size.cy);
      if (io_.Ioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &iv) < 0) break;
      if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
        const REFERENCE_TIME t = IntervalOf(iv.discrete);
        if (caps->MinFrameInterval == 0 || t < caps->MinFrameInterval) caps->MinFrameInterval = t;
        if (t > caps->MaxFrameInterval) caps->MaxFrameInterval = t;
      } else {
        caps->MinFrameInterval = IntervalOf(iv.stepwise.min);
        caps->MaxFrameInterval = IntervalOf(iv.stepwise.max);
        break;
      }
    }
  }

  void LoadInputs() {
    for (uint32_t i = 0; i < 32; ++i) {
      v4l2_input in{};
      in.index = i;
      if (io_.Ioctl(fd_, VIDIOC_ENUMINPUT, &in) < 0) break;
      hasTuner_ = hasTuner_ || in.type == V4L2_INPUT_TYPE_TUNER;
      // One byte longer than the driver's field and zeroed, so the name is terminated even when
      // the driver fills every byte.
      char name[sizeof in.name + 1] = {};
      std::memcpy(name, in.name, sizeof in.name);
      inputs_.push_back(V4l2InputConnector(in.type, name));
    }
  }

  // Polling with a 100 ms time-out makes the loop see the stop event within about that time even
  // if no frames come.
  void Stream(const SampleSink& sink) {
    const bool flip = format_.biCompression == BI_RGB;
    const size_t rowBytes = qv::picture::PaddedRowBytes(format_.biWidth, format_.biBitCount);
    std::vector<uint8_t> flipped;
    uint64_t first = 0;
    while (!stop_.IsSet()) {
      const int ready = io_.Poll(fd_, 100);
      if (ready <= 0) continue;
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      // A failed dequeue skips the requeue below, since no buffer was taken.
      if (io_.Ioctl(fd_, VIDIOC_DQBUF, &b) < 0) continue;
      if (b.index < buffers_.size()) {
        const auto* data = static_cast<const uint8_t*>(buffers_[b.index].address);
        const size_t len = std::min<size_t>(b.bytesused, buffers_[b.index].length);
        const uint64_t us = uint64_t(b.timestamp.tv_sec) * 1000000 + uint64_t(b.timestamp.tv_usec);
        // Times are seconds since the first frame's timestamp, so the first picture is at 0.
        if (first == 0) first = us;
        const double time = double(us - first) / 1e6;
        // Only full RGB frames are flipped; other formats and short frames are passed on as they
        // are. Source row y goes to row height − 1 − y, e.g. with 120 rows, row 0 becomes row 119.
        if (flip && format_.biHeight > 0 && len >= rowBytes * size_t(format_.biHeight)) {
          // V4L2 rows run top-down; the bitmap's run bottom-up.
          flipped.resize(rowBytes * size_t(format_.biHeight));
          for (int y = 0; y < format_.biHeight; ++y) {
            std::memcpy(flipped.data() + size_t(format_.biHeight - 1 - y) * rowBytes, data + size_t(y) * rowBytes, rowBytes);
          }
          sink(0, flipped.data(), flipped.size(), time);
        } else {
          sink(0, data, len, time);
        }
      }
      // Every dequeued buffer is queued again, delivered or not, so the driver keeps its full set.
      io_.Ioctl(fd_, VIDIOC_QBUF, &b);
    }
  }

  V4l2Io& io_;
  int fd_;
  std::vector<DeviceCapability> caps_;
  std::vector<long> inputs_;
  bool hasTuner_ = false;
  std::vector<Mapped> buffers_;
  BITMAPINFOHEADER format_{};
  std::thread thread_;
  qv::os::Event stop_{true, false};
  bool running_ = false;
};

}  // namespace

// The seam is read on each call, so whatever a test installs takes effect for later listings and
// opens.
V4l2Io& CurrentV4l2Io() {
  static LibV4l2Io real;
  V4l2Io* io = g_io.load();
  return io != nullptr ? *io : real;
}

void SetV4l2IoForTest(V4l2Io* io) { g_io.store(io); }

bool V4l2FormatToBitmap(uint32_t pixelformat, uint32_t* compression, int* bits) {
  for (const FormatRow& r : kFormats) {
    if (r.v4l2 == pixelformat) {
      *compression = r.compression;
      *bits = r.bits;
      return true;
    }
  }
  return false;
}

// For BI_RGB the bit count picks the row, 24 for BGR24 and 32 for XBGR32, and any other count
// gives 0; for other formats the bit count is ignored.
uint32_t BitmapToV4l2Format(uint32_t compression, int bits) {
  if (compression == FOURCC_YUYV) compression = FOURCC_YUY2;
  if (compression == FOURCC_IYUV) compression = FOURCC_I420;
  for (const FormatRow& r : kFormats) {
    if (r.compression == compression && (compression != BI_RGB || r.bits == bits)) return r.v4l2;
  }
  return 0;
}

uint64_t AnalogStandardToV4l2(long flag) {
  for (const StandardRow& r : kStandards) {
    if (r.flag == flag) return r.v4l2;
  }
  return 0;
}

// Any V4L2 bit that overlaps a row's mask sets that row's flag, so a group id can yield several
// flags.
long V4l2ToAnalogStandards(uint64_t std) {
  long flags = 0;
  for (const StandardRow& r : kStandards) {
    if ((std & r.v4l2) != 0) flags |= r.flag;
  }
  return flags;
}

uint32_t ProcAmpToV4l2Control(long property) {
  switch (property) {
    case VideoProcAmp_Brightness: return V4L2_CID_BRIGHTNESS;
    case VideoProcAmp_Contrast: return V4L2_CID_CONTRAST;
    case VideoProcAmp_Hue: return V4L2_CID_HUE;
    case VideoProcAmp_Saturation: return V4L2_CID_SATURATION;
    case VideoProcAmp_Sharpness: return V4L2_CID_SHARPNESS;
    case VideoProcAmp_Gamma: return V4L2_CID_GAMMA;
    default: return 0;
  }
}

// The type is checked first, so a tuner input is a tuner whatever its name. Names are then tested
// in order, e.g. "S-Video 1" lowers to "s-video 1" and maps to S-Video; a name matching nothing
// counts as composite.
long V4l2InputConnector(uint32_t type, const char* name) {
  if (type == V4L2_INPUT_TYPE_TUNER) return PhysConn_Video_Tuner;
  const std::string n = Lower(name != nullptr ? name : "");
  if (n.find("s-video") != std::string::npos || n.find("svideo") != std::string::npos) return PhysConn_Video_SVideo;
  if (n.find("component") != std::string::npos) return 5;  // YRYBY
  if (n.find("composite") != std::string::npos) return PhysConn_Video_Composite;
  if (n.find("camera") != std::string::npos || n.find("usb") != std::string::npos) return PhysConn_Video_USB;
  return PhysConn_Video_Composite;
}

// Each node is opened only long enough for VIDIOC_QUERYCAP. The per-node device_caps are used when
// the driver provides them, and only nodes with both capture and streaming are kept.
std::vector<DeviceMoniker> ListV4l2Devices() {
  std::vector<DeviceMoniker> list;
  V4l2Io& io = CurrentV4l2Io();
  for (int n = 0; n < 64; ++n) {
    const std::string path = "/dev/video" + std::to_string(n);
    const int fd = io.Open(path);
    if (fd < 0) continue;
    v4l2_capability cap{};
    const bool ok = io.Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    io.Close(fd);
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!ok || !(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
    DeviceMoniker m;
    char card[sizeof cap.card + 1] = {};
    std::memcpy(card, cap.card, sizeof cap.card);
    m.name = card;
    m.named = m.name[0] != '\0';
    // The node is reopened at bind time through the seam current then, and the backend takes over
    // the handle and closes it in its destructor.
    m.open = [path]() -> std::unique_ptr<CameraBackend> {
      V4l2Io& dev = CurrentV4l2Io();
      const int handle = dev.Open(path);
      if (handle < 0) return nullptr;
      return std::make_unique<V4l2Backend>(dev, handle);
    };
    list.push_back(std::move(m));
  }
  return list;
}

}  // namespace qv::camera
