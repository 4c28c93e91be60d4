// The render library's use of the picture library (converter, text overlay, picture chain):
// owning pointers and thin calls that take the drawing layer's bitmap records. Every call
// accepts a null object and then does nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/picture/bitmap.h"
#include "video/pixels/frame_converter.h"
#include "video/pixels/picture_chain.h"
#include "video/pixels/text_overlay.h"

using CVideoTextList = qv::pixels::CVideoTextList;

namespace qv::render {

using PictureChainPtr = std::unique_ptr<qv::pixels::CPictureChain>;
using TextOverlayPtr = std::unique_ptr<qv::pixels::CVideoTextOverlay>;
using TextListPtr = std::unique_ptr<qv::pixels::CVideoTextList>;
using ConverterPtr = std::unique_ptr<qv::pixels::CFrameConverter>;

PictureChainPtr MakePictureChain();
void SetPictureChainFormat(const PictureChainPtr& chain, const BITMAPINFO* format);
void SetPictureChainWidth(const PictureChainPtr& chain, int width);
void ApplySettings(const PictureChainPtr& chain, const VIDEO_RENDER_SETTINGS* settings);
void GetDefaultRenderSettings(VIDEO_RENDER_SETTINGS* settings);

TextOverlayPtr MakeTextOverlay();
void SetOverlayFormat(const TextOverlayPtr& overlay, const BITMAPINFOHEADER* format);
void SetOverlayText(const TextOverlayPtr& overlay, const char* text);
// Paints the text into picture (length bytes, at least one picture of the overlay's format).
void DrawOverlay(const TextOverlayPtr& overlay, uint8_t* picture, int length);
void SetTextListFormat(const TextListPtr& list, const BITMAPINFOHEADER* format);

ConverterPtr MakeConverter();
// Converts from source to destination format (same size), flip flag 0.
void SetConverterFormat(const ConverterPtr& converter, const BITMAPINFOHEADER* source,
                        const BITMAPINFOHEADER* destination);
// Converts one picture of length bytes into destination (which holds the destination picture
// with rows padded to 4 bytes).
void ConvertFrame(const ConverterPtr& converter, const uint8_t* source, int length, uint8_t* destination);
// Bytes the converter reads from one picture of this format; 0 when it cannot convert it.
size_t PictureBytesOf(const BITMAPINFOHEADER& format);

}  // namespace qv::render
