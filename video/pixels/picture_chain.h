// The picture settings record and the per-render picture-processing chain that keeps them.
// The chain stores the settings, drawing width and picture format; no drawn picture passes
// through it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "video/pixels/bitmap_header.h"
#include "video/pixels/video_effect.h"

namespace qv::pixels {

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

// Offsets 0..46 of the record: the part the chain takes.
constexpr size_t kAppliedSettingsBytes = 47;

class CPictureChain : public CVideoEffect {
 public:
  CPictureChain();

  // Copies the header and the value and maps the header; returns nonzero when the format is
  // known (an unknown one leaves the colour-space id as it was).
  int SetFormat(const BITMAPINFOHEADER* format, int value);
  // Stores the drawing width; returns it.
  int SetWidth(int width);
  // Copies offsets 0..46 of s into the settings block; returns the drawing width.
  int ApplySettings(const VIDEO_RENDER_SETTINGS* s);

  int Width() const { return width_; }
  const VIDEO_RENDER_SETTINGS& Settings() const { return settings_; }
  uint32_t ColourSpace() const { return colourSpace_; }
  const int* Strides() const { return strides_; }
  const BITMAPINFOHEADER& Format() const { return format_; }
  int FormatValue() const { return value_; }

 private:
  int width_ = 0;
  VIDEO_RENDER_SETTINGS settings_;  // offsets 0..46 used
  int value_ = 0;
  int strides_[4] = {};
  uint32_t colourSpace_ = 0;
  BITMAPINFOHEADER format_ = {};
};

// Writes the defaults into offsets 0..46 and 48..67 (byte 47 untouched); returns s.
VIDEO_RENDER_SETTINGS* VideoFx_GetDefaultSettings(VIDEO_RENDER_SETTINGS* s);

}  // namespace qv::pixels
