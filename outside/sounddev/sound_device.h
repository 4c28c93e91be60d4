// Device back end of the voice kit: the capture and playback devices, always run together at
// 48 kHz, 16-bit mono, in 10-ms periods of 480 samples, and the mixers that serve them.
// Back ends: ALSA (alsa_sound_device.cpp) and the virtual device (virtual_sound_device.h).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "outside/sounddev/mixer.h"

namespace qv::sounddev {

constexpr int kDeviceRate = 48000;
constexpr int kDevicePeriod = 480;  // samples per 10-ms period

// Receives the device periods. Capture and playback may come on different threads.
class ISoundDeviceClient {
 public:
  virtual ~ISoundDeviceClient() = default;
  // One period just captured.
  virtual void OnDeviceCapture(const int16_t* pcm, int samples) = 0;
  // Fill one period to be played next.
  virtual void OnDevicePlayback(int16_t* pcm, int samples) = 0;
};

class ISoundDevice {
 public:
  virtual ~ISoundDevice() = default;
  virtual int CaptureDeviceCount() = 0;
  virtual int PlaybackDeviceCount() = 0;
  // The device's name; false when the index is out of range or the query fails.
  virtual bool CaptureDeviceName(int index, std::string* name) = 0;
  virtual bool PlaybackDeviceName(int index, std::string* name) = 0;
  // Opens and starts both devices; the client is called until Stop returns. False (nothing
  // running) when either device cannot be opened.
  virtual bool Start(int captureIndex, int playbackIndex, ISoundDeviceClient* client) = 0;
  // Stops both devices; no client call is running or made once it returns.
  virtual void Stop() = 0;
  // The mixers of these devices (the same object for the device's lifetime).
  virtual IMixerSystem& Mixers() = 0;
};

// The sound cards' PCM devices as ALSA lists them ("plughw:card,device"); zero devices and a
// failing Start when the machine has no sound card.
std::unique_ptr<ISoundDevice> CreateAlsaSoundDevice();

}  // namespace qv::sounddev
