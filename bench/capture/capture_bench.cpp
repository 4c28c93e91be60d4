// Cost of one 1280x720 YUY2 picture from the virtual camera (unpaced: pictures back to back)
// through the capture graph into ProcessCaptureData, beside one memcpy of the picture in the
// same run. Each iteration waits for 16 new pictures, then copies the picture 16 times.
// Counters: ours_ns and base_ns per picture, ratio = ours / memcpy.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "outside/camera/virtual_camera.h"
#include "video/capture/ds_capture.h"

namespace {

using namespace qv::camera;

class CountingCapture : public qv::vcap::CDSCapture {
 public:
  ~CountingCapture() override { StopCapture(); }
  void ProcessCaptureData(double, uint8_t*, long) override { pictures.fetch_add(1, std::memory_order_release); }
  std::atomic<uint64_t> pictures{0};
};

constexpr int kBatch = 16;

void BM_CameraPictureIntoProcessCaptureData(benchmark::State& state) {
  VirtualCameraProfile p;
  p.name = "Bench camera";
  p.paced = false;
  VirtualPin pin;
  pin.caps = {{FOURCC_YUY2, 16, 1280, 720, 1280, 720}};
  p.pins.push_back(pin);
  ScopedVirtualCamera cam(p);
  int device = -1;
  char name[64];
  for (int i = 0; i < qv::vcap::CDSCapture::GetDevicesCount(); ++i) {
    if (qv::vcap::CDSCapture::GetDevicesName(i, name, sizeof name) > 0 && std::strcmp(name, "Bench camera") == 0) device = i;
  }
  CountingCapture capture;
  const VCAP_FORMAT f{device, 1280, 720, 30, 0};
  if (!capture.StartCapture(&f)) {
    state.SkipWithError("the virtual camera did not start");
    return;
  }
  const size_t bytes = size_t(1280) * 720 * 2;
  std::vector<uint8_t> src(bytes, 0x55), dst(bytes);
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, base{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const uint64_t target = capture.pictures.load(std::memory_order_acquire) + kBatch;
    while (capture.pictures.load(std::memory_order_acquire) < target) std::this_thread::yield();
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      std::memcpy(dst.data(), src.data(), bytes);
      benchmark::DoNotOptimize(dst.data());
      src[size_t(i)] ^= 1;
    }
    const auto t2 = Clock::now();
    ours += t1 - t0;
    base += t2 - t1;
  }
  capture.StopCapture();
  const double pictures = double(state.iterations()) * kBatch;
  const double oursNs = std::chrono::duration<double, std::nano>(ours).count() / pictures;
  const double baseNs = std::chrono::duration<double, std::nano>(base).count() / pictures;
  state.counters["ours_ns"] = oursNs;
  state.counters["base_ns"] = baseNs;
  state.counters["ratio"] = baseNs > 0 ? oursNs / baseNs : 0;
  state.SetLabel("1280x720 YUY2, ours = camera -> graph -> ProcessCaptureData, base = memcpy");
}

BENCHMARK(BM_CameraPictureIntoProcessCaptureData)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
