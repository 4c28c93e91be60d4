// The media-sharing encoder parameter records the host fills (in-process records).
#pragma once
#include <cstdint>

#include "foundation/wave_format.h"

struct MEDIA_AUDIO_ENC_PARAM {
  uint16_t wCodecKind;   // 0 WMA, 1 speech codec
  uint32_t dwBitrate;    // bit/s wanted
  uint32_t dwVBR;
  uint32_t dwVBRQuality;
  WAVEFORMATEX wfx;      // the PCM that will be fed
};

struct MEDIA_VIDEO_ENC_PARAM {
  uint16_t wWidth;
  uint16_t wHeight;
  uint16_t wFrameRate;
  uint16_t wBitCount;
  uint32_t dwFourCC;       // of the frames fed; 0 = RGB
  uint16_t wCodecVersion;  // 0 WMV1, 1 WMV2, 2 WMV3
  uint16_t wReserved;
  uint16_t wKeyInterval;   // frames
  uint16_t wQuality;
  uint16_t wQuality2;      // stored, not read by the encoder
  uint32_t dwBitrate;      // bit/s
};
