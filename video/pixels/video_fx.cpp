/*
 * Plain functions over the effect objects. Creation uses nothrow new, so a failed allocation
 * returns NULL, and destruction goes through CVideoEffect's virtual destructor whatever the
 * concrete type.
 */
#include "video/pixels/video_fx.h"

#include <new>

namespace qv::pixels {

CVideoTextOverlay* VideoFx_CreateTextOverlay() { return new (std::nothrow) CVideoTextOverlay(); }
CPictureChain* VideoFx_CreatePictureChain() { return new (std::nothrow) CPictureChain(); }
CFrameConverter* VideoFx_CreateConverter() { return new (std::nothrow) CFrameConverter(); }

// Deleting through the base pointer runs the concrete destructor; clearing *pp makes a repeated
// call return 0 instead of deleting again.
int VideoFx_DestroyConverter(CVideoEffect** pp) {
  if (pp == nullptr || *pp == nullptr) return 0;
  delete *pp;
  *pp = nullptr;
  return 1;
}

void VideoFx_SetTextOverlayFormat(CVideoTextOverlay* overlay, const BITMAPINFOHEADER* format) {
  if (overlay != nullptr) overlay->SetFormat(format);
}

void VideoFx_SetTextOverlayText(CVideoTextOverlay* overlay, const char* text) {
  if (overlay != nullptr) overlay->SetText(text);
}

void VideoFx_SetTextOverlayTextAt(CVideoTextOverlay* overlay, const char* text, int x, int y) {
  if (overlay != nullptr) overlay->SetTextAt(text, x, y);
}

void VideoFx_DrawTextOverlay(CVideoTextOverlay* overlay, BYTE* picture, int length) {
  if (overlay != nullptr) overlay->Draw(picture, length);
}

int VideoFx_SetPictureChainFormat(CPictureChain* chain, const BITMAPINFOHEADER* format, int value) {
  return chain != nullptr ? chain->SetFormat(format, value) : 0;
}

int VideoFx_SetPictureChainWidth(CPictureChain* chain, int width) {
  return chain != nullptr ? chain->SetWidth(width) : 0;
}

int VideoFx_ApplyPictureSettings(CPictureChain* chain, const VIDEO_RENDER_SETTINGS* settings) {
  return chain != nullptr ? chain->ApplySettings(settings) : 0;
}

void VideoFx_SetConverterFormat(CFrameConverter* conv, const BITMAPINFOHEADER* src, const BITMAPINFOHEADER* dst,
                                int flip) {
  if (conv != nullptr) conv->SetFormat(src, dst, flip);
}

void VideoFx_ConvertFrame(CFrameConverter* conv, const BYTE* src, int length, BYTE* dst) {
  if (conv != nullptr) conv->Convert(src, length, dst);
}

}  // namespace qv::pixels
