// Text drawing and measurement with pango. Layout is our own (lines, alignment, prefixes,
// ellipsis, GDI's vertical rules); pango shapes each line and renders it into a coverage mask
// that is blended in the DC's text colour through the DC's clip.
#include "platform/ui/text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/text.h"
#include "platform/ui/gdi_internal.h"
#include "platform/ui/metrics.h"

namespace qv::win {

namespace {

// Pango's objects are used under one lock.
std::mutex& TextLock() {
  // Made with new and never deleted, so the lock stays usable while other statics are destroyed at
  // exit.
  static std::mutex* m = new std::mutex;
  return *m;
}

PangoContext* Context() {
  // Built on first use and shared by every layout and metrics query, which all run under TextLock:
  // grey antialiasing, hinted metrics, slight hinting, resolution 96.
  static PangoContext* ctx = [] {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* c = pango_font_map_create_context(map);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    pango_cairo_context_set_font_options(c, o);
    cairo_font_options_destroy(o);
    pango_cairo_context_set_resolution(c, 96);
    return c;
  }();
  return ctx;
}

// Windows faces the libraries name, in GBK or ASCII, and the family that draws them.
std::string FamilyFor(const char* gbkFace) {
  // A listed face, compared without case, draws in the one family. Any other face is converted
  // from GBK and keeps that family as the fallback after it in pango's family list, e.g. "Foo"
  // gives "Foo,WenQuanYi Micro Hei".
  static const char* const kAliases[] = {
      "\xCB\xCE\xCC\xE5",          // 宋体
      "\xD0\xC2\xCB\xCE\xCC\xE5",  // 新宋体
      "\xBA\xDA\xCC\xE5",          // 黑体
      "\xCE\xA2\xC8\xED\xD1\xC5\xBA\xDA",  // 微软雅黑
      "System", "MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2", "Tahoma", "SimSun", "NSimSun",
      "SimHei", "Microsoft YaHei", "Arial", "Verdana", ""};
  for (const char* a : kAliases)
    if (strcasecmp(a, gbkFace) == 0) return "WenQuanYi Micro Hei";
  const std::string utf8 = qv::os::GbkToUtf8(gbkFace);
  return utf8 + ",WenQuanYi Micro Hei";
}

// A LOGFONTA resolved to a pango description and whole-pixel metrics; it owns desc and frees it
// when destroyed.
struct FontInfo {
  PangoFontDescription* desc = nullptr;
  int ascent = 0, descent = 0, em = 0, aveWidth = 0, maxWidth = 0;
  bool underline = false, strike = false;
  ~FontInfo() {
    if (desc) pango_font_description_free(desc);
  }
};

// Pixel metrics of desc for the zh-cn language: ascent and descent rounded up, average character
// width rounded to nearest.
void Metrics(PangoFontDescription* desc, int* ascent, int* descent, int* ave) {
  PangoFontMetrics* m = pango_context_get_metrics(Context(), desc, pango_language_from_string("zh-cn"));
  *ascent = int(std::ceil(pango_font_metrics_get_ascent(m) / double(PANGO_SCALE)));
  *descent = int(std::ceil(pango_font_metrics_get_descent(m) / double(PANGO_SCALE)));
  *ave = int(std::lround(pango_font_metrics_get_approximate_char_width(m) / double(PANGO_SCALE)));
  pango_font_metrics_unref(m);
}

// Text lock held.
void Resolve(const LOGFONTA& lf, FontInfo* f) {
  // lfFaceName need not end in a zero; the extra byte makes face a C string in every case.
  char face[LF_FACESIZE + 1] = {};
  std::memcpy(face, lf.lfFaceName, LF_FACESIZE);
  f->desc = pango_font_description_new();
  pango_font_description_set_family(f->desc, FamilyFor(face).c_str());
  // Weight 0 means 400; other weights are clamped to pango's 100..1000.
  pango_font_description_set_weight(f->desc, PangoWeight(std::clamp(lf.lfWeight ? lf.lfWeight : 400, 100, 1000)));
  pango_font_description_set_style(f->desc, lf.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  int em;
  // A negative height is the character height itself, e.g. -12 gives em 12.
  if (lf.lfHeight < 0) {
    em = -lf.lfHeight;
  } else {
    // A cell height: find the character height whose ascent + descent is the cell.
    const int cell = lf.lfHeight > 0 ? lf.lfHeight : 16;
    // Measured once at 100 px, then scaled. E.g. cell 16 with ascent+descent 117 at 100 px gives
    // em floor(1600/117) = 13. The loop then tries 14, 15, … for up to four steps, while the
    // rounded metrics still fit the cell. lfHeight 0 uses a cell of 16.
    pango_font_description_set_absolute_size(f->desc, 100.0 * PANGO_SCALE);
    int a, d, w;
    Metrics(f->desc, &a, &d, &w);
    em = std::max(1, int(std::floor(cell * 100.0 / std::max(a + d, 1))));
    for (int tries = 0; tries < 4; ++tries) {  // hinted metrics round: settle on the largest fit
      pango_font_description_set_absolute_size(f->desc, double(em + 1) * PANGO_SCALE);
      Metrics(f->desc, &a, &d, &w);
      if (a + d > cell) break;
      ++em;
    }
  }
  em = std::clamp(em, 1, 2000);
  pango_font_description_set_absolute_size(f->desc, double(em) * PANGO_SCALE);
  f->em = em;
  Metrics(f->desc, &f->ascent, &f->descent, &f->aveWidth);
  // A cell height is kept exactly (the font's own cell may round a pixel short).
  if (lf.lfHeight > 0) f->descent = std::max(0, lf.lfHeight - f->ascent);
  // An estimate: the larger of the em and twice the average width.
  f->maxWidth = std::max(em, f->aveWidth * 2);
  f->underline = lf.lfUnderline;
  f->strike = lf.lfStrikeOut;
}

// A DC with no selected font uses the stock SYSTEM_FONT record.
LOGFONTA FontOf(const Dc& dc) { return dc.s.font ? dc.s.font->lf : StockFontRecord(SYSTEM_FONT); }

// Resolved fonts by their record (text lock held); a small cache, emptied when full.
const FontInfo& FontFor(const LOGFONTA& lf) {
  // Keyed by the record's raw bytes. The face is terminated and zero-padded first, so bytes after
  // the name never split one font into several entries.
  static std::map<std::string, std::unique_ptr<FontInfo>>* cache = new std::map<std::string, std::unique_ptr<FontInfo>>;
  LOGFONTA key = lf;
  key.lfFaceName[LF_FACESIZE - 1] = 0;
  const size_t n = strnlen(key.lfFaceName, LF_FACESIZE);
  std::memset(key.lfFaceName + n, 0, LF_FACESIZE - n);
  std::string k(reinterpret_cast<const char*>(&key), sizeof key);
  auto it = cache->find(k);
  if (it != cache->end()) return *it->second;
  // At 64 entries every resolved font is freed. A reference returned earlier holds only until a
  // later FontFor call clears the cache, so callers use it within one locked call.
  if (cache->size() >= 64) cache->clear();
  auto f = std::make_unique<FontInfo>();
  Resolve(key, f.get());
  const FontInfo& made = *f;
  (*cache)[k] = std::move(f);
  return made;
}

// One shaped line: its text, underline position (byte offset, -1 none) and pango layout.
struct Line {
  // Holds one reference to the layout. Copying is deleted and a move empties the source, so the
  // reference is released once.
  PangoLayout* layout = nullptr;
  int width = 0, height = 0;
  Line() = default;
  Line(const Line&) = delete;
  Line(Line&& o) noexcept : layout(o.layout), width(o.width), height(o.height) { o.layout = nullptr; }
  ~Line() {
    if (layout) g_object_unref(layout);
  }
};

// Whole-line underline and strike come from the font; a single-character underline spans from byte
// underlineAt to the start of the next UTF-8 character. With ellipsizeWidth > 0 the line is cut at
// its end to that width. width is pango's logical width; height is always the font cell, not
// pango's.
Line Shape(const FontInfo& f, const std::string& utf8, int underlineAt, int ellipsizeWidth) {
  Line line;
  line.layout = pango_layout_new(Context());
  pango_layout_set_font_description(line.layout, f.desc);
  pango_layout_set_text(line.layout, utf8.data(), int(utf8.size()));
  PangoAttrList* attrs = pango_attr_list_new();
  if (f.underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (f.strike) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
  // Offsets outside the text are ignored, so -1 means no underline.
  if (underlineAt >= 0 && size_t(underlineAt) < utf8.size()) {
    PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    u->start_index = guint(underlineAt);
    u->end_index = guint(g_utf8_next_char(utf8.data() + underlineAt) - utf8.data());
    pango_attr_list_insert(attrs, u);
  }
  pango_layout_set_attributes(line.layout, attrs);
  pango_attr_list_unref(attrs);
  if (ellipsizeWidth > 0) {
    pango_layout_set_width(line.layout, ellipsizeWidth * PANGO_SCALE);
    pango_layout_set_ellipsize(line.layout, PANGO_ELLIPSIZE_END);
  }
  PangoRectangle logical;
  pango_layout_get_pixel_extents(line.layout, nullptr, &logical);
  line.width = logical.width;
  line.height = f.ascent + f.descent;
  return line;
}

// Removes prefix marks: "&&" gives "&", "&x" underlines x (its byte offset in *underlineAt).
std::string StripPrefixes(const std::string& s, bool show, int* underlineAt) {
  // E.g. "&File && Go" gives "File & Go" with underlineAt 0. Only the first "&x" underlines, a
  // lone trailing '&' is dropped, and with show false the marks go but nothing is underlined.
  std::string out;
  *underlineAt = -1;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '&') {
      out += '&';
      ++i;
      continue;
    }
    if (i + 1 < s.size() && show && *underlineAt < 0) *underlineAt = int(out.size());
  }
  return out;
}

// Splits into paragraphs at CR LF, CR or LF.
std::vector<std::string> Paragraphs(const std::string& s) {
  // Starts with one empty paragraph, so empty text gives one empty line and a final line break
  // adds an empty last one: "a\r\nb\n" gives "a", "b", "".
  std::vector<std::string> out(1);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out.emplace_back();
    } else {
      out.back() += s[i];
    }
  }
  return out;
}

// Breaks a paragraph into lines no wider than width: at spaces, and between any two CJK
// characters; a word wider than the line stays whole.
std::vector<std::string> Wrap(const FontInfo& f, const std::string& para, int width) {
  std::vector<std::string> lines;
  std::string rest = para;
  while (!rest.empty()) {
    // Fast path: the rest fits as a whole and ends the paragraph.
    Line whole = Shape(f, rest, -1, 0);
    if (whole.width <= width) {
      lines.push_back(rest);
      break;
    }
    // Break points: after a space, or before/after a character outside ASCII.
    std::vector<size_t> breaks;
    // Break points are byte offsets where a line may end: after a space that is not last, and
    // before and after each character from U+2E80 up.
    for (const char* p = rest.data(); *p; p = g_utf8_next_char(p)) {
      const size_t at = size_t(p - rest.data());
      const gunichar c = g_utf8_get_char(p);
      const char* next = g_utf8_next_char(p);
      const size_t after = size_t(next - rest.data());
      if (c == ' ' && after < rest.size()) breaks.push_back(after);
      if (c >= 0x2E80 && after < rest.size()) breaks.push_back(after);
      if (c >= 0x2E80 && at > 0) breaks.push_back(at);
    }
    // The same offset can be added twice (after one wide character and before the next), hence
    // sort and unique.
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    size_t best = 0;
    // Heads grow with b, so the first head that is too wide ends the search; best is the last
    // break whose head, with trailing spaces trimmed, fits.
    for (size_t b : breaks) {
      std::string head = rest.substr(0, b);
      while (!head.empty() && head.back() == ' ') head.pop_back();
      if (Shape(f, head, -1, 0).width <= width)
        best = b;
      else
        break;
    }
    // When no head fits, the cut goes at the first break so each pass makes progress; with no
    // break at all the rest becomes one line.
    if (best == 0) best = breaks.empty() ? rest.size() : breaks.front();  // a word wider than the line
    std::string head = rest.substr(0, best);
    while (!head.empty() && head.back() == ' ') head.pop_back();
    lines.push_back(head);
    // The next line also loses its leading spaces, in the loop below.
    rest = rest.substr(best);
    while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
  }
  // An empty paragraph still yields one empty line, so blank lines keep their height.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// Renders a line's coverage at canvas x, y (top of the line) and blends it in colour.
void DrawLine(Target& t, const Line& line, const FontInfo& f, int x, int y, uint32_t color, const PixRegion& clip) {
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(line.layout, &ink, &logical);
  // The mask reaches one pixel beyond both the ink and the logical box, including ink that hangs
  // left of or above the origin.
  const int left = std::min(ink.x, 0) - 1, top = std::min(ink.y, 0) - 1;
  const int w = std::max(ink.x + ink.width, logical.width) - left + 2;
  const int h = std::max(ink.y + ink.height, f.ascent + f.descent) - top + 2;
  // Empty or oversized masks are skipped without drawing.
  if (w <= 0 || h <= 0 || w > 32768 || h > 4096) return;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
  std::vector<uint8_t> data(size_t(stride) * h, 0);
  // The A8 surface has only alpha, so the opaque white source leaves plain glyph coverage.
  cairo_surface_t* s = cairo_image_surface_create_for_data(data.data(), CAIRO_FORMAT_A8, w, h, stride);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  // Pango places the layout's baseline at its own ascent; move it to ours.
  const int baseline = pango_layout_get_baseline(line.layout) / PANGO_SCALE;
  // E.g. left = top = -1, ascent 13 and pango baseline 12 move the layout to y 2. Its baseline
  // then falls on mask row 14, which is canvas row y + 13, our ascent.
  cairo_move_to(cr, -left, -top + f.ascent - baseline);
  pango_cairo_show_layout(cr, line.layout);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  // The mask's origin on the canvas; mask row 0 is canvas row oy.
  const int ox = x + left, oy = y + top;
  PixRegion area(RECT{ox, oy, ox + w, oy + h});
  area.Intersect(clip);
  // Only pixels inside both the caller's clip and the target's own clip are touched.
  area.Intersect(t.clip);
  const uint32_t cr8 = (color >> 16) & 0xFF, cg = (color >> 8) & 0xFF, cb = color & 0xFF;
  for (const RECT& rc : area.Rects())
    for (int py = rc.top; py < rc.bottom; ++py) {
      uint32_t* row = &t.At(0, py);
      const uint8_t* m = data.data() + size_t(py - oy) * stride;
      for (int px = rc.left; px < rc.right; ++px) {
        // Each channel is blended as (dest·(255−a) + colour·a)/255. E.g. white 255 under black
        // text with coverage 128 gives 127. The top byte of each written pixel becomes 0.
        const uint32_t a = m[px - ox];
        if (!a) continue;
        const uint32_t d = row[px];
        const uint32_t r = (((d >> 16) & 0xFF) * (255 - a) + cr8 * a) / 255;
        const uint32_t g = (((d >> 8) & 0xFF) * (255 - a) + cg * a) / 255;
        const uint32_t b = ((d & 0xFF) * (255 - a) + cb * a) / 255;
        row[px] = (r << 16) | (g << 8) | b;
      }
    }
  // Adds the touched area to the target's drawn region.
  t.drawn.Union(area);
}

// A count of -1 or less reads up to the terminator; the GBK bytes are converted to UTF-8.
std::string ToUtf8(const char* text, int count) {
  if (!text) return {};
  const size_t n = count < 0 ? std::strlen(text) : size_t(count);
  return qv::os::GbkToUtf8(std::string_view(text, n));
}

}  // namespace

// Takes the DC's lock, then the text lock, in the same order as the other drawing and measuring
// calls. It strips prefixes, cuts the text into lines, shapes each line, then either measures them
// or draws them one below another.
int DrawTextA(HDC hdc, const char* text, int count, RECT* rect, uint32_t format) {
  auto dc = FindDc(hdc);
  if (!dc || !text || !rect) return 0;
  std::lock_guard<std::recursive_mutex> dl(dc->m);
  std::lock_guard<std::mutex> tl(TextLock());
  const FontInfo& f = FontFor(FontOf(*dc));
  std::string utf8 = ToUtf8(text, count);
  int underlineAt = -1;
  // Prefixes are stripped after conversion, so underlineAt is a byte offset into the UTF-8 text of
  // all lines taken together.
  if (!(format & DT_NOPREFIX)) utf8 = StripPrefixes(utf8, !(format & DT_HIDEPREFIX), &underlineAt);
  const int width = rect->right - rect->left;
  const bool single = format & DT_SINGLELINE;
  const bool ellipsis = format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS);
  // Lines of text and where the underlined character falls.
  std::vector<std::string> texts;
  // A single line has its CR and LF removed rather than broken at.
  if (single) {
    std::string one;
    for (char c : utf8)
      if (c != '\r' && c != '\n') one += c;
    texts.push_back(one);
  } else {
    for (const std::string& p : Paragraphs(utf8)) {
      if (format & DT_WORDBREAK) {
        for (std::string& l : Wrap(f, p, std::max(width, 1))) texts.push_back(std::move(l));
      } else {
        texts.push_back(p);
      }
    }
  }
  std::vector<Line> lines;
  int offset = 0, widest = 0;
  for (const std::string& l : texts) {
    // Maps the underline offset into this line's bytes, or -1 when it falls in another line.
    const int at = underlineAt >= offset && underlineAt < offset + int(l.size()) ? underlineAt - offset : -1;
    // Ellipsis applies only when drawing unwrapped lines; measuring keeps the full width.
    lines.push_back(Shape(f, l, at, ellipsis && !(format & DT_CALCRECT) && !(format & DT_WORDBREAK) ? width : 0));
    widest = std::max(widest, lines.back().width);
    offset += int(l.size());
  }
  const int lineHeight = f.ascent + f.descent;
  const int total = lineHeight * int(lines.size());
  // E.g. two lines of height 16, the widest 80, with rect left 10 and top 10: right becomes 90,
  // bottom 42, and the result is 32.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }
  int y = rect->top;
  // Vertical placement only applies with DT_SINGLELINE, e.g. rect height 30 and total 16 give y =
  // top + 7. DT_BOTTOM is applied after and wins when both are set.
  if (single && (format & DT_VCENTER)) y = rect->top + (rect->bottom - rect->top - total) / 2;
  if (single && (format & DT_BOTTOM)) y = rect->bottom - total;
  Target t;
  // Without a target a screen DC still reports the height; other DCs return 0.
  if (!AcquireTarget(*dc, &t)) return dc->kind == Dc::Screen ? total : 0;
  // The rect is in DC coordinates; t.ox and t.oy shift it onto the canvas.
  PixRegion clip = (format & DT_NOCLIP) ? t.clip
                                        : PixRegion(RECT{rect->left + t.ox, rect->top + t.oy, rect->right + t.ox,
                                                         rect->bottom + t.oy});
  const uint32_t color = ToPixel(dc->s.text);
  for (const Line& line : lines) {
    int x = rect->left;
    // DT_RIGHT is applied after DT_CENTER and wins when both are set.
    if (format & DT_CENTER) x = rect->left + (width - line.width) / 2;
    if (format & DT_RIGHT) x = rect->right - line.width;
    // In OPAQUE mode each line's own box, its width by the cell height, is filled with the DC's
    // background colour before the glyphs.
    if (dc->s.bkMode == OPAQUE) {
      PixRegion box(RECT{x + t.ox, y + t.oy, x + t.ox + line.width, y + t.oy + lineHeight});
      box.Intersect(clip);
      BrushObj bk;
      bk.color = dc->s.bk;
      BrushPaint paint;
      paint.brush = &bk;
      paint.solid = bk.color;
      FillArea(t, box, paint, R2_COPYPEN);
    }
    DrawLine(t, line, f, x + t.ox, y + t.oy, color, clip);
    y += lineHeight;
  }
  // With single-line vertical placement the result is the distance from rect top to the text's
  // bottom, e.g. 7 + 16 = 23 above.
  return (single && (format & (DT_VCENTER | DT_BOTTOM))) ? y - rect->top : total;
}

bool ExtTextOutA(HDC hdc, int x, int y, uint32_t options, const RECT* rect, const char* text, uint32_t count,
                 const int*) {
  auto dc = FindDc(hdc);
  if (!dc) return false;
  std::lock_guard<std::recursive_mutex> dl(dc->m);
  std::lock_guard<std::mutex> tl(TextLock());
  const FontInfo& f = FontFor(FontOf(*dc));
  // Null text shapes an empty line, so alignment and the opaque box still work with width 0.
  Line line = Shape(f, ToUtf8(text, text ? int(count) : 0), -1, 0);
  const uint32_t align = dc->s.textAlign;
  // TA_CENTER is compared as a whole mask before the TA_RIGHT bit is tested; x moves left by half
  // or all of the width. The same holds for TA_BASELINE and TA_BOTTOM, e.g. baseline y 20 with
  // ascent 13 gives a top of 7.
  if ((align & TA_CENTER) == TA_CENTER)
    x -= line.width / 2;
  else if (align & TA_RIGHT)
    x -= line.width;
  if ((align & TA_BASELINE) == TA_BASELINE)
    y -= f.ascent;
  else if (align & TA_BOTTOM)
    y -= line.height;
  Target t;
  // As in DrawTextA, a screen DC without a target reports success.
  if (!AcquireTarget(*dc, &t)) return dc->kind == Dc::Screen;
  BrushObj bk;
  bk.color = dc->s.bk;
  BrushPaint paint;
  paint.brush = &bk;
  paint.solid = bk.color;
  PixRegion clip = t.clip;
  // ETO_CLIPPED narrows the clip to rect. ETO_OPAQUE fills rect itself with the background, and
  // then the per-text box below is skipped.
  if (rect && (options & ETO_CLIPPED)) clip.Intersect(RECT{rect->left + t.ox, rect->top + t.oy, rect->right + t.ox, rect->bottom + t.oy});
  if (rect && (options & ETO_OPAQUE))
    FillArea(t, PixRegion(RECT{rect->left + t.ox, rect->top + t.oy, rect->right + t.ox, rect->bottom + t.oy}), paint,
             R2_COPYPEN);
  if (dc->s.bkMode == OPAQUE && !(options & ETO_OPAQUE)) {
    PixRegion box(RECT{x + t.ox, y + t.oy, x + t.ox + line.width, y + t.oy + line.height});
    box.Intersect(clip);
    FillArea(t, box, paint, R2_COPYPEN);
  }
  // Nothing is drawn for empty text, but the background steps above still run.
  if (text && count) DrawLine(t, line, f, x + t.ox, y + t.oy, ToPixel(dc->s.text), clip);
  return true;
}

bool TextOutA(HDC hdc, int x, int y, const char* text, int count) {
  // A negative count fails here instead of meaning "up to the terminator".
  if (!text || count < 0) return false;
  return ExtTextOutA(hdc, x, y, 0, nullptr, text, uint32_t(count), nullptr);
}

bool GetTextExtentPoint32A(HDC hdc, const char* text, int count, SIZE* size) {
  auto dc = FindDc(hdc);
  if (!dc || !size || !text || count < 0) return false;
  std::lock_guard<std::recursive_mutex> dl(dc->m);
  std::lock_guard<std::mutex> tl(TextLock());
  const FontInfo& f = FontFor(FontOf(*dc));
  Line line = Shape(f, ToUtf8(text, count), -1, 0);
  *size = SIZE{line.width, f.ascent + f.descent};
  return true;
}

bool GetTextMetricsA(HDC hdc, TEXTMETRICA* tm) {
  auto dc = FindDc(hdc);
  if (!dc || !tm) return false;
  std::lock_guard<std::recursive_mutex> dl(dc->m);
  std::lock_guard<std::mutex> tl(TextLock());
  const LOGFONTA lf = FontOf(*dc);
  const FontInfo& f = FontFor(lf);
  std::memset(tm, 0, sizeof *tm);
  tm->tmAscent = f.ascent;
  tm->tmDescent = f.descent;
  tm->tmHeight = f.ascent + f.descent;
  // E.g. cell 16 with em 13 gives internal leading 3.
  tm->tmInternalLeading = std::max(0, tm->tmHeight - f.em);
  tm->tmAveCharWidth = f.aveWidth;
  tm->tmMaxCharWidth = f.maxWidth;
  tm->tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
  // Fixed values, not read from the font.
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFF;
  tm->tmDefaultChar = '?';
  tm->tmBreakChar = ' ';
  tm->tmItalic = lf.lfItalic;
  tm->tmUnderlined = lf.lfUnderline;
  tm->tmStruckOut = lf.lfStrikeOut;
  tm->tmCharSet = lf.lfCharSet;
  return true;
}

int GetTextFaceA(HDC hdc, int size, char* face) {
  auto dc = FindDc(hdc);
  if (!dc || !face || size <= 0) return 0;
  const LOGFONTA lf = FontOf(*dc);
  // Copies at most size - 1 bytes and returns the count without the terminator.
  const int n = std::min<int>(int(strnlen(lf.lfFaceName, LF_FACESIZE)), size - 1);
  std::memcpy(face, lf.lfFaceName, size_t(n));
  face[n] = 0;
  return n;
}

std::string GetFontFamilyInUse(HDC hdc) {
  auto dc = FindDc(hdc);
  if (!dc) return {};
  // Only the text lock is taken here; the DC's lock is not.
  std::lock_guard<std::mutex> tl(TextLock());
  const FontInfo& f = FontFor(FontOf(*dc));
  // Loading lets fontconfig pick a real font for the family list, so the result is the chosen
  // family, not the requested list.
  PangoFont* font = pango_context_load_font(Context(), f.desc);
  if (!font) return {};
  PangoFontDescription* d = pango_font_describe(font);
  std::string family = pango_font_description_get_family(d) ? pango_font_description_get_family(d) : "";
  pango_font_description_free(d);
  g_object_unref(font);
  return family;
}

int CountMissingGlyphs(HDC hdc, const char* text, int count) {
  auto dc = FindDc(hdc);
  if (!dc || !text) return -1;
  std::lock_guard<std::mutex> tl(TextLock());
  const FontInfo& f = FontFor(FontOf(*dc));
  Line line = Shape(f, ToUtf8(text, count), -1, 0);
  // Counts characters the resolved fonts have no glyph for.
  return pango_layout_get_unknown_glyphs_count(line.layout);
}

}  // namespace qv::win
