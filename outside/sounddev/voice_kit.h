// The voice kit: runs the sound devices, processes the captured and played signal
// (voice_processor.h) and exchanges 10-ms blocks with its client through two callbacks. The
// process has one kit (ProcessVoiceKit); tests build their own over a virtual device.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "outside/sounddev/sound_device.h"
#include "outside/sounddev/voice_processor.h"

namespace qv::sounddev {

// Capture: one processed block and a pointer to its byte count (320 at 16 kHz, 160 at 8 kHz).
using KitCaptureCallback = void (*)(void* user, const short* pcm, int* bytes);
// Playback: the kit's buffer (960 bytes) and a pointer to a length that holds the buffer length
// on entry; the kit takes one block at the chosen rate out of the buffer whatever is stored.
using KitPlaybackCallback = void (*)(void* user, short* buffer, int* length);

class VoiceKit : private ISoundDeviceClient {
 public:
  static constexpr int kBufferBytes = 960;
  static constexpr int kSteerPeriodBlocks = 20;  // mixer gain steering every 200 ms

  explicit VoiceKit(std::unique_ptr<ISoundDevice> device);
  ~VoiceKit() override;
  VoiceKit(const VoiceKit&) = delete;
  VoiceKit& operator=(const VoiceKit&) = delete;

  // history: 0..12, values below 4 taken as 4 (the reference history is sized by the echo
  // canceller's tail here, so it only is checked); dump is accepted and no dump files are made.
  // Result 1, or 0 for a history outside 0..12.
  int Initialise(int history, int dump, KitCaptureCallback capture, KitPlaybackCallback playback, void* user);
  // Kinds 1 to 4 (see VoiceSwitches); takes effect at the next block while running.
  void ConfigureSwitches(int kind1, int kind2, int kind3, int kind4);
  // Chooses the devices and the client's rate for the next Start and opens their mixers.
  // Result 1 when both mixers opened, 0 otherwise (the devices may still start).
  int SelectDevices(int inputIndex, int outputIndex, int rate);
  // Opens and starts both devices; nonzero on success (0 also when already running).
  int Start();
  // Stops both devices; 1 when the kit was running, 0 if not.
  int Stop();
  // Waits up to 100 ms for a running kit to stop, stops it, and closes its mixers.
  void Shutdown();

  // Raw mixer values (normally 0..65535). Set writes every channel; Get gives the first.
  // False when the mixer is not open or the control is missing or fails.
  bool SetCaptureVolume(int volume);
  bool GetCaptureVolume(int* volume);
  bool SetPlaybackVolume(int volume);
  bool GetPlaybackVolume(int* volume);
  // Exactly 1 mutes: processed capture blocks become silence / the device plays silence.
  void SetCaptureMute(int mute) { captureMute_ = mute; }
  void SetPlaybackMute(int mute) { playbackMute_ = mute; }
  // 8000 or 16000 (result 1); any other rate returns 0. Applies at the next Start.
  int SetSampleRate(int rate);

  bool Running() const { return running_; }
  // The switches last configured.
  VoiceSwitches Switches() const;
  ISoundDevice& Device() { return *device_; }

 private:
  struct MixerControlRef {
    std::unique_ptr<IMixer> mixer;
    uint32_t controlId = 0;
    int channels = 0;
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    bool valid = false;
  };
  void OnDeviceCapture(const int16_t* pcm, int samples) override;
  void OnDevicePlayback(int16_t* pcm, int samples) override;
  void SteerCaptureVolume(double energy);
  bool SetVolume(MixerControlRef& ref, int volume);
  bool GetVolume(MixerControlRef& ref, int* volume);
  static void OpenInputMixer(IMixerSystem& system, int device, MixerControlRef* ref);
  static void OpenOutputMixer(IMixerSystem& system, int device, MixerControlRef* ref);

  std::unique_ptr<ISoundDevice> device_;
  std::mutex controlMutex_;  // Start, Stop, device and rate choice
  KitCaptureCallback captureCb_ = nullptr;
  KitPlaybackCallback playbackCb_ = nullptr;
  void* user_ = nullptr;
  std::atomic<uint32_t> switches_;
  int inputIndex_ = 0;
  int outputIndex_ = 0;
  int rate_ = 16000;
  std::atomic<bool> running_{false};
  std::unique_ptr<VoiceProcessor> processor_;
  std::atomic<int> captureMute_{0};
  std::atomic<int> playbackMute_{0};
  int steerCount_ = 0;
  double steerEnergy_ = 0;

  std::mutex mixerMutex_;
  MixerControlRef inputVolume_;
  MixerControlRef outputVolume_;
};

// The process's kit. Its device is the one installed with SetProcessSoundDevice, else the one
// QV_SOUND_DEVICE names: "virtual" (a real-time virtual device that captures
// QV_SOUND_CAPTURE_WAV, or silence, and writes QV_SOUND_PLAYBACK_WAV when set), else ALSA.
VoiceKit& ProcessVoiceKit();
// Installs the device the process kit will use; only before its first use.
void SetProcessSoundDevice(std::unique_ptr<ISoundDevice> device);

}  // namespace qv::sounddev
