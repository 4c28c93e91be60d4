/*
 * Controls the volume and mute of one destination line on a playback device's mixer. OpenDevice
 * runs Init, which opens the mixer, finds the line of the given component, and stores its volume
 * control's id and range and, if there is one, its mute control's id. available_ only says that
 * the volume control is enabled, while open_ says that Init reached its end. Volume reads and
 * writes move channels_ values, one per channel of the line, while mute moves a single value.
 * Change notices reach OnControlChange only when a callback was set before opening.
 */
#include "audio/adapter/volume_out.h"

#include <vector>

#include "foundation/log.h"

using qv::sounddev::kMixerOk;
using qv::sounddev::MixerComponent;
using qv::sounddev::MixerControl;
using qv::sounddev::MixerControlType;
using qv::sounddev::MixerLine;

CVolumeOut::CVolumeOut(qv::sounddev::IMixerSystem& mixers) : mixers_(mixers) {}

CVolumeOut::~CVolumeOut() { Close(); }

// These answers depend only on available_, which Close leaves as it is, so the last range is still
// reported after Close.
int CVolumeOut::IsAvailable() { return available_ ? 1 : 0; }
int CVolumeOut::GetSteps() { return available_ ? int(steps_) : -1; }
int CVolumeOut::GetMinimum() { return available_ ? int(minimum_) : -1; }
int CVolumeOut::GetMaximum() { return available_ ? int(maximum_) : -1; }

int CVolumeOut::GetCurrentVolume() {
  if (!available_ || !open_ || volumeControlId_ < 0 || channels_ <= 0) return -1;
  // There is one slot per channel, and only values[0] is returned. For example, a stereo line
  // reading {40000, 30000} gives 40000.
  std::vector<int32_t> values(static_cast<size_t>(channels_), 0);
  const int r = mixer_->GetValues(uint32_t(volumeControlId_), channels_, values.data());
  if (r != kMixerOk) {
    LogPrintLevel(2, "<CVolumeOut::GetCurrentVolume>,Could not get volume. mmResult=%d\n", r);
    return -1;
  }
  return values[0];
}

void CVolumeOut::SetCurrentVolume(unsigned value) {
  if (!available_ || !open_ || volumeControlId_ < 0 || channels_ <= 0) return;
  if (value < minimum_ || value > maximum_) return;
  // Every channel gets the same value.
  std::vector<int32_t> values(static_cast<size_t>(channels_), static_cast<int32_t>(value));
  const int r = mixer_->SetValues(uint32_t(volumeControlId_), channels_, values.data());
  if (r != kMixerOk) LogPrintLevel(2, "<CVolumeOut::SetCurrentVolume> Could not set volume(%d) mmResult=%d\n", int(value), r);
}

void CVolumeOut::SetVolumeCallback(VolumeNotify callback, void* user) {
  volumeCallback_ = callback;
  volumeUser_ = user;
}

void CVolumeOut::SetMuteCallback(VolumeNotify callback, void* user) {
  muteCallback_ = callback;
  muteUser_ = user;
}

int CVolumeOut::SetMute(int mute) {
  // The mute value is written unchanged, with no range check.
  if (muteControlId_ < 0 || !open_) return 0;
  const int32_t v = mute;
  const int r = mixer_->SetValues(uint32_t(muteControlId_), 1, &v);
  if (r != kMixerOk) {
    LogPrintLevel(2, "<CVolumeOut::SetMute>,Set Mute failed,mmResult = %d\n", r);
    return 0;
  }
  return 1;
}

int CVolumeOut::GetMute() {
  if (muteControlId_ < 0 || !open_) return 0;
  int32_t v = 0;
  const int r = mixer_->GetValues(uint32_t(muteControlId_), 1, &v);
  if (r != kMixerOk) {
    LogPrintLevel(2, "<CVolumeOut::GetMute>,Get Mute failed,mmResult = %d\n", r);
    return 0;
  }
  // The raw control value is returned, not only 0 or 1.
  return v;
}

int CVolumeOut::OpenDevice(int device, MixerComponent componentType) {
  if (open_) Close();
  device_ = device;
  componentType_ = componentType;
  // A failed Init may have left a mixer open, and Close drops it.
  if (!Init(componentType)) {
    Close();
    return 0;
  }
  return 1;
}

int CVolumeOut::Init(MixerComponent componentType) {
  // A new line: nothing of a previous one stays valid.
  available_ = false;
  volumeControlId_ = -1;
  muteControlId_ = -1;
  // With no mixers this returns 0 without logging.
  if (mixers_.DeviceCount() == 0) return 0;
  int r = mixers_.Open(device_, false, &mixer_);
  if (r != kMixerOk) {
    LogPrintLevel(2, "<CVolumeOut::Init>,Could not open Mixer. mmResult=%d\n", r);
    return 0;
  }
  // The listener holds this and is dropped with mixer_ in Close.
  if (volumeCallback_ || muteCallback_) mixer_->SetChangeListener([this](uint32_t id) { OnControlChange(id); });
  MixerLine line;
  r = mixer_->GetDestination(componentType, &line);
  if (r != kMixerOk) {
    LogPrintLevel(2, "<CVolumeOut::Init>,Could not get component. mmResult=%d\n", r);
    return 0;
  }
  MixerControl volume;
  r = mixer_->GetControl(line.lineId, MixerControlType::kVolume, &volume);
  if (r != kMixerOk) {
    LogPrintLevel(2, "<CVolumeOut::Init>,Could not get the Source line Volume Control. mmResult=%d\n", r);
    return 0;
  }
  // A disabled control is still recorded and open_ still becomes true. IsOpen is then true while
  // IsAvailable is 0, and the volume calls do nothing.
  if (volume.disabled) {
    LogPrintLevel(2, "<CVolumeOut::Init>, The Volume Control is disabled.\n");
  } else {
    available_ = true;
  }
  channels_ = line.channels;
  lineId_ = line.lineId;
  volumeControlId_ = volume.controlId;
  minimum_ = volume.minimum;
  maximum_ = volume.maximum;
  steps_ = volume.steps;
  MixerControl mute;
  r = mixer_->GetControl(line.lineId, MixerControlType::kMute, &mute);
  // A missing mute control is not fatal. SetMute and GetMute then return 0.
  if (r != kMixerOk) {
    LogPrintLevel(2, "<CVolumeOut::Init>,Could not get the Mute Volume Control. mmResult=%d\n", r);
  } else {
    muteControlId_ = mute.controlId;
  }
  open_ = true;
  return 1;
}

void CVolumeOut::Close() {
  // The ids and range are kept, and Init resets them at the next open.
  mixer_.reset();
  open_ = false;
}

void CVolumeOut::OnControlChange(uint32_t controlId) {
  // The volume id is checked before the mute id. A mute notice is passed on with whatever GetMute
  // returns, including 0 after a failed read.
  if (volumeControlId_ >= 0 && uint32_t(volumeControlId_) == controlId) {
    const int v = GetCurrentVolume();
    if (v != -1 && volumeCallback_) volumeCallback_(v, volumeUser_);
  } else if (muteControlId_ >= 0 && uint32_t(muteControlId_) == controlId) {
    const int m = GetMute();
    if (muteCallback_) muteCallback_(m, muteUser_);
  }
}
