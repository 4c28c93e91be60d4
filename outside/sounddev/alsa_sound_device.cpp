// ALSA back end of the voice kit's devices: "plughw:card,device" at 48 kHz mono 16-bit with
// 480-frame periods; one thread reads capture periods, another writes playback periods.
#include <alsa/asoundlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "outside/sounddev/alsa_devices.h"
#include "outside/sounddev/sound_device.h"

namespace qv::sounddev {

namespace {

// snd_pcm_wait returns 0 once this many milliseconds pass with no frames ready, so each loop
// rechecks stop_ at least this often even while the device delivers nothing.
constexpr int kWaitMs = 100;  // poll interval, so Stop is seen promptly

// Opens card,device through the plug layer as one channel of little-endian 16-bit interleaved
// samples. It returns null, with the handle closed, when the open or any parameter step fails.
snd_pcm_t* OpenPcm(const AlsaPcm& pcm, bool capture) {
  const std::string name = "plughw:" + std::to_string(pcm.card) + "," + std::to_string(pcm.device);
  snd_pcm_t* handle = nullptr;
  if (snd_pcm_open(&handle, name.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, 0) < 0)
    return nullptr;
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = kDeviceRate;
  snd_pcm_uframes_t period = kDevicePeriod;
  // Asks for a ring of four periods, 4 × 480 = 1920 frames (40 ms); ALSA may settle the period and
  // buffer on nearby sizes, and those are accepted as they come.
  snd_pcm_uframes_t buffer = kDevicePeriod * 4;
  int dir = 0;
  // set_rate_near may settle on another rate, so the explicit comparison rejects anything but
  // exactly kDeviceRate, the rate the client's periods assume.
  if (snd_pcm_hw_params_any(handle, hw) < 0 ||
      snd_pcm_hw_params_set_access(handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(handle, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
      snd_pcm_hw_params_set_channels(handle, hw, 1) < 0 ||
      snd_pcm_hw_params_set_rate_near(handle, hw, &rate, &dir) < 0 || rate != unsigned(kDeviceRate) ||
      snd_pcm_hw_params_set_period_size_near(handle, hw, &period, &dir) < 0 ||
      snd_pcm_hw_params_set_buffer_size_near(handle, hw, &buffer) < 0 || snd_pcm_hw_params(handle, hw) < 0) {
    snd_pcm_close(handle);
    return nullptr;
  }
  return handle;
}

class AlsaSoundDevice : public ISoundDevice {
 public:
  // The mixer system is made once here and lives as long as the device, so Mixers keeps returning
  // the same object.
  AlsaSoundDevice() : mixers_(CreateAlsaMixerSystem()) {}
  ~AlsaSoundDevice() override { Stop(); }

  int CaptureDeviceCount() override { return int(ListAlsaPcms(true).size()); }
  int PlaybackDeviceCount() override { return int(ListAlsaPcms(false).size()); }
  bool CaptureDeviceName(int index, std::string* name) override { return Name(true, index, name); }
  bool PlaybackDeviceName(int index, std::string* name) override { return Name(false, index, name); }

  // Refuses while already running or with no client. The indexes are resolved against a fresh
  // enumeration, so they refer to the lists as they are now.
  bool Start(int captureIndex, int playbackIndex, ISoundDeviceClient* client) override {
    if (capture_ || playback_ || !client) return false;
    std::vector<AlsaPcm> in = ListAlsaPcms(true), out = ListAlsaPcms(false);
    if (captureIndex < 0 || captureIndex >= int(in.size()) || playbackIndex < 0 ||
        playbackIndex >= int(out.size()))
      return false;
    capture_ = OpenPcm(in[size_t(captureIndex)], true);
    playback_ = OpenPcm(out[size_t(playbackIndex)], false);
    // If only one side opened, Close releases it, so a failed Start leaves nothing open.
    if (!capture_ || !playback_) {
      Close();
      return false;
    }
    // client_ and stop_ are set before the threads are created, so both loops see them from their
    // first pass.
    client_ = client;
    stop_ = false;
    captureThread_ = std::thread([this] { CaptureLoop(); });
    playbackThread_ = std::thread([this] { PlaybackLoop(); });
    return true;
  }

  void Stop() override {
    // The threads are joined before Close, so neither loop is still using a handle when it is
    // closed. With no threads (never started or a failed Start), only the close and reset happen,
    // which the destructor relies on.
    stop_ = true;
    if (captureThread_.joinable()) captureThread_.join();
    if (playbackThread_.joinable()) playbackThread_.join();
    Close();
    client_ = nullptr;
  }

  IMixerSystem& Mixers() override { return *mixers_; }

 private:
  // Enumerates afresh on each call, so an index means a position in the current list.
  static bool Name(bool capture, int index, std::string* name) {
    std::vector<AlsaPcm> list = ListAlsaPcms(capture);
    if (index < 0 || index >= int(list.size())) return false;
    *name = list[size_t(index)].name;
    return true;
  }

  void Close() {
    if (capture_) snd_pcm_close(capture_);
    if (playback_) snd_pcm_close(playback_);
    capture_ = playback_ = nullptr;
  }

  // Starts capture explicitly, then reads whole periods. After a read error it recovers the stream
  // and starts it again. Only a full 480-frame read reaches the client; a short one is dropped.
  void CaptureLoop() {
    int16_t period[kDevicePeriod];
    snd_pcm_start(capture_);
    while (!stop_) {
      if (snd_pcm_wait(capture_, kWaitMs) == 0) continue;
      snd_pcm_sframes_t n = snd_pcm_readi(capture_, period, kDevicePeriod);
      if (n < 0) {
        snd_pcm_recover(capture_, int(n), 1);
        snd_pcm_start(capture_);
        continue;
      }
      if (n == kDevicePeriod) client_->OnDeviceCapture(period, kDevicePeriod);
    }
    // drop stops the stream at once and discards the frames still buffered.
    snd_pcm_drop(capture_);
  }

  // Asks the client for one period, then writes it, possibly in pieces: writei may accept fewer
  // frames, say 300 and then the remaining 180, so done carries the offset. After a write error
  // the stream is recovered and the same remainder is retried; Stop can end a period part-written.
  void PlaybackLoop() {
    int16_t period[kDevicePeriod];
    while (!stop_) {
      client_->OnDevicePlayback(period, kDevicePeriod);
      snd_pcm_sframes_t done = 0;
      while (!stop_ && done < kDevicePeriod) {
        if (snd_pcm_wait(playback_, kWaitMs) == 0) continue;
        snd_pcm_sframes_t n = snd_pcm_writei(playback_, period + done, snd_pcm_uframes_t(kDevicePeriod - done));
        if (n < 0) {
          snd_pcm_recover(playback_, int(n), 1);
          continue;
        }
        done += n;
      }
    }
    // drop discards what is still queued, so playback ends without draining.
    snd_pcm_drop(playback_);
  }

  std::unique_ptr<IMixerSystem> mixers_;
  snd_pcm_t* capture_ = nullptr;
  snd_pcm_t* playback_ = nullptr;
  ISoundDeviceClient* client_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread captureThread_;
  std::thread playbackThread_;
};

}  // namespace

std::unique_ptr<ISoundDevice> CreateAlsaSoundDevice() { return std::make_unique<AlsaSoundDevice>(); }

}  // namespace qv::sounddev
