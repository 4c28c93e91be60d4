/*
 * Implements the virtual device. The constructor loads the capture signal and builds the echo
 * taps, and Start and Stop bracket a run. Each period comes from RunPeriod, called either by Pump
 * on the caller's thread or by ThreadMain on the device thread. RunPeriod asks the client for
 * playback, mixes the capture signal with delayed copies of what was played, records both, and
 * hands the capture to the client. runMutex_ serialises runs, echoMutex_ guards the taps and the
 * ring of played samples, and dataMutex_ guards the kept samples.
 */
#include "outside/sounddev/virtual_sound_device.h"

#include <algorithm>
#include <cmath>

#include "platform/os/clock.h"

namespace qv::sounddev {

// mixers_ is built from config_.mixers after config_ has taken the moved config, as the member
// order requires.
VirtualSoundDevice::VirtualSoundDevice(VirtualSoundConfig config)
    : config_(std::move(config)), mixers_(config_.mixers) {
  signal_ = config_.captureSignal;
  // A WAV that fails to load leaves an empty signal, which captures silence.
  if (!config_.captureWav.empty() && !ReadWavMono(config_.captureWav, kDeviceRate, &signal_)) signal_.clear();
  // The single echoDelayMs/echoGain reflection is used only when no echoPath is given.
  if (config_.echoPath.empty() && config_.echoGain != 0.0f)
    config_.echoPath.push_back(EchoTap{config_.echoDelayMs, config_.echoGain});
  SetEchoPath(config_.echoPath);
}

void VirtualSoundDevice::SetEchoPath(std::vector<EchoTap> taps) {
  std::lock_guard<std::mutex> lock(echoMutex_);
  taps_.clear();
  size_t longest = 0;
  for (const EchoTap& t : taps) {
    // Zero-gain taps are dropped; a path with only zero gains empties taps_ and turns the echo
    // off.
    if (t.gain == 0.0f) continue;
    // The delay is clamped to 0..10000 ms, then converted to samples at 48 kHz: 60 ms gives 60 *
    // 48000 / 1000 = 2880.
    const size_t delay = size_t(std::clamp(t.delayMs, 0, 10000)) * kDeviceRate / 1000;
    taps_.push_back(SampleTap{delay, t.gain});
    longest = std::max(longest, delay);
  }
  // The ring keeps what was played before: a new path reads the same past.
  if (history_.size() < longest + 1) {
    // The ring needs longest + 1 slots so that the longest delay reads a past sample rather than
    // the one being written; it only ever grows.
    std::vector<int16_t> grown(longest + 1, 0);
    // The newest sample, at historyPos_ - 1, lands in the last slot with older ones before it;
    // with historyPos_ reset to 0, each delay reads the same samples as before.
    for (size_t i = 0; i < history_.size(); ++i)
      grown[grown.size() - 1 - i] = history_[(historyPos_ + history_.size() - 1 - i) % history_.size()];
    history_ = std::move(grown);
    historyPos_ = 0;
  }
}

VirtualSoundDevice::~VirtualSoundDevice() { Stop(); }

int VirtualSoundDevice::CaptureDeviceCount() { return int(config_.captureNames.size()); }
int VirtualSoundDevice::PlaybackDeviceCount() { return int(config_.playbackNames.size()); }

bool VirtualSoundDevice::CaptureDeviceName(int index, std::string* name) {
  if (index < 0 || index >= CaptureDeviceCount()) return false;
  *name = config_.captureNames[size_t(index)];
  return true;
}

bool VirtualSoundDevice::PlaybackDeviceName(int index, std::string* name) {
  if (index < 0 || index >= PlaybackDeviceCount()) return false;
  *name = config_.playbackNames[size_t(index)];
  return true;
}

bool VirtualSoundDevice::Start(int captureIndex, int playbackIndex, ISoundDeviceClient* client) {
  std::lock_guard<std::mutex> run(runMutex_);
  // Refused while running or without a client; these two checks leave an armed failure in place.
  if (running_ || !client) return false;
  // exchange reads and clears the armed failure together, so exactly one Start fails for each
  // FailNextStart.
  if (failNextStart_.exchange(false)) return false;
  if (captureIndex < 0 || captureIndex >= CaptureDeviceCount() || playbackIndex < 0 ||
      playbackIndex >= PlaybackDeviceCount())
    return false;
  // The playback WAV is opened once per run.
  if (!config_.playbackWav.empty() && !wav_.IsOpen()) wav_.Open(config_.playbackWav, kDeviceRate);
  client_ = client;
  lastCapture_ = captureIndex;
  lastPlayback_ = playbackIndex;
  ++startCount_;
  running_ = true;
  // stop_ is cleared before the thread starts, so the thread does not see the previous run's stop.
  stop_.Reset();
  // Manual pacing creates no thread; periods then come only from Pump.
  if (config_.pacing != VirtualSoundConfig::Pacing::kManual) thread_ = std::thread([this] { ThreadMain(); });
  return true;
}

void VirtualSoundDevice::Stop() {
  std::lock_guard<std::mutex> run(runMutex_);
  if (!running_) return;
  stop_.Set();
  // The thread is joined before client_ is cleared, so no period runs with a null client.
  if (thread_.joinable()) thread_.join();
  running_ = false;
  client_ = nullptr;
  ++stopCount_;
  wav_.Close();
}

void VirtualSoundDevice::Pump(int periods) {
  std::lock_guard<std::mutex> run(runMutex_);
  // Holding runMutex_ keeps Stop from clearing client_ mid-pump; before Start or after Stop,
  // nothing runs.
  for (int i = 0; i < periods && running_; ++i) RunPeriod();
}

void VirtualSoundDevice::ThreadMain() {
  const bool realTime = config_.pacing == VirtualSoundConfig::Pacing::kRealTime;
  const uint64_t start = qv::os::GetTickCount64();
  for (uint64_t n = 1;; ++n) {
    RunPeriod();
    if (realTime) {
      // Absolute deadlines, so the rate does not drift with the work done per period.
      const uint64_t deadline = start + n * 10;
      const uint64_t now = qv::os::GetTickCount64();
      // A set stop_ ends the wait early and ends the thread.
      if (stop_.Wait(deadline > now ? uint32_t(deadline - now) : 0)) return;
    } else if (stop_.IsSet()) {
      return;
    }
  }
}

void VirtualSoundDevice::RunPeriod() {
  // Zeroed, so a client that writes nothing plays silence.
  int16_t play[kDevicePeriod] = {};
  // Playback runs first so that the echo in this period can include samples just played.
  client_->OnDevicePlayback(play, kDevicePeriod);
  int16_t cap[kDevicePeriod];
  std::unique_lock<std::mutex> echo(echoMutex_);
  for (int i = 0; i < kDevicePeriod; ++i) {
    int v = 0;
    if (!signal_.empty()) {
      // With looping, the signal restarts at its end; without it, capture stays silent afterwards.
      if (signalPos_ >= signal_.size() && config_.loopCapture) signalPos_ = 0;
      if (signalPos_ < signal_.size()) v = signal_[signalPos_++];
    }
    if (!taps_.empty()) {
      // history_[historyPos_] becomes the sample played now; delay d reads d samples back.
      const size_t n = history_.size();
      // The write comes before the reads, so delay 0 returns the current sample and delay d the
      // one d samples back.
      history_[historyPos_] = play[i];
      float echoed = 0.0f;
      for (const SampleTap& t : taps_) echoed += float(history_[(historyPos_ + n - t.delay) % n]) * t.gain;
      historyPos_ = (historyPos_ + 1) % n;
      v += int(std::lround(echoed));
    }
    // Signal plus echo can exceed 16 bits, so the sum is clamped.
    cap[i] = int16_t(std::clamp(v, -32768, 32767));
  }
  // Released before the client call, so a SetEchoPath on another thread waits only for the mixing.
  echo.unlock();
  {
    std::lock_guard<std::mutex> lock(dataMutex_);
    // Whole periods are appended while the store is below keepPlayed, so the kept count can pass
    // the limit by less than one period; keepPlayed 0 keeps nothing.
    if (played_.size() < config_.keepPlayed) played_.insert(played_.end(), play, play + kDevicePeriod);
    if (captured_.size() < config_.keepPlayed) captured_.insert(captured_.end(), cap, cap + kDevicePeriod);
  }
  wav_.Write(play, kDevicePeriod);
  client_->OnDeviceCapture(cap, kDevicePeriod);
}

std::vector<int16_t> VirtualSoundDevice::PlayedSamples() {
  std::lock_guard<std::mutex> lock(dataMutex_);
  // Returns a copy taken under the lock.
  return played_;
}

std::vector<int16_t> VirtualSoundDevice::CapturedSamples() {
  std::lock_guard<std::mutex> lock(dataMutex_);
  return captured_;
}

}  // namespace qv::sounddev
