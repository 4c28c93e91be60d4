// Rasterises lines of text into a one-byte-per-pixel mask (1 where the text is). The back end
// is FreeType with a CJK font found through fontconfig (text_raster_freetype.cpp).
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "video/pixels/bitmap_header.h"

namespace qv::pixels {

class TextRaster {
 public:
  // A rasteriser with the overlay font, or nullptr when no usable font is installed.
  static std::unique_ptr<TextRaster> Create();
  virtual ~TextRaster() = default;

  // Character height in pixels; 0 chooses the default height (16).
  virtual void SetHeight(int pixels) = 0;
  // Height of one line (ascent plus descent) in pixels.
  virtual int LineHeight() const = 0;
  // Advance width of a UTF-32 line in pixels.
  virtual int MeasureLine(std::u32string_view line) = 0;
  // Draws the line with its top at row `top` of a width x height mask, setting covered pixels to 1
  // and clipping to the mask.
  virtual void DrawLine(std::u32string_view line, BYTE* mask, int width, int height, int top) = 0;
};

// The font file the overlay uses ("" when fontconfig finds none with Chinese glyphs).
std::string OverlayFontFile();

}  // namespace qv::pixels
