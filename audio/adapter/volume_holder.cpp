/*
 * Owns one input and one output volume control; selecting a device closes that control, records
 * the device number, then reopens it there.
 */
#include "audio/adapter/volume_holder.h"

CVolumeHolder::CVolumeHolder(qv::sounddev::IMixerSystem& mixers) : in_(mixers), out_(mixers) {}

CVolumeHolder::~CVolumeHolder() {
  out_.Close();
  in_.Close();
}

int CVolumeHolder::SelectInputDevice(int waveInDevice) {
  in_.Close();
  inputDevice_ = waveInDevice;
  return in_.Open(waveInDevice) ? 1 : 0;
}

int CVolumeHolder::SelectOutputDevice(int waveOutDevice) {
  out_.Close();
  outputDevice_ = waveOutDevice;
  return out_.OpenDevice(waveOutDevice, qv::sounddev::MixerComponent::kDstSpeakers) ? 1 : 0;
}
