// Icons, cursors and file pictures, drawn by alpha blending through the DC's clip.
#include "platform/ui/icon.h"

#include <algorithm>

#include "platform/picture/bmp_file.h"
#include "platform/ui/gdi_internal.h"

namespace qv::win {

namespace {

struct IconObj : GdiObject {
  IconObj() : GdiObject(GdiKind::Icon) {}
  qv::picture::IconImage image;
  bool cursor = false;
};

std::shared_ptr<IconObj> FindIcon(HICON h) { return FindObjectAs<IconObj>(h, GdiKind::Icon); }

// Blends w x h ARGB pixels (scaled from sw x sh) at logical x, y; grey draws them greyed.
bool Blend(HDC hdc, int x, int y, int w, int h, const uint32_t* argb, int sw, int sh, bool grey) {
  // Draws nothing and returns false for an unknown DC or any non-positive size. When no target can
  // be acquired, a screen DC still reports true and any other DC reports false.
  auto dc = FindDc(hdc);
  if (!dc || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return false;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  Target t;
  if (!AcquireTarget(*dc, &t)) return dc->kind == Dc::Screen;
  // The area starts as the destination box, moved by the target origin, and is then cut to the
  // clip. Only pixels inside both the box and the clip are visited, and only that area is added to
  // drawn.
  PixRegion area(RECT{x + t.ox, y + t.oy, x + t.ox + w, y + t.oy + h});
  area.Intersect(t.clip);
  for (const RECT& rc : area.Rects())
    for (int cy = rc.top; cy < rc.bottom; ++cy) {
      // Each destination row maps back to a source row by nearest neighbour; 64-bit math keeps the
      // product from overflowing. For example, with sh 16 and h 32, destination row 5 inside the
      // box reads source row 5*16/32 = 2.
      const int sy = int(int64_t(cy - y - t.oy) * sh / h);
      uint32_t* row = &t.At(0, cy);
      for (int cx = rc.left; cx < rc.right; ++cx) {
        const int sx = int(int64_t(cx - x - t.ox) * sw / w);
        uint32_t s = argb[size_t(sy) * sw + sx];
        const uint32_t a = s >> 24;
        // Fully transparent source pixels leave the destination untouched.
        if (!a) continue;
        if (grey) {
          // Greying replaces the colour with a weighted luminance of red, green and blue, squeezed
          // into 128..255. For example, white gives 128 + 255/2 = 255 and black gives 128.
          const uint32_t lum = (((s >> 16) & 0xFF) * 30 + ((s >> 8) & 0xFF) * 59 + (s & 0xFF) * 11) / 100;
          const uint32_t g = 128 + lum / 2;  // light grey, as disabled pictures are drawn
          s = (g << 16) | (g << 8) | g;
        }
        const uint32_t d = row[cx];
        // Each channel is a straight alpha mix. For example, a 128, source 255 and destination 0
        // give (255*128 + 0)/255 = 128.
        auto mix = [a](uint32_t sc, uint32_t dcol) { return (sc * a + dcol * (255 - a)) / 255; };
        row[cx] = (mix((s >> 16) & 0xFF, (d >> 16) & 0xFF) << 16) | (mix((s >> 8) & 0xFF, (d >> 8) & 0xFF) << 8) |
                  mix(s & 0xFF, d & 0xFF);
      }
    }
  t.drawn.Union(area);
  return true;
}

}  // namespace

HICON CreateIconFromPicture(const qv::picture::IconImage& image, bool cursor) {
  // The pixel buffer must hold exactly width*height entries, so Blend can index it without bounds
  // checks.
  if (image.width <= 0 || image.height <= 0 || image.argb.size() != size_t(image.width) * image.height) return nullptr;
  auto o = std::make_shared<IconObj>();
  o->image = image;
  o->cursor = cursor;
  return static_cast<HICON>(AddObject(o));
}

void* LoadImageA(HINSTANCE module, const char* name, uint32_t type, int cx, int, uint32_t flags) {
  // Only file loads are served: any module, a null name or a missing LR_LOADFROMFILE gives null.
  if (module || !name || !(flags & LR_LOADFROMFILE)) return nullptr;
  if (type == IMAGE_BITMAP) {
    qv::picture::BmpPicture pic;
    if (!qv::picture::ReadBmpFile(name, &pic)) return nullptr;
    const BITMAPINFOHEADER& h = pic.header;
    // A negative biHeight marks a top-down BMP, so the row count is its magnitude. The unchanged
    // header goes to StretchDIBits, which copies the pixels 1:1 into the new bitmap.
    HBITMAP bmp = CreateCompatibleBitmap(nullptr, h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    BITMAPINFO bi{};
    bi.bmiHeader = h;
    const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    StretchDIBits(dc, 0, 0, h.biWidth, rows, 0, 0, h.biWidth, rows, pic.pixels.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
    // The bitmap is deselected before the DC is deleted, so the returned bitmap is no longer
    // selected anywhere.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bmp;
  }
  if (type != IMAGE_ICON && type != IMAGE_CURSOR) return nullptr;
  qv::picture::IconImage image;
  bool cursor = false;
  // LR_DEFAULTSIZE asks for a 32-pixel entry, overriding cx.
  if (!qv::picture::ReadIconFile(name, (flags & LR_DEFAULTSIZE) ? 32 : cx, &image, &cursor)) return nullptr;
  // A file that holds a cursor, or an IMAGE_CURSOR request, marks the object as a cursor.
  return CreateIconFromPicture(image, cursor || type == IMAGE_CURSOR);
}

// The kind check comes first, so this only ever deletes icon objects and never another GDI object.
bool DestroyIcon(HICON icon) { return FindIcon(icon) && DeleteObject(icon); }

bool GetIconSize(HICON icon, SIZE* size, POINT* hotspot) {
  auto o = FindIcon(icon);
  if (!o) return false;
  if (size) *size = SIZE{o->image.width, o->image.height};
  if (hotspot) *hotspot = POINT{o->image.hotspotX, o->image.hotspotY};
  return true;
}

bool DrawIcon(HDC hdc, int x, int y, HICON icon) { return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

bool DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, uint32_t, HBRUSH, uint32_t) {
  auto o = FindIcon(icon);
  if (!o) return false;
  const auto& img = o->image;
  return Blend(hdc, x, y, cx > 0 ? cx : img.width, cy > 0 ? cy : img.height, img.argb.data(), img.width, img.height,
               false);
}

bool DrawStateA(HDC hdc, HBRUSH, void*, LPARAM data, WPARAM, int x, int y, int cx, int cy, uint32_t flags) {
  const bool grey = flags & DSS_DISABLED;
  // The low four bits select the drawing type; types other than icons and bitmaps are refused.
  if ((flags & 0xF) == DST_ICON) {
    auto o = FindIcon(reinterpret_cast<HICON>(data));
    if (!o) return false;
    const auto& img = o->image;
    return Blend(hdc, x, y, cx > 0 ? cx : img.width, cy > 0 ? cy : img.height, img.argb.data(), img.width, img.height,
                 grey);
  }
  if ((flags & 0xF) == DST_BITMAP) {
    auto b = FindObjectAs<BitmapObj>(reinterpret_cast<HBITMAP>(data), GdiKind::Bitmap);
    if (!b) return false;
    // The bitmap is copied into an opaque ARGB buffer. Forcing alpha 255 makes Blend overwrite
    // each covered pixel instead of mixing it. Rows are read through row0 and stride.
    std::vector<uint32_t> argb(size_t(b->width) * b->height);
    for (int row = 0; row < b->height; ++row)
      for (int col = 0; col < b->width; ++col)
        argb[size_t(row) * b->width + col] = 0xFF000000u | (b->row0[ptrdiff_t(row) * b->stride + col] & 0xFFFFFF);
    return Blend(hdc, x, y, cx > 0 ? cx : b->width, cy > 0 ? cy : b->height, argb.data(), b->width, b->height, grey);
  }
  return false;
}

}  // namespace qv::win
