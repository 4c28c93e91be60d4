/*
 * Forwards the render's picture work to the VideoFx functions. Each Make call wraps a newly
 * created object in its owning pointer. The Set, Draw and Convert calls pass that object and the
 * given headers or buffers through, returning early when a header, picture or buffer pointer is
 * null. The text list is the one object called through its own method.
 */
#include "video/render/fx.h"

#include "video/pixels/video_fx.h"

using namespace qv::pixels;

namespace qv::render {

PictureChainPtr MakePictureChain() { return PictureChainPtr(VideoFx_CreatePictureChain()); }

void SetPictureChainFormat(const PictureChainPtr& chain, const BITMAPINFO* format) {
  if (!format) return;
  // Only the header reaches the chain, with a flag of 0.
  VideoFx_SetPictureChainFormat(chain.get(), &format->bmiHeader, 0);
}

void SetPictureChainWidth(const PictureChainPtr& chain, int width) { VideoFx_SetPictureChainWidth(chain.get(), width); }

void ApplySettings(const PictureChainPtr& chain, const VIDEO_RENDER_SETTINGS* settings) {
  if (settings) VideoFx_ApplyPictureSettings(chain.get(), settings);
}

void GetDefaultRenderSettings(VIDEO_RENDER_SETTINGS* settings) {
  if (settings) VideoFx_GetDefaultSettings(settings);
}

TextOverlayPtr MakeTextOverlay() { return TextOverlayPtr(VideoFx_CreateTextOverlay()); }

void SetOverlayFormat(const TextOverlayPtr& overlay, const BITMAPINFOHEADER* format) {
  if (!format) return;
  VideoFx_SetTextOverlayFormat(overlay.get(), format);
}

void SetOverlayText(const TextOverlayPtr& overlay, const char* text) { VideoFx_SetTextOverlayText(overlay.get(), text); }

void DrawOverlay(const TextOverlayPtr& overlay, uint8_t* picture, int length) {
  if (picture) VideoFx_DrawTextOverlay(overlay.get(), picture, length);
}

void SetTextListFormat(const TextListPtr& list, const BITMAPINFOHEADER* format) {
  // Unlike the other calls, this one checks the list itself before using it.
  if (!list || !format) return;
  list->SetFormat(format);
}

ConverterPtr MakeConverter() { return ConverterPtr(VideoFx_CreateConverter()); }

void SetConverterFormat(const ConverterPtr& converter, const BITMAPINFOHEADER* source,
                        const BITMAPINFOHEADER* destination) {
  if (!source || !destination) return;
  VideoFx_SetConverterFormat(converter.get(), source, destination, 0);
}

void ConvertFrame(const ConverterPtr& converter, const uint8_t* source, int length, uint8_t* destination) {
  if (source && destination) VideoFx_ConvertFrame(converter.get(), source, length, destination);
}

size_t PictureBytesOf(const BITMAPINFOHEADER& format) {
  uint32_t id = 0;
  int strides[4] = {};
  // A format the colour-space lookup does not recognize gives 0; otherwise the count comes from
  // the header alone.
  if (!VideoFx_ColourSpaceFromHeader(&id, strides, &format)) return 0;
  return HeaderPictureBytes(format);
}

}  // namespace qv::render
