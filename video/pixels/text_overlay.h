// Text overlay: one block of text rasterised once into a mask, then painted straight into each
// picture (16-, 24-, 32-bit RGB bottom-up, YUY2 and UYVY top-down), clipped to the picture.
// Font size and colour come from "lumora.ini" in the program's folder; texts are GBK.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "video/pixels/bitmap_header.h"
#include "video/pixels/text_raster.h"
#include "video/pixels/video_effect.h"

namespace qv::pixels {

class CVideoTextOverlay : public CVideoEffect {
 public:
  CVideoTextOverlay();
  ~CVideoTextOverlay() override;

  // Chooses the font height for the current picture size and reads the library's text colour
  // from the ini file, then renders text (GBK, lines split at "\n"; NULL clears the mask).
  void SetText(const char* text);
  // Renders text with the current font and places it at (x, y) (see the position rules in the
  // implementation: a relative position is kept across format changes).
  void SetTextAt(const char* text, int x, int y);
  // Takes the picture format and chooses how to paint it (formats other than BI_RGB 16/24/32,
  // BI_BITFIELDS 16, "YUY2" and "UYVY" are never painted).
  void SetFormat(const BITMAPINFOHEADER* format);
  // Paints the mask into picture, which holds one picture of the format. When length is greater
  // than 0 and smaller than that picture, nothing is painted.
  void Draw(BYTE* picture, int length);

  int MaskWidth() const { return cx_; }
  int MaskHeight() const { return cy_; }
  const std::vector<BYTE>& Mask() const { return mask_; }
  int X() const { return x_; }
  int Y() const { return y_; }
  int FontHeight() const { return fontHeight_; }

 private:
  enum class Merge { None, Rgb16, Rgb24, Rgb32, Yuy2, Uyvy };
  void Render(const char* text);
  void PlaceFromRelative();

  std::unique_ptr<TextRaster> raster_;
  int cx_ = 0;
  int cy_ = 0;
  std::vector<BYTE> mask_;  // cx * cy, top line first
  int fontHeight_ = 30;
  BITMAPINFOHEADER format_ = {};
  Merge merge_ = Merge::None;
  int x_ = 0;
  int y_ = 0;
  bool placed_ = false;
  bool formatted_ = false;
  float relX_ = 0;
  float relY_ = 0;
};

// Extra overlays of one render, each at its own position.
class CVideoTextList {
 public:
  CVideoTextList() = default;
  CVideoTextList(const CVideoTextList&) = delete;
  CVideoTextList& operator=(const CVideoTextList&) = delete;

  // Removes the entry at (x, y); then, unless text is NULL, appends a new overlay with the
  // list's current format showing text at (x, y).
  void Set(const char* text, int x, int y);
  // Keeps the format and gives it to every overlay.
  void SetFormat(const BITMAPINFOHEADER* format);
  // Paints every overlay into picture, in list order.
  void Draw(BYTE* picture, int length);
  void Clear();
  int Count();

 private:
  struct Entry {
    int x, y;
    std::unique_ptr<CVideoTextOverlay> overlay;
  };
  std::mutex lock_;
  std::vector<Entry> entries_;
  BITMAPINFOHEADER format_ = {};
};

// The library-wide text colour 0x00RRGGBB, read again by every SetText.
uint32_t VideoFx_TextColour();

// Path of the overlay settings file: "<program folder>/lumora.ini".
std::string OverlayIniPath();

}  // namespace qv::pixels
