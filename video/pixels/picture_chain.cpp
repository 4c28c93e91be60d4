/*
 * Keeps one render's picture settings, drawing width and format without touching any picture. The
 * constructor zero-fills the settings before loading defaults, so bReserved starts at 0. SetFormat
 * stores the header and value even when mapping fails, updating the id and strides only on
 * success.
 */
#include "video/pixels/picture_chain.h"

#include <cstring>

#include "video/pixels/colour_space.h"

namespace qv::pixels {

VIDEO_RENDER_SETTINGS* VideoFx_GetDefaultSettings(VIDEO_RENDER_SETTINGS* s) {
  if (s == nullptr) return nullptr;
  s->nHue = 0;
  s->nSaturation = 64;
  s->nDenoiseLuma = 150;
  s->nDenoiseChroma = 300;
  s->nDenoiseTemporal = 600;
  s->nSmoothThreshold = 40;
  s->nGain = 128;
  s->nOffset = 0;
  s->nGamma = 100;
  s->nPostProcStrength = 256;
  s->nPostProcLevel = 6;
  s->bDenoise = 1;
  s->bSmooth = 1;
  s->bPostProc = 1;
  const int32_t extra[5] = {0, 64, 128, 0, 100};
  std::memcpy(s->nExtra, extra, sizeof(extra));
  return s;
}

CPictureChain::CPictureChain() {
  std::memset(&settings_, 0, sizeof(settings_));
  VideoFx_GetDefaultSettings(&settings_);
}

int CPictureChain::SetFormat(const BITMAPINFOHEADER* format, int value) {
  if (format == nullptr) return 0;
  format_ = *format;
  value_ = value;
  uint32_t id = 0;
  int strides[4] = {};
  if (!VideoFx_ColourSpaceFromHeader(&id, strides, format)) return 0;
  colourSpace_ = id;
  std::memcpy(strides_, strides, sizeof(strides_));
  return 1;
}

int CPictureChain::SetWidth(int width) {
  width_ = width;
  return width_;
}

int CPictureChain::ApplySettings(const VIDEO_RENDER_SETTINGS* s) {
  // Only the first 47 bytes are taken, so bReserved and nExtra keep their earlier values; a null
  // record changes nothing.
  if (s != nullptr) std::memcpy(&settings_, s, kAppliedSettingsBytes);
  return width_;
}

}  // namespace qv::pixels
