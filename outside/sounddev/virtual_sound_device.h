// A sound device without hardware: capture comes from a signal (a WAV file, samples or
// silence), playback goes to memory and optionally a WAV file, and the played signal can be fed
// back into the capture through a delay and a gain, like a room echo. Periods are paced by the
// process clock in real time, run as fast as possible, or are pumped by the test itself.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/sounddev/fake_mixer.h"
#include "outside/sounddev/sound_device.h"
#include "outside/sounddev/wav_file.h"
#include "platform/os/sync.h"

namespace qv::sounddev {

// One reflection of the room: the played signal comes back after delayMs, scaled by gain.
struct EchoTap {
  int delayMs = 0;
  float gain = 0.0f;
};

struct VirtualSoundConfig {
  enum class Pacing {
    kRealTime,  // one period every 10 ms of the process clock, on the device thread
    kFast,      // periods back to back on the device thread
    kManual,    // no thread: the test calls Pump
  };
  Pacing pacing = Pacing::kRealTime;
  std::vector<std::string> captureNames{"Virtual Microphone"};
  std::vector<std::string> playbackNames{"Virtual Speakers"};
  // Capture signal at 48 kHz; captureWav (any rate, converted) replaces it when set.
  std::vector<int16_t> captureSignal;
  std::string captureWav;
  bool loopCapture = true;  // start again at the end, else silence after it
  // Played samples are kept in memory (PlayedSamples) up to this many, and written to
  // playbackWav when set.
  size_t keepPlayed = 48000 * 60;
  std::string playbackWav;
  // Room echo: the played signal returns in the capture after echoDelayMs, scaled by echoGain;
  // echoPath, when not empty, replaces that single reflection with several.
  int echoDelayMs = 0;
  float echoGain = 0.0f;
  std::vector<EchoTap> echoPath;
  // Mixer layouts, one per device index (default: one standard mixer).
  std::vector<FakeMixerLayout> mixers{FakeMixerLayout::Standard()};
};

class VirtualSoundDevice : public ISoundDevice {
 public:
  explicit VirtualSoundDevice(VirtualSoundConfig config);
  ~VirtualSoundDevice() override;

  int CaptureDeviceCount() override;
  int PlaybackDeviceCount() override;
  bool CaptureDeviceName(int index, std::string* name) override;
  bool PlaybackDeviceName(int index, std::string* name) override;
  bool Start(int captureIndex, int playbackIndex, ISoundDeviceClient* client) override;
  void Stop() override;
  IMixerSystem& Mixers() override { return mixers_; }
  FakeMixerSystem& FakeMixers() { return mixers_; }

  // Manual pacing: runs n periods (playback, then capture) on the caller's thread.
  void Pump(int periods);
  // Replaces the room's reflections from the next period on (the echo path changes mid-call).
  void SetEchoPath(std::vector<EchoTap> taps);
  // The next Start fails (once).
  void FailNextStart() { failNextStart_ = true; }

  bool Running() const { return running_; }
  int StartCount() const { return startCount_; }
  int StopCount() const { return stopCount_; }
  int LastCaptureIndex() const { return lastCapture_; }
  int LastPlaybackIndex() const { return lastPlayback_; }
  // Everything played so far (at 48 kHz, up to keepPlayed samples).
  std::vector<int16_t> PlayedSamples();
  // Everything captured so far, echo included (up to keepPlayed samples).
  std::vector<int16_t> CapturedSamples();

 private:
  void RunPeriod();
  void ThreadMain();

  VirtualSoundConfig config_;
  FakeMixerSystem mixers_;
  std::vector<int16_t> signal_;
  size_t signalPos_ = 0;
  // Reflections in samples and the ring of recently played samples they read.
  struct SampleTap {
    size_t delay;
    float gain;
  };
  std::mutex echoMutex_;
  std::vector<SampleTap> taps_;
  std::vector<int16_t> history_;
  size_t historyPos_ = 0;
  WavWriter wav_;
  std::mutex dataMutex_;
  std::vector<int16_t> played_;
  std::vector<int16_t> captured_;

  std::mutex runMutex_;  // serialises Start, Stop and Pump
  ISoundDeviceClient* client_ = nullptr;
  std::thread thread_;
  qv::os::Event stop_{true, false};
  std::atomic<bool> running_{false};
  std::atomic<bool> failNextStart_{false};
  std::atomic<int> startCount_{0};
  std::atomic<int> stopCount_{0};
  std::atomic<int> lastCapture_{-1};
  std::atomic<int> lastPlayback_{-1};
};

}  // namespace qv::sounddev
