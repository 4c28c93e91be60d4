// QvVCap exports of the entry layer (the capture-object exports come with the capture encoder).
#include "outside/videocodec/qv_codec.h"
#include "video/capture/ds_capture.h"
#include "video/capture/qvvcap.h"
#include "video/capture/vcap_module.h"

extern "C" {

// Passes the caller's buffer and length straight through to CDSCapture::GetDevicesName and returns
// its result unchanged.
__attribute__((visibility("default"))) int TolvarVGetDevicesName(int index, char* buffer, int bufferLength) {
  return qv::vcap::CDSCapture::GetDevicesName(index, buffer, bufferLength);
}

__attribute__((visibility("default"))) int TolvarVGetDevicesCount() { return qv::vcap::CDSCapture::GetDevicesCount(); }

__attribute__((visibility("default"))) int TolvarVGetCodecCount() { return VIDEO_Codec_GetCount(); }

// Both reserved arguments reach VIDEO_Codec_GetName untouched, and its result comes back
// unchanged.
__attribute__((visibility("default"))) int TolvarVGetCodecName(int index, int reserved1, int reserved2) {
  return VIDEO_Codec_GetName(index, reserved1, reserved2);
}

__attribute__((visibility("default"))) int TolvarVInitialize() { return qv::vcap::Initialize(); }

// Only stores the three values through KeepCustomLevel and always reports 1.
__attribute__((visibility("default"))) int TolvarVSetCustomLevel(void* level, uint8_t flag, int value) {
  qv::vcap::KeepCustomLevel(level, flag, value);
  return 1;
}

// Does no teardown and always reports 1, so the state Initialize set up stays in place.
__attribute__((visibility("default"))) int TolvarVUninitialize() { return 1; }
}
