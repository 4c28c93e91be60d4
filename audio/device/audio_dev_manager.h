// CAudioDevManager: the sound device manager over the voice kit. The library holds one for the
// process (device_exports.cpp); tests build their own over a kit with a virtual device.
#pragma once
#include <atomic>

#include "audio/device/audio_dev.h"
#include "outside/sounddev/voice_kit.h"
#include "platform/os/sync.h"

class CAudioDevManager : public IAudioDevManager {
 public:
  // Passes the default switches to the kit and initialises it with the manager's callbacks.
  explicit CAudioDevManager(qv::sounddev::VoiceKit& kit);
  // Shuts the kit down.
  ~CAudioDevManager() override;

  void SetCaptureSink(IAudioCaptureSink* sink) override;
  void SetPlaybackSource(IAudioPlaybackSource* source) override;
  BOOL OpenPlayback(int device) override;
  int ClosePlayback() override;
  BOOL OpenCapture(int device) override;
  int CloseCapture() override;
  BOOL SetPlayVolume(int volume) override;
  int GetPlayVolume() override;
  int SetPlayMute(int mute) override;
  void SetCapVolume(int volume) override;
  int GetCapVolume() override;
  int SetCapMute(int mute) override;
  BOOL GetSwitch(int kind, int* value) override;
  int SetSwitch(int kind, int value) override;
  int GetSampleRate() override;
  BOOL SetSampleRate(int rate) override;

  static constexpr int kPlayVolumeFallback = 30;
  static constexpr int kCapVolumeFallback = 3000;

 private:
  static void CaptureCallback(void* user, const short* pcm, int* bytes);
  static void PlaybackCallback(void* user, short* buffer, int* length);
  BOOL Open(bool capture, int device);
  int Close(bool capture);
  void PassSwitches();
  std::atomic<uint8_t>* SwitchByte(int kind);

  qv::sounddev::VoiceKit& kit_;
  // Switch bytes in the order kind 4, kind 3, kind 1, kind 2.
  std::atomic<uint8_t> switchKind4_{2};
  std::atomic<uint8_t> switchKind3_{1};
  std::atomic<uint8_t> switchKind1_{1};
  std::atomic<uint8_t> switchKind2_{1};
  std::atomic<int> sampleRate_{16000};
  std::atomic<uint8_t> inputDevice_{0};
  std::atomic<uint8_t> outputDevice_{0};
  std::atomic<BOOL> captureOpen_{0};
  std::atomic<BOOL> playbackOpen_{0};
  qv::os::CriticalSection captureLock_;
  IAudioCaptureSink* captureSink_ = nullptr;
  qv::os::CriticalSection playbackLock_;
  IAudioPlaybackSource* playbackSource_ = nullptr;
  qv::os::CriticalSection controlLock_;  // open and close from more than one client thread
};
