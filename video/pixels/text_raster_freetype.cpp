/*
 * Implements TextRaster with FreeType, rendering monochrome glyphs into the caller's mask. The
 * font path is looked up once per process through fontconfig and cached. Create opens a separate
 * library and face for each raster, and Open sets the default height, so measuring and drawing
 * always have metrics.
 */
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>

#include "video/pixels/text_raster.h"

namespace qv::pixels {
namespace {

constexpr int kDefaultHeight = 16;

class FreeTypeRaster : public TextRaster {
 public:
  // The face belongs to the library, so it is released first.
  ~FreeTypeRaster() override {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }

  bool Open(const std::string& file) {
    // On failure, whatever was created is left for the destructor to free.
    if (FT_Init_FreeType(&library_) != 0) return false;
    if (FT_New_Face(library_, file.c_str(), 0, &face_) != 0) return false;
    SetHeight(0);
    return true;
  }

  void SetHeight(int pixels) override {
    // Metrics are 26.6 fixed point, so >> 6 gives pixels. The descender is negative: ascender 14
    // and descender -4 give a line of 18.
    FT_Set_Pixel_Sizes(face_, 0, FT_UInt(pixels > 0 ? pixels : kDefaultHeight));
    ascent_ = int(face_->size->metrics.ascender >> 6);
    lineHeight_ = ascent_ - int(face_->size->metrics.descender >> 6);
  }

  int LineHeight() const override { return lineHeight_; }

  int MeasureLine(std::u32string_view line) override {
    int width = 0;
    for (char32_t ch : line) {
      // Characters whose glyph fails to load add no width, matching DrawLine, which skips them
      // too.
      if (FT_Load_Char(face_, ch, FT_LOAD_TARGET_MONO) == 0) width += int(face_->glyph->advance.x >> 6);
    }
    return width;
  }

  void DrawLine(std::u32string_view line, BYTE* mask, int width, int height, int top) override {
    int penX = 0;
    for (char32_t ch : line) {
      if (FT_Load_Char(face_, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
      const FT_GlyphSlot g = face_->glyph;
      const FT_Bitmap& bm = g->bitmap;
      const int left = penX + g->bitmap_left;
      // bitmap_top is measured up from the baseline, which lies ascent_ rows below the line's top.
      const int baseTop = top + ascent_ - g->bitmap_top;
      for (unsigned r = 0; r < bm.rows; ++r) {
        const int y = baseTop + int(r);
        if (y < 0 || y >= height) continue;
        const unsigned char* src = bm.buffer + ptrdiff_t(r) * bm.pitch;
        for (unsigned c = 0; c < bm.width; ++c) {
          const int x = left + int(c);
          if (x < 0 || x >= width) continue;
          // Mono bitmaps pack eight pixels per byte, most significant bit first: column 10 is bit
          // 5 of byte 1.
          const bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((src[c >> 3] >> (7 - (c & 7))) & 1) != 0 : src[c] != 0;
          if (on) mask[ptrdiff_t(y) * width + x] = 1;
        }
      }
      penX += int(g->advance.x >> 6);
    }
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  int ascent_ = 0;
  int lineHeight_ = 0;
};

// Asks fontconfig, through a configuration of our own (the process-wide one stays untouched),
// for the CJK font, preferring WenQuanYi Micro Hei.
std::string FindFont() {
  std::string file;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return file;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("WenQuanYi Micro Hei:lang=zh-cn"));
  if (pattern != nullptr) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* path = nullptr;
    // path points into match, so it is copied before match is destroyed.
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr)
      file = reinterpret_cast<const char*>(path);
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return file;
}

}  // namespace

std::string OverlayFontFile() {
  static std::once_flag once;
  static std::string file;
  // call_once runs the search once, even across threads; an empty result is cached too.
  std::call_once(once, [] { file = FindFont(); });
  return file;
}

std::unique_ptr<TextRaster> TextRaster::Create() {
  const std::string file = OverlayFontFile();
  // nullptr when no font was found or FreeType cannot open it; the overlay then renders only empty
  // masks.
  if (file.empty()) return nullptr;
  auto raster = std::make_unique<FreeTypeRaster>();
  if (!raster->Open(file)) return nullptr;
  return raster;
}

}  // namespace qv::pixels
