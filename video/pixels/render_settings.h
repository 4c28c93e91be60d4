// The picture settings record handed from the host through the render library to the picture
// chain (a record only, so the render library's host header can carry it).
#pragma once
#include <cstddef>
#include <cstdint>

// The 68-byte picture settings handed from the host through the render library.
struct VIDEO_RENDER_SETTINGS {
  int32_t nHue;              // degrees, -180..180
  int32_t nSaturation;       // 1/64
  int32_t nDenoiseLuma;      // hundredths
  int32_t nDenoiseChroma;    // hundredths
  int32_t nDenoiseTemporal;  // hundredths
  int32_t nSmoothThreshold;  // block difference
  int32_t nGain;             // 1/128, 0..256
  int32_t nOffset;           // added after the gain
  int32_t nGamma;            // hundredths
  int32_t nPostProcStrength;
  int32_t nPostProcLevel;    // 0..6
  uint8_t bDenoise;
  uint8_t bSmooth;
  uint8_t bPostProc;
  uint8_t bReserved;         // never written by the defaults
  int32_t nExtra[5];         // carried with the record, not applied
};
static_assert(sizeof(VIDEO_RENDER_SETTINGS) == 68);
static_assert(offsetof(VIDEO_RENDER_SETTINGS, bDenoise) == 44);
static_assert(offsetof(VIDEO_RENDER_SETTINGS, nExtra) == 48);
