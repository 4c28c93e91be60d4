// CVolumeHolder: one CVolumeIn and one CVolumeOut, bound to the capture and playback devices
// the engine opens.
#pragma once
#include "audio/adapter/volume_in.h"
#include "audio/adapter/volume_out.h"

class CVolumeHolder {
 public:
  explicit CVolumeHolder(qv::sounddev::IMixerSystem& mixers);
  // Closes the output control, then the input control.
  virtual ~CVolumeHolder();
  CVolumeHolder(const CVolumeHolder&) = delete;
  CVolumeHolder& operator=(const CVolumeHolder&) = delete;

  // Closes the input control and opens it on the capture device; 1 when that succeeds.
  int SelectInputDevice(int waveInDevice);
  // Closes the output control and opens it on the playback device's loudspeaker line; 1 when
  // that succeeds.
  int SelectOutputDevice(int waveOutDevice);

  CVolumeIn& In() { return in_; }
  CVolumeOut& Out() { return out_; }
  int InputDevice() const { return inputDevice_; }
  int OutputDevice() const { return outputDevice_; }

 private:
  CVolumeIn in_;
  CVolumeOut out_;
  int inputDevice_ = -1;
  int outputDevice_ = -1;
};
