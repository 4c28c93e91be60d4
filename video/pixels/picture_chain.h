// The picture settings record and the per-render picture-processing chain that keeps them.
// The chain stores the settings, drawing width and picture format; no drawn picture passes
// through it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "video/pixels/bitmap_header.h"
#include "video/pixels/render_settings.h"
#include "video/pixels/video_effect.h"

namespace qv::pixels {

using ::VIDEO_RENDER_SETTINGS;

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
