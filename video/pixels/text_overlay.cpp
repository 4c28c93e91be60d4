/*
 * Turns GBK text into a one-byte-per-pixel mask through TextRaster and paints it into pictures of
 * the current format, clipped to the picture. SetText reads the font height and the shared colour
 * from lumora.ini before rendering, so the per-size height applies only after SetFormat. SetTextAt
 * can record the position as a fraction of the picture size, which later SetFormat calls turn back
 * into pixels. CVideoTextList keeps several overlays keyed by position, all guarded by one mutex.
 */
#include "video/pixels/text_overlay.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/text.h"

namespace qv::pixels {
namespace {

// Shared by every overlay: each SetText stores it and Draw reads it, for 32-bit RGB only.
std::atomic<uint32_t> g_textColour{0x00FF0000};

constexpr int kDefaultFontHeight = 30;
// Relative coordinates smaller than this count as not yet recorded.
constexpr float kUnrecorded = 0.00001f;

// The nine picture sizes with their own font height.
constexpr struct {
  // SetText looks up an ini key "W*H" only for these sizes; heights match by magnitude.
  int w, h;
} kSizedPictures[] = {{176, 144}, {320, 240}, {352, 288}, {640, 480}, {704, 576},
                      {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};

// Decodes by lead byte: 110xxxxx takes one continuation byte, 1110xxxx two, 11110xxx three. Any
// other lead byte, or a sequence cut off by the end, yields '?' and advances one byte. Example: C3
// A9 gives (0x03 << 6) | 0x29 = U+00E9.
std::u32string DecodeUtf8(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + size_t(extra) >= s.size()) {
      out.push_back(U'?');
      ++i;
      continue;
    }
    char32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += size_t(extra) + 1;
  }
  return out;
}

// Lines of the text: every line feed ends a line; a non-empty rest is one more line.
std::vector<std::u32string> SplitLines(const char* gbk) {
  // "AB\n" gives one line and "A\n\nB" three, the middle one empty; carriage returns are dropped,
  // so CRLF text splits the same way.
  std::vector<std::u32string> lines;
  const std::u32string text = DecodeUtf8(os::GbkToUtf8(gbk));
  std::u32string current;
  for (char32_t ch : text) {
    if (ch == U'\n') {
      lines.push_back(current);
      current.clear();
    } else if (ch != U'\r') {
      current.push_back(ch);
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

// A negative biHeight marks a top-down bitmap; sizes use its magnitude.
int AbsHeight(const BITMAPINFOHEADER& f) { return f.biHeight < 0 ? -f.biHeight : f.biHeight; }

}  // namespace

uint32_t VideoFx_TextColour() { return g_textColour.load(std::memory_order_relaxed); }

std::string OverlayIniPath() { return os::JoinPath(os::ProgramDir(), "lumora.ini"); }

CVideoTextOverlay::CVideoTextOverlay() : raster_(TextRaster::Create()) {}

CVideoTextOverlay::~CVideoTextOverlay() = default;

void CVideoTextOverlay::SetText(const char* text) {
  const std::string ini = OverlayIniPath();
  int height = kDefaultFontHeight;
  if (formatted_) {
    // A listed size replaces 30 even when its key is missing, giving 0, and a nonzero AutoSize
    // then replaces whatever was chosen. Example: 640x480 with no ini gives 0, which the
    // rasteriser turns into its default 16 while FontHeight reports 0.
    for (const auto& size : kSizedPictures) {
      if (format_.biWidth == size.w && AbsHeight(format_) == size.h) {
        char key[32];
        std::snprintf(key, sizeof(key), "%d*%d", size.w, size.h);
        height = os::IniReadInt("VideoTextSize", key, 0, ini);
      }
    }
  }
  const int autoSize = os::IniReadInt("VideoTextSize", "AutoSize", 0, ini);
  if (autoSize != 0) height = autoSize;
  fontHeight_ = height;
  // A negative ini value is passed by magnitude; without a rasteriser there is no font to size.
  if (raster_) raster_->SetHeight(height < 0 ? -height : height);

  // Each component keeps only its low byte: 300 becomes 0x2C and -1 becomes 0xFF.
  const uint32_t red = uint32_t(os::IniReadInt("VideoTextColor", "red", 255, ini)) & 0xFF;
  const uint32_t green = uint32_t(os::IniReadInt("VideoTextColor", "green", 0, ini)) & 0xFF;
  const uint32_t blue = uint32_t(os::IniReadInt("VideoTextColor", "blue", 0, ini)) & 0xFF;
  g_textColour.store(red << 16 | green << 8 | blue, std::memory_order_relaxed);
  Render(text);
}

void CVideoTextOverlay::Render(const char* text) {
  // Cleared first so every early return leaves an empty mask of size 0, which Draw treats as
  // nothing to paint.
  mask_.clear();
  cx_ = cy_ = 0;
  if (text == nullptr || !raster_) return;
  const std::vector<std::u32string> lines = SplitLines(text);
  int widest = 0;
  for (const auto& line : lines) widest = std::max(widest, raster_->MeasureLine(line));
  const int lineHeight = raster_->LineHeight();
  // Rounding up keeps the mask width even; text with no measurable width leaves 0 and ends below.
  if (widest & 1) ++widest;
  const int cx = std::min(widest, kMaxPictureSide);
  // Both sides are capped at kMaxPictureSide; DrawLine clips any line past the cap.
  const int cy = std::min(int(lines.size()) * lineHeight, kMaxPictureSide);
  if (cx <= 0 || cy <= 0) return;
  mask_.assign(size_t(cx) * cy, 0);
  // Line i starts at row i * lineHeight of the cx-wide mask.
  for (size_t i = 0; i < lines.size(); ++i) raster_->DrawLine(lines[i], mask_.data(), cx, cy, int(i) * lineHeight);
  cx_ = cx;
  cy_ = cy;
}

// Uses the current mask size so the text's far edge stays inside the new picture: 0.5 of 640 with
// cx 40 gives min(320, 600) = 320.
void CVideoTextOverlay::PlaceFromRelative() {
  const int w = format_.biWidth, h = AbsHeight(format_);
  if (std::fabs(relX_) >= kUnrecorded) x_ = std::min(int(relX_ * float(w)), w - cx_);
  if (std::fabs(relY_) >= kUnrecorded) y_ = std::min(int(relY_ * float(h)), h - cy_);
}

// The first call on a formatted overlay records x / W and y / H, unless W or H is 0. Once a
// fraction is recorded it decides the position and the new argument is ignored. Without a format
// nothing is recorded and the raw position stays.
void CVideoTextOverlay::SetTextAt(const char* text, int x, int y) {
  Render(text);
  x_ = x;
  y_ = y;
  if (formatted_) {
    const int w = format_.biWidth, h = AbsHeight(format_);
    const bool canRecord = w != 0 && h != 0;
    if (std::fabs(relX_) < kUnrecorded) {
      if (canRecord) relX_ = float(x) / float(w);
    } else {
      x_ = std::min(int(relX_ * float(w)), w - cx_);
    }
    if (std::fabs(relY_) < kUnrecorded) {
      if (canRecord) relY_ = float(y) / float(h);
    } else {
      y_ = std::min(int(relY_ * float(h)), h - cy_);
    }
  }
  placed_ = true;
}

void CVideoTextOverlay::SetFormat(const BITMAPINFOHEADER* format) {
  if (format == nullptr) return;
  // Positions are recomputed against the new size; before any placement there is nothing to move.
  format_ = *format;
  if (placed_) PlaceFromRelative();
  formatted_ = true;
  // Each call starts from None and later checks win; BI_BITFIELDS 16 is painted like BI_RGB 16.
  merge_ = Merge::None;
  const uint32_t c = format_.biCompression;
  if (c == BI_RGB && format_.biBitCount == 16) merge_ = Merge::Rgb16;
  if (c == BI_RGB && format_.biBitCount == 24) merge_ = Merge::Rgb24;
  if (c == BI_RGB && format_.biBitCount == 32) merge_ = Merge::Rgb32;
  if (c == BI_BITFIELDS && format_.biBitCount == 16) merge_ = Merge::Rgb16;
  if (c == MakeFourCC("YUY2")) merge_ = Merge::Yuy2;
  if (c == MakeFourCC("UYVY")) merge_ = Merge::Uyvy;
}

void CVideoTextOverlay::Draw(BYTE* picture, int length) {
  // No picture, an unsupported or absent format, or an empty mask means nothing to paint.
  if (picture == nullptr || merge_ == Merge::None || mask_.empty()) return;
  const int W = format_.biWidth, H = AbsHeight(format_);
  if (W <= 0 || H <= 0 || W > kMaxPictureSide || H > kMaxPictureSide) return;
  const bool rgb = merge_ == Merge::Rgb16 || merge_ == Merge::Rgb24 || merge_ == Merge::Rgb32;
  const int bytesPerPixel = merge_ == Merge::Rgb24 ? 3 : merge_ == Merge::Rgb32 ? 4 : 2;
  // RGB rows are padded to 4 bytes like every bitmap row; packed YUV rows are not.
  const ptrdiff_t stride = rgb ? ptrdiff_t((W * bytesPerPixel + 3) & ~3) : ptrdiff_t(W) * 2;
  // A length of 0 or less skips this check; otherwise the buffer must hold the whole picture.
  if (length > 0 && size_t(length) < size_t(stride) * size_t(H)) return;

  // Clips the mask to the picture and pulls the corner inside, leaving a free last column and row
  // when there is room. A 40 by 20 mask at (1000, 1000) on 200 by 100 gives x0 = 159 and y0 = 79,
  // covering columns 159 to 198 and rows 79 to 98. When the mask fills the width, W - cw - 1 is -1
  // and max makes x0 0.
  const int cw = std::min(W, cx_), ch = std::min(H, cy_);
  const int x0 = std::max(0, std::min(x_, W - cw - 1));
  const int y0 = std::max(0, std::min(y_, H - ch - 1));
  const int cols = std::min(cw, W - x0), rows = std::min(ch, H - y0);
  const uint32_t colour = VideoFx_TextColour();
  for (int r = 0; r < rows; ++r) {
    const BYTE* m = mask_.data() + ptrdiff_t(r) * cx_;
    // RGB rows are stored bottom-up, so mask row r, at y0 + r from the top, is stored row H - 1 -
    // y0 - r.
    const int pictureRow = rgb ? H - 1 - y0 - r : y0 + r;
    BYTE* line = picture + ptrdiff_t(pictureRow) * stride;
    for (int c = 0; c < cols; ++c) {
      if (m[c] != 1) continue;
      const int px = x0 + c;
      // Only Rgb32 uses the ini colour, written low byte first; the other formats get fixed bytes.
      switch (merge_) {
        case Merge::Rgb16: line[2 * px] = 0xFF; line[2 * px + 1] = 0x00; break;
        case Merge::Rgb24: line[3 * px] = 255; line[3 * px + 1] = 0; line[3 * px + 2] = 0; break;
        case Merge::Rgb32:
          for (int k = 0; k < 4; ++k) line[4 * px + k] = BYTE(colour >> (8 * k));
          break;
        case Merge::Yuy2:  // Y0 U Y1 V
          // Byte 2 * px holds this pixel's Y; the next byte is U for even px and V for odd px.
          if ((px & 1) == 0) { line[2 * px] = 0x23; line[2 * px + 1] = 0xED; }
          else { line[2 * px] = 0x23; line[2 * px + 1] = 0x6E; }
          break;
        case Merge::Uyvy:  // U Y0 V Y1
          // Same values as YUY2 with each pair's bytes swapped, chroma first.
          if ((px & 1) == 0) { line[2 * px + 1] = 0x23; line[2 * px] = 0xED; }
          else { line[2 * px + 1] = 0x23; line[2 * px] = 0x6E; }
          break;
        case Merge::None: break;
      }
    }
  }
}

void CVideoTextList::Set(const char* text, int x, int y) {
  // Every entry at this exact position is removed before adding, so at most one entry per position
  // exists. Before the list's SetFormat, the overlay gets an all-zero header and paints nothing.
  std::lock_guard<std::mutex> lock(lock_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.x == x && e.y == y; }),
                 entries_.end());
  if (text == nullptr) return;
  auto overlay = std::make_unique<CVideoTextOverlay>();
  overlay->SetFormat(&format_);
  overlay->SetTextAt(text, x, y);
  entries_.push_back(Entry{x, y, std::move(overlay)});
}

void CVideoTextList::SetFormat(const BITMAPINFOHEADER* format) {
  if (format == nullptr) return;
  std::lock_guard<std::mutex> lock(lock_);
  format_ = *format;
  // Each overlay copies the header and moves its text by any recorded fraction.
  for (auto& e : entries_) e.overlay->SetFormat(&format_);
}

void CVideoTextList::Draw(BYTE* picture, int length) {
  std::lock_guard<std::mutex> lock(lock_);
  // Entries paint in insertion order, so a later one covers an earlier one where they overlap.
  for (auto& e : entries_) e.overlay->Draw(picture, length);
}

void CVideoTextList::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  entries_.clear();
}

int CVideoTextList::Count() {
  std::lock_guard<std::mutex> lock(lock_);
  return int(entries_.size());
}

}  // namespace qv::pixels
