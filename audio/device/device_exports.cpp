// Exports 1 to 5 of QvAudDev: the process-wide sound device manager and the device counts and
// names. The manager is built on first use; the library builds it at load (qvauddev_module.cpp).
#include <algorithm>
#include <cstring>
#include <string>

#include "audio/device/audio_dev_manager.h"

#define QV_EXPORT __attribute__((visibility("default")))

namespace {

int CopyName(bool ok, const std::string& name, char* buf, WORD bufLen) {
  if (!ok || !buf || name.size() >= bufLen) return 0;
  std::memcpy(buf, name.c_str(), name.size() + 1);
  return int(name.size());
}

}  // namespace

extern "C" {

QV_EXPORT IAudioDevManager* GetAudioDevManager() {
  static CAudioDevManager manager(qv::sounddev::ProcessVoiceKit());
  return &manager;
}

QV_EXPORT int GetCapDevCount() { return qv::sounddev::ProcessVoiceKit().Device().CaptureDeviceCount(); }

QV_EXPORT int GetCapDevName(BYTE index, char* buf, WORD bufLen) {
  std::string name;
  bool ok = qv::sounddev::ProcessVoiceKit().Device().CaptureDeviceName(index, &name);
  return CopyName(ok, name, buf, bufLen);
}

QV_EXPORT int GetPlayDevCount() { return qv::sounddev::ProcessVoiceKit().Device().PlaybackDeviceCount(); }

QV_EXPORT int GetPlayDevName(BYTE index, char* buf, WORD bufLen) {
  std::string name;
  bool ok = qv::sounddev::ProcessVoiceKit().Device().PlaybackDeviceName(index, &name);
  return CopyName(ok, name, buf, bufLen);
}

}  // extern "C"
