// Block transfers: PatBlt, BitBlt and StretchBlt with ternary raster operations, StretchDIBits
// and SetDIBitsToDevice from DIB rows, GetDIBits.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ui/gdi_internal.h"

namespace qv::win {

namespace {

// The ternary operation of a raster code on 24-bit pixels (P pattern, S source, D dest).
uint32_t Rop3(uint32_t rop, uint32_t p, uint32_t s, uint32_t d) {
  // Common codes return directly; any other code goes through the general truth table below.
  switch (rop) {
    case SRCCOPY: return s;
    case PATCOPY: return p;
    case BLACKNESS: return 0;
    case WHITENESS: return 0xFFFFFF;
    case DSTINVERT: return ~d & 0xFFFFFF;
    default: break;
  }
  // Bits 16 to 23 are a truth table: bit i gives the result when P, S and D equal bits 2, 1 and 0
  // of i, applied to all 24 bits at once. SRCCOPY's index 0xCC sets bits 2, 3, 6 and 7, exactly
  // those with S set, so the result is s.
  const uint32_t index = (rop >> 16) & 0xFF;
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (index & (1u << i)) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r & 0xFFFFFF;
}

// Flipping S moves the table index by 2, so the op uses S when bits 2, 3, 6, 7 differ from 0, 1,
// 4, 5. PATCOPY: 0xF0 ^ 0x3C = 0xCC, and 0xCC & 0x33 = 0, so no source. UsesPattern does the same
// with P, a shift of 4.
bool UsesSource(uint32_t rop) { return (((rop >> 2) ^ rop) & 0x330000) != 0; }
bool UsesPattern(uint32_t rop) { return (((rop >> 4) ^ rop) & 0x0F0000) != 0; }

// A block of source pixels, with a validity mark for pixels outside the source.
struct Block {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  // 1 where the pixel was read from inside the source target; 0 pixels are skipped by the writers.
  std::vector<uint8_t> ok;
};

Block ReadBlock(HDC src, int x, int y, int w, int h) {
  Block b;
  auto dc = FindDc(src);
  // An empty block (w == 0) is the failure signal that callers test.
  if (!dc || w <= 0 || h <= 0 || int64_t(w) * h > 16384LL * 16384) return b;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  Target t;
  if (!AcquireTarget(*dc, &t)) return b;
  b.w = w;
  b.h = h;
  b.px.assign(size_t(w) * h, 0);
  b.ok.assign(size_t(w) * h, 0);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      // ox and oy offset DC coordinates into target pixels; pixels outside the target stay 0 with
      // ok unset.
      const int cx = x + i + t.ox, cy = y + j + t.oy;
      if (cx < 0 || cy < 0 || cx >= t.width || cy >= t.height) continue;
      b.px[size_t(j) * w + i] = t.At(cx, cy) & 0xFFFFFF;
      b.ok[size_t(j) * w + i] = 1;
    }
  return b;
}

// Writes a w x h destination area, each pixel from source(i, j, &s) (false: leave it).
template <typename Source>
bool WriteBlock(HDC dest, int x, int y, int w, int h, uint32_t rop, Source source) {
  auto dc = FindDc(dest);
  if (!dc) return false;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  Target t;
  // Without a target, a Screen DC reports success with nothing drawn; other DC kinds fail.
  if (!AcquireTarget(*dc, &t)) return dc->kind == Dc::Screen;
  const BrushPaint brush = MakeBrushPaint(*dc, t, dc->s.brush.get());
  // Pattern pixels come from a copy of the brush with bkOpaque forced on; a pixel where Color
  // reports false is left as it is.
  BrushPaint opaque = brush;
  opaque.bkOpaque = true;
  const bool pattern = UsesPattern(rop);
  // The area is in target coordinates and clipped; the source callback receives offsets relative
  // to the block origin.
  PixRegion area(RECT{x + t.ox, y + t.oy, x + t.ox + w, y + t.oy + h});
  area.Intersect(t.clip);
  for (const RECT& rc : area.Rects())
    for (int cy = rc.top; cy < rc.bottom; ++cy) {
      uint32_t* row = &t.At(0, cy);
      for (int cx = rc.left; cx < rc.right; ++cx) {
        uint32_t s = 0, p = 0;
        if (!source(cx - x - t.ox, cy - y - t.oy, &s)) continue;
        if (pattern && !opaque.Color(cx, cy, &p)) continue;
        // The destination's top byte is dropped first; the result is 24-bit, so the stored top
        // byte becomes 0.
        row[cx] = Rop3(rop, p, s, row[cx] & 0xFFFFFF);
      }
    }
  // The whole clipped area is marked drawn, even pixels the callbacks skipped.
  t.drawn.Union(area);
  return true;
}

// Source sampling for a stretch of sw x sh onto dw x dh (negative sizes mirror).
struct Stretch {
  const Block* b;
  int sw, sh, dw, dh;
  bool halftone;
  bool Sample(int i, int j, uint32_t* out) const {
    const int adw = std::abs(dw), adh = std::abs(dh), asw = std::abs(sw), ash = std::abs(sh);
    // A negative destination size and a negative source size each flip the index, so both together
    // cancel.
    if (dw < 0) i = adw - 1 - i;
    if (dh < 0) j = adh - 1 - j;
    if (sw < 0) i = adw - 1 - i;
    if (sh < 0) j = adh - 1 - j;
    if (!halftone) {
      // Maps the destination pixel centre into the source: asw = 3, adw = 6 gives i = 0 to 0
      // (3/12) and i = 5 to 2 (33/12).
      const int si = int((int64_t(i) * 2 + 1) * asw / (int64_t(adw) * 2));
      const int sj = int((int64_t(j) * 2 + 1) * ash / (int64_t(adh) * 2));
      const size_t k = size_t(sj) * b->w + si;
      if (!b->ok[k]) return false;
      *out = b->px[k];
      return true;
    }
    // Area average over the source pixels the destination pixel covers (at least one).
    const double x0 = double(i) * asw / adw, x1 = double(i + 1) * asw / adw;
    const double y0 = double(j) * ash / adh, y1 = double(j + 1) * ash / adh;
    // ix1 is at least ix0 + 1, so every pixel averages one or more source pixels. E.g. asw = 2,
    // adw = 4, i = 1: x0 = 0.5, x1 = 1.0, sampling only pixel 0. The bounds are then clamped to
    // the source.
    int ix0 = int(x0), ix1 = std::max(ix0 + 1, int(std::ceil(x1)));
    int iy0 = int(y0), iy1 = std::max(iy0 + 1, int(std::ceil(y1)));
    ix1 = std::min(ix1, asw);
    iy1 = std::min(iy1, ash);
    uint32_t r = 0, g = 0, bl = 0, n = 0;
    for (int sj = iy0; sj < iy1; ++sj)
      for (int si = ix0; si < ix1; ++si) {
        const size_t k = size_t(sj) * b->w + si;
        if (!b->ok[k]) continue;
        const uint32_t p = b->px[k];
        r += (p >> 16) & 0xFF;
        g += (p >> 8) & 0xFF;
        bl += p & 0xFF;
        ++n;
      }
    if (!n) return false;
    *out = ((r / n) << 16) | ((g / n) << 8) | (bl / n);
    return true;
  }
};

// Decodes rows of a DIB into a block (top row first): sx, sy, w, h in DIB coordinates where
// y = 0 is the bottom row of a bottom-up DIB, as the DIB calls count.
bool DecodeDib(const void* bits, const BITMAPINFO* info, int sx, int sy, int w, int h, Block* out) {
  if (!bits || !info) return false;
  const BITMAPINFOHEADER& hd = info->bmiHeader;
  const int bpp = hd.biBitCount;
  const int64_t dibW = hd.biWidth, dibH = hd.biHeight < 0 ? -int64_t(hd.biHeight) : hd.biHeight;
  // Both sides are capped at 16384, and the height sign only gives the row order.
  if (dibW <= 0 || dibW > 16384 || dibH <= 0 || dibH > 16384) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (hd.biCompression != BI_RGB && !(hd.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32))) return false;
  // E.g. 5 pixels at 4 bits is 20 bits, giving a 4-byte stride.
  const size_t stride = size_t((dibW * bpp + 31) / 32) * 4;
  const uint8_t* base = static_cast<const uint8_t*>(bits);
  const uint8_t* palette = reinterpret_cast<const uint8_t*>(info) + hd.biSize;
  // biClrUsed 0 means the full 1 << bpp entries; larger counts are clamped to that.
  const uint32_t paletteCount = bpp <= 8 ? (hd.biClrUsed ? std::min<uint32_t>(hd.biClrUsed, 1u << bpp) : 1u << bpp) : 0;
  // Defaults: 555 for 16 bits, 888 for 32; BI_BITFIELDS replaces them with the three words after
  // the header.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (hd.biCompression == BI_BITFIELDS) std::memcpy(masks, info->bmiColors, sizeof masks);
  auto channel = [](uint32_t v, uint32_t mask) -> uint32_t {
    if (!mask) return 0;
    const int shift = __builtin_ctz(mask);
    const uint32_t max = mask >> shift;
    // Scales a field to 0..255: a 5-bit value of 16 gives 16*255/31 = 131.
    return ((v & mask) >> shift) * 255u / max;
  };
  const bool bottomUp = hd.biHeight > 0;
  out->w = w;
  out->h = h;
  out->px.assign(size_t(w) * h, 0);
  out->ok.assign(size_t(w) * h, 0);
  for (int j = 0; j < h; ++j) {
    // Row j of the block is picture row (sy + j) counted from the top of the source rectangle.
    const int64_t pictureRow = sy + j;
    if (pictureRow < 0 || pictureRow >= dibH) continue;
    // Bottom-up DIBs store the top picture row last.
    const int64_t memRow = bottomUp ? dibH - 1 - pictureRow : pictureRow;
    const uint8_t* row = base + size_t(memRow) * stride;
    for (int i = 0; i < w; ++i) {
      const int64_t x = sx + i;
      if (x < 0 || x >= dibW) continue;
      uint32_t rgb = 0;
      if (bpp <= 8) {
        // Pixels are packed from the high bits: at 4 bits, x = 1 is the low nibble of byte 0.
        const uint32_t idx = (row[(x * bpp) / 8] >> (8 - bpp - (x * bpp) % 8)) & ((1u << bpp) - 1);
        // An index beyond the palette leaves the pixel invalid, so it is not drawn.
        if (idx >= paletteCount) continue;
        const uint8_t* q = palette + idx * 4;
        // Palette entries are blue, green, red, reserved.
        rgb = (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
      } else if (bpp == 24) {
        const uint8_t* q = row + x * 3;
        rgb = (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
      } else {
        uint32_t v = 0;
        std::memcpy(&v, row + x * (bpp / 8), size_t(bpp / 8));
        rgb = (channel(v, masks[0]) << 16) | (channel(v, masks[1]) << 8) | channel(v, masks[2]);
      }
      out->px[size_t(j) * w + i] = rgb;
      out->ok[size_t(j) * w + i] = 1;
    }
  }
  return true;
}

}  // namespace

bool PatBlt(HDC hdc, int x, int y, int width, int height, uint32_t rop) {
  // A negative size moves the origin to the other edge, e.g. x = 10, width = -4 covers 6..9.
  if (width < 0) x += width, width = -width;
  if (height < 0) y += height, height = -height;
  // Codes that read a source are refused, since PatBlt has none.
  if (UsesSource(rop)) return false;
  return WriteBlock(hdc, x, y, width, height, rop, [](int, int, uint32_t* s) {
    *s = 0;
    return true;
  });
}

bool BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, uint32_t rop) {
  // Codes that need no source are forwarded to PatBlt.
  if (!UsesSource(rop)) return PatBlt(dest, x, y, width, height, rop);
  // An empty area succeeds if the destination DC exists.
  if (width <= 0 || height <= 0) return FindDc(dest) != nullptr;
  Block b = ReadBlock(src, xSrc, ySrc, width, height);
  if (!b.w) return false;
  return WriteBlock(dest, x, y, width, height, rop, [&](int i, int j, uint32_t* s) {
    const size_t k = size_t(j) * b.w + i;
    *s = b.px[k];
    return b.ok[k] != 0;
  });
}

bool StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int wSrc, int hSrc,
                uint32_t rop) {
  if (!UsesSource(rop)) return PatBlt(dest, x, y, width, height, rop);
  if (width == 0 || height == 0 || wSrc == 0 || hSrc == 0) return false;
  // A negative source size mirrors around xSrc: xSrc = 10, wSrc = -4 reads columns 7 to 10.
  const int sx = wSrc < 0 ? xSrc + wSrc + 1 : xSrc, sy = hSrc < 0 ? ySrc + hSrc + 1 : ySrc;
  Block b = ReadBlock(src, sx, sy, std::abs(wSrc), std::abs(hSrc));
  if (!b.w) return false;
  auto dc = FindDc(dest);
  // Area averaging is used only when the destination DC's stretch mode is HALFTONE.
  const bool halftone = dc && GetStretchBltMode(dest) == HALFTONE;
  const Stretch st{&b, wSrc, hSrc, width, height, halftone};
  const int dx = width < 0 ? x + width + 1 : x, dy = height < 0 ? y + height + 1 : y;
  return WriteBlock(dest, dx, dy, std::abs(width), std::abs(height), rop,
                    [&](int i, int j, uint32_t* s) { return st.Sample(i, j, s); });
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                  const void* bits, const BITMAPINFO* info, uint32_t, uint32_t rop) {
  if (!info || wDest == 0 || hDest == 0 || wSrc == 0 || hSrc == 0 || std::abs(wSrc) > 16384 || std::abs(hSrc) > 16384)
    return 0;
  const int sx = wSrc < 0 ? xSrc + wSrc + 1 : xSrc;
  int sy = hSrc < 0 ? ySrc + hSrc + 1 : ySrc;
  // For bottom-up DIBs the source y counts from the bottom row.
  const int64_t dibH = info->bmiHeader.biHeight < 0 ? -int64_t(info->bmiHeader.biHeight) : info->bmiHeader.biHeight;
  // ySrc counts from the bottom of a bottom-up DIB: dibH 10, ySrc 0, hSrc 3 gives sy = 7, the
  // bottom three picture rows.
  if (info->bmiHeader.biHeight > 0) sy = int(dibH - sy - std::abs(hSrc));
  Block b;
  if (!DecodeDib(bits, info, sx, sy, std::abs(wSrc), std::abs(hSrc), &b)) return 0;
  auto dc = FindDc(hdc);
  const bool halftone = dc && GetStretchBltMode(hdc) == HALFTONE;
  const Stretch st{&b, wSrc, hSrc, wDest, hDest, halftone};
  const int dx = wDest < 0 ? xDest + wDest + 1 : xDest, dy = hDest < 0 ? yDest + hDest + 1 : yDest;
  if (!WriteBlock(hdc, dx, dy, std::abs(wDest), std::abs(hDest), rop,
                  [&](int i, int j, uint32_t* s) { return st.Sample(i, j, s); }))
    return 0;
  // On success returns the number of source rows used.
  return std::abs(hSrc);
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, uint32_t w, uint32_t h, int xSrc, int ySrc, uint32_t,
                      uint32_t, const void* bits, const BITMAPINFO* info, uint32_t usage) {
  // An unscaled SRCCOPY through StretchDIBits; the two unnamed parameters are not used, so the
  // whole w x h rectangle comes from bits.
  return StretchDIBits(hdc, xDest, yDest, int(w), int(h), xSrc, ySrc, int(w), int(h), bits, info, usage, SRCCOPY);
}

int GetDIBits(HDC, HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits, BITMAPINFO* info, uint32_t) {
  auto b = FindObjectAs<BitmapObj>(bitmap, GdiKind::Bitmap);
  if (!b || !info) return 0;
  BITMAPINFOHEADER& hd = info->bmiHeader;
  // Null bits is a header query: the header is filled for 32-bit BI_RGB output and the height is
  // returned.
  if (!bits) {
    hd.biSize = 40;
    hd.biWidth = b->width;
    hd.biHeight = b->height;
    hd.biPlanes = 1;
    hd.biBitCount = 32;
    hd.biCompression = BI_RGB;
    hd.biSizeImage = uint32_t(b->width * b->height * 4);
    return b->height;
  }
  // Only 32-bit requests at the bitmap's own width are served.
  if (hd.biBitCount != 32 || hd.biWidth != b->width) return 0;
  const bool topDown = hd.biHeight < 0;
  uint32_t* out = static_cast<uint32_t*>(bits);
  int copied = 0;
  // Stops after `lines` rows or at the bitmap's last row, whichever comes first; the count copied
  // is returned.
  for (uint32_t k = 0; k < lines && start + k < uint32_t(b->height); ++k) {
    const uint32_t scan = start + k;  // scan lines count from the bottom unless top-down
    // Scan lines count from the bottom unless the caller asked for top-down; e.g. height 8, scan 0
    // reads bitmap row 7.
    const int row = topDown ? int(scan) : b->height - 1 - int(scan);
    // Output rows are packed at width * 4 bytes, and the top byte of each pixel is cleared.
    for (int x = 0; x < b->width; ++x) out[size_t(k) * b->width + x] = b->row0[ptrdiff_t(row) * b->stride + x] & 0xFFFFFF;
    ++copied;
  }
  return copied;
}

}  // namespace qv::win
