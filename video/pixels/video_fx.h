// The video effects entry layer: plain functions that create, forward to and destroy the
// effect objects (text overlay, picture chain, frame converter). Every forwarding function does
// nothing for a NULL object and returns 0 where it has a result.
#pragma once
#include <type_traits>

#include "video/pixels/colour_convert.h"
#include "video/pixels/colour_space.h"
#include "video/pixels/cpu.h"
#include "video/pixels/frame_converter.h"
#include "video/pixels/kernels.h"
#include "video/pixels/picture_chain.h"
#include "video/pixels/text_overlay.h"

namespace qv::pixels {

// New objects; NULL when memory runs out.
CVideoTextOverlay* VideoFx_CreateTextOverlay();
CPictureChain* VideoFx_CreatePictureChain();
CFrameConverter* VideoFx_CreateConverter();

// Deletes any effect object and sets *pp to NULL; returns nonzero, or 0 when pp or *pp is NULL.
int VideoFx_DestroyConverter(CVideoEffect** pp);
template <class T>
  requires std::is_base_of_v<CVideoEffect, T>
int VideoFx_DestroyConverter(T** pp) {
  if (pp == nullptr || *pp == nullptr) return 0;
  CVideoEffect* object = *pp;
  *pp = nullptr;
  return VideoFx_DestroyConverter(&object);
}

void VideoFx_SetTextOverlayFormat(CVideoTextOverlay* overlay, const BITMAPINFOHEADER* format);
void VideoFx_SetTextOverlayText(CVideoTextOverlay* overlay, const char* text);
void VideoFx_SetTextOverlayTextAt(CVideoTextOverlay* overlay, const char* text, int x, int y);
// Paints the overlay; a length greater than 0 that is smaller than the picture paints nothing.
void VideoFx_DrawTextOverlay(CVideoTextOverlay* overlay, BYTE* picture, int length);

// format: the 40-byte header (the caller's 52-byte format starts with it); value: callers give 0.
int VideoFx_SetPictureChainFormat(CPictureChain* chain, const BITMAPINFOHEADER* format, int value);
int VideoFx_SetPictureChainWidth(CPictureChain* chain, int width);
int VideoFx_ApplyPictureSettings(CPictureChain* chain, const VIDEO_RENDER_SETTINGS* settings);

void VideoFx_SetConverterFormat(CFrameConverter* conv, const BITMAPINFOHEADER* src, const BITMAPINFOHEADER* dst,
                                int flip);
void VideoFx_ConvertFrame(CFrameConverter* conv, const BYTE* src, int length, BYTE* dst);

}  // namespace qv::pixels
