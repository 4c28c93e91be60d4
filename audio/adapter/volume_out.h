// CVolumeOut: the volume and mute of a playback device's loudspeaker line, through the mixer
// of that device. Mixer errors are logged at level 2 and read as -1 (volumes, ranges) or 0
// (availability, mute).
#pragma once
#include <cstdint>
#include <memory>

#include "audio/adapter/volume_in.h"
#include "outside/sounddev/mixer.h"

class CVolumeOut {
 public:
  explicit CVolumeOut(qv::sounddev::IMixerSystem& mixers);
  CVolumeOut(const CVolumeOut&) = delete;
  CVolumeOut& operator=(const CVolumeOut&) = delete;

  // 1 when the line has an enabled volume control.
  virtual int IsAvailable();
  // The volume range when available, else -1.
  virtual int GetSteps();
  virtual int GetMinimum();
  virtual int GetMaximum();
  // The first channel's volume; -1 when not available, closed, or the read fails.
  virtual int GetCurrentVolume();
  // Writes every channel; ignored when not available, closed or outside the range.
  virtual void SetCurrentVolume(unsigned value);
  // Called with the new volume when it changes from outside; set before OpenDevice.
  virtual void SetVolumeCallback(VolumeNotify callback, void* user);
  virtual ~CVolumeOut();
  // Opens the mixer of playback device `device` and finds the line of componentType; 1 on
  // success.
  virtual int OpenDevice(int device, qv::sounddev::MixerComponent componentType);
  virtual void Close();
  // Called with the new mute state when it changes from outside; set before OpenDevice.
  virtual void SetMuteCallback(VolumeNotify callback, void* user);
  // Writes the mute control; 1 on success, 0 without a mute control, closed, or on failure.
  virtual int SetMute(int mute);
  // The mute control's value; 0 without a mute control, closed, or on failure.
  virtual int GetMute();
  // Opens the mixer and finds the line and its controls; 1 on success.
  virtual int Init(qv::sounddev::MixerComponent componentType);
  // Reacts to a change notice of the mixer for control `controlId`.
  virtual void OnControlChange(uint32_t controlId);

  bool IsOpen() const { return open_; }
  int Device() const { return device_; }

 private:
  qv::sounddev::IMixerSystem& mixers_;
  qv::sounddev::MixerComponent componentType_ = qv::sounddev::MixerComponent::kDstSpeakers;
  bool open_ = false;
  bool available_ = false;
  int device_ = -1;
  std::unique_ptr<qv::sounddev::IMixer> mixer_;
  uint32_t lineId_ = 0;
  int channels_ = 0;
  int64_t volumeControlId_ = -1;
  int64_t muteControlId_ = -1;
  uint32_t minimum_ = 0;
  uint32_t maximum_ = 0;
  uint32_t steps_ = 0;
  VolumeNotify volumeCallback_ = nullptr;
  void* volumeUser_ = nullptr;
  VolumeNotify muteCallback_ = nullptr;
  void* muteUser_ = nullptr;
};
