// Drawing objects and device contexts: handle tables, stock objects, creation, selection,
// deletion, DC state and the pixel target of each drawing call.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "platform/ui/gdi_internal.h"
#include "platform/ui/metrics.h"
#include "platform/ui/ui_internal.h"

namespace qv::win {

namespace {

// A single mutex guards both maps and the counter. Objects and DCs draw ids from the same counter,
// which starts above the stock ranges and only increases, so no id is reused or shared between an
// object and a DC.
struct Tables {
  std::mutex m;
  std::unordered_map<uintptr_t, std::shared_ptr<GdiObject>> objects;
  std::unordered_map<uintptr_t, std::shared_ptr<Dc>> dcs;
  uintptr_t next = 0x100000;
};
Tables& G() {
  // The tables are allocated once and never freed, so they stay valid even for calls made during
  // static destruction.
  static Tables* t = new Tables;
  return *t;
}

// A stock object's id is kStockBase plus its GetStockObject index. A system-colour brush's id is
// kSysBrushBase plus its colour index, from 0 to 30.
constexpr uintptr_t kStockBase = 0x1000;
constexpr uintptr_t kSysBrushBase = 0x2000;

HGDIOBJ Handle(uintptr_t id) { return reinterpret_cast<HGDIOBJ>(id); }

std::shared_ptr<GdiObject> MakeStock(int index) {
  auto pen = [](uint32_t style, COLORREF c) {
    auto p = std::make_shared<PenObj>();
    p->style = style;
    p->color = c;
    return p;
  };
  auto brush = [](uint32_t style, COLORREF c) {
    auto b = std::make_shared<BrushObj>();
    b->style = style;
    b->color = c;
    return b;
  };
  std::shared_ptr<GdiObject> o;
  // Indexes in the stock range with no case here return null, so GetStockObject rejects them.
  switch (index) {
    case WHITE_BRUSH: o = brush(BS_SOLID, RGB(255, 255, 255)); break;
    case LTGRAY_BRUSH: o = brush(BS_SOLID, RGB(192, 192, 192)); break;
    case GRAY_BRUSH: o = brush(BS_SOLID, RGB(128, 128, 128)); break;
    case DKGRAY_BRUSH: o = brush(BS_SOLID, RGB(64, 64, 64)); break;
    case BLACK_BRUSH: o = brush(BS_SOLID, 0); break;
    case NULL_BRUSH: o = brush(BS_NULL, 0); break;
    case WHITE_PEN: o = pen(PS_SOLID, RGB(255, 255, 255)); break;
    case BLACK_PEN: o = pen(PS_SOLID, 0); break;
    case NULL_PEN: o = pen(PS_NULL, 0); break;
    case DC_BRUSH: {
      // With dcBrush set, drawing takes its colour from the DC's brush colour, which
      // SetDCBrushColor sets.
      auto b = brush(BS_SOLID, RGB(255, 255, 255));
      b->dcBrush = true;
      o = b;
      break;
    }
    case DC_PEN: {
      auto p = pen(PS_SOLID, 0);
      p->dcPen = true;
      o = p;
      break;
    }
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case ANSI_VAR_FONT:
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT:
    case SYSTEM_FIXED_FONT:
    case DEFAULT_GUI_FONT: {
      auto f = std::make_shared<FontObj>();
      f->lf = StockFontRecord(index);
      o = f;
      break;
    }
    default: return nullptr;
  }
  o->stock = true;
  return o;
}

// Stock objects are made once at first use.
std::shared_ptr<GdiObject> StockLocked(uintptr_t id) {
  // The caller holds G().m. Once made, the same object is returned on every later lookup.
  auto it = G().objects.find(id);
  if (it != G().objects.end()) return it->second;
  std::shared_ptr<GdiObject> o;
  if (id >= kStockBase && id <= kStockBase + DC_PEN)
    o = MakeStock(int(id - kStockBase));
  else if (id >= kSysBrushBase && id < kSysBrushBase + 31) {
    auto b = std::make_shared<BrushObj>();
    b->color = GetSysColor(int(id - kSysBrushBase));
    b->stock = true;
    o = b;
  }
  // Ids in the gap between the two ranges make nothing and are never cached.
  if (o) G().objects[id] = o;
  return o;
}

// The caller holds G().m. Every DC's current pen, brush, font and bitmap handles are scanned.
bool SelectedAnywhereLocked(HGDIOBJ h) {
  for (auto& [id, dc] : G().dcs) {
    const DcState& s = dc->s;
    if (s.penH == h || s.brushH == h || s.fontH == h || s.bitmapH == h) return true;
  }
  return false;
}

}  // namespace

// dibBits comes from calloc for DIB sections and is null otherwise.
BitmapObj::~BitmapObj() { std::free(dibBits); }

std::shared_ptr<GdiObject> FindObject(HGDIOBJ h) {
  const uintptr_t id = reinterpret_cast<uintptr_t>(h);
  std::lock_guard<std::mutex> l(G().m);
  // Any id from kStockBase up to the last system brush goes through StockLocked, which creates
  // stock objects on demand.
  if (id >= kStockBase && id < kSysBrushBase + 31) return StockLocked(id);
  auto it = G().objects.find(id);
  return it == G().objects.end() ? nullptr : it->second;
}

std::shared_ptr<Dc> FindDc(HDC h) {
  std::lock_guard<std::mutex> l(G().m);
  auto it = G().dcs.find(reinterpret_cast<uintptr_t>(h));
  if (it == G().dcs.end()) return nullptr;
  auto dc = it->second;
  // A DC of a window that has been destroyed is reported as missing, although its table entry
  // stays until it is released or deleted.
  if ((dc->kind == Dc::Window || dc->kind == Dc::WholeWindow) && !IsWindow(dc->hwnd)) return nullptr;
  return dc;
}

HGDIOBJ AddObject(std::shared_ptr<GdiObject> object) {
  std::lock_guard<std::mutex> l(G().m);
  const uintptr_t id = G().next++;
  G().objects[id] = std::move(object);
  return Handle(id);
}

HDC AddDc(std::shared_ptr<Dc> dc) {
  std::lock_guard<std::mutex> l(G().m);
  const uintptr_t id = G().next++;
  dc->handle = id;
  G().dcs[id] = std::move(dc);
  return reinterpret_cast<HDC>(id);
}

void RemoveDc(HDC h) {
  std::shared_ptr<Dc> dc;
  {
    std::lock_guard<std::mutex> l(G().m);
    auto it = G().dcs.find(reinterpret_cast<uintptr_t>(h));
    if (it == G().dcs.end()) return;
    dc = it->second;
    G().dcs.erase(it);
  }
  // Clearing selectedIn after removal lets the DC's last bitmap be selected into another memory
  // DC.
  if (dc->s.bitmap) dc->s.bitmap->selectedIn = 0;
}

// The pixels are stored top-down with stride equal to width, and start at zero, which is black.
std::shared_ptr<BitmapObj> MakeBitmap(int width, int height) {
  auto b = std::make_shared<BitmapObj>();
  b->width = width;
  b->height = height;
  b->own.assign(size_t(width) * height, 0);
  b->row0 = b->own.data();
  b->stride = width;
  return b;
}

HGDIOBJ GetStockObject(int index) {
  // The lookup creates the stock object, so an index with no stock object returns null.
  if (index < 0 || index > DC_PEN || !FindObject(Handle(kStockBase + uintptr_t(index)))) return nullptr;
  return Handle(kStockBase + uintptr_t(index));
}

HBRUSH GetSysColorBrush(int index) {
  // Only the index is checked here; the brush is created lazily at its first FindObject.
  if (index < 0 || index > 30) return nullptr;
  return static_cast<HBRUSH>(Handle(kSysBrushBase + uintptr_t(index)));
}

namespace {

// A fresh DC holds the black pen, the white brush and the system font, and no bitmap.
void InitState(DcState& s) {
  s.penH = GetStockObject(BLACK_PEN);
  s.brushH = GetStockObject(WHITE_BRUSH);
  s.fontH = GetStockObject(SYSTEM_FONT);
  s.pen = FindObjectAs<PenObj>(s.penH, GdiKind::Pen);
  s.brush = FindObjectAs<BrushObj>(s.brushH, GdiKind::Brush);
  s.font = FindObjectAs<FontObj>(s.fontH, GdiKind::Font);
}

HDC MakeWindowDc(HWND hwnd, Dc::Kind kind) {
  if (hwnd != 0 && !IsUiWindow(hwnd)) return nullptr;
  auto dc = std::make_shared<Dc>();
  // hwnd 0 yields a screen DC, which AcquireTarget refuses, so drawing on it fails. A nonzero hwnd
  // must be a UI window.
  dc->kind = hwnd ? kind : Dc::Screen;
  dc->hwnd = hwnd;
  InitState(dc->s);
  return AddDc(dc);
}

}  // namespace

HDC GetDC(HWND hwnd) { return MakeWindowDc(hwnd, Dc::Window); }
HDC GetWindowDC(HWND hwnd) { return MakeWindowDc(hwnd, Dc::WholeWindow); }

int ReleaseDC(HWND, HDC hdc) {
  std::shared_ptr<Dc> dc;
  {
    std::lock_guard<std::mutex> l(G().m);
    auto it = G().dcs.find(reinterpret_cast<uintptr_t>(hdc));
    // The hwnd argument is ignored. Memory DCs are refused with 0 and must go through DeleteDC.
    if (it == G().dcs.end() || it->second->kind == Dc::Memory) return 0;
    dc = it->second;
  }
  RemoveDc(hdc);
  // G().m is released before the tree lock is taken, and the top-level is presented after both are
  // free.
  std::shared_ptr<TopLevel> top;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    if (Node* root = RootOf(FindNode(dc->hwnd))) top = root->top;
  }
  if (top) PresentTop(*top);
  return 1;
}

bool GdiFlush() {
  std::vector<std::shared_ptr<TopLevel>> tops;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    // The top-levels are gathered under the tree lock and presented after it is released.
    for (HWND h : TopLevelsLocked())
      if (Node* n = FindNode(h); n && n->top) tops.push_back(n->top);
  }
  for (auto& t : tops) PresentTop(*t);
  return true;
}

HDC CreateCompatibleDC(HDC) {
  auto dc = std::make_shared<Dc>();
  dc->kind = Dc::Memory;
  InitState(dc->s);
  auto bmp = MakeBitmap(1, 1);
  bmp->bitsPerPixel = 1;
  // The default 1 x 1 one-bit bitmap is marked stock, so DeleteObject on its handle returns true
  // without erasing it.
  bmp->stock = true;
  dc->s.bitmapH = AddObject(bmp);
  dc->s.bitmap = bmp;
  return AddDc(dc);
}

bool DeleteDC(HDC hdc) {
  std::shared_ptr<Dc> dc;
  {
    std::lock_guard<std::mutex> l(G().m);
    auto it = G().dcs.find(reinterpret_cast<uintptr_t>(hdc));
    if (it == G().dcs.end()) return false;
    dc = it->second;
  }
  // Deleting a window or screen DC goes through ReleaseDC.
  if (dc->kind != Dc::Memory) return ReleaseDC(dc->hwnd, hdc) != 0;
  RemoveDc(hdc);
  return true;
}

int SaveDC(HDC hdc) {
  auto dc = FindDc(hdc);
  if (!dc) return 0;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  dc->saved.push_back(dc->s);
  // The result is the new save depth counted from 1, which RestoreDC accepts.
  return int(dc->saved.size());
}

bool RestoreDC(HDC hdc, int saved) {
  auto dc = FindDc(hdc);
  if (!dc) return false;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  const int count = int(dc->saved.size());
  // A negative value counts back from the latest save. With 3 saves, -1 gives level 3 and -3 gives
  // level 1, while 0 or -4 fail. Restoring pops that level and all later ones.
  const int level = saved < 0 ? count + saved + 1 : saved;
  if (level < 1 || level > count) return false;
  DcState s = dc->saved[size_t(level - 1)];
  dc->saved.resize(size_t(level - 1));
  // selectedIn moves with the bitmap, so the one-DC-per-bitmap rule still holds after the restore.
  if (dc->s.bitmap != s.bitmap) {
    if (dc->s.bitmap) dc->s.bitmap->selectedIn = 0;
    if (s.bitmap) s.bitmap->selectedIn = dc->handle;
  }
  // G().m is held while the state is replaced because SelectedAnywhereLocked reads the DC state
  // under that mutex only.
  std::lock_guard<std::mutex> g(G().m);
  dc->s = std::move(s);
  return true;
}

HWND WindowFromDC(HDC hdc) {
  auto dc = FindDc(hdc);
  return dc ? dc->hwnd : 0;
}

HPEN CreatePen(int style, int width, COLORREF color) {
  // Style flags outside PS_STYLE_MASK are dropped, and a negative width becomes 0.
  const uint32_t s = uint32_t(style) & PS_STYLE_MASK;
  if (s > PS_INSIDEFRAME) return nullptr;
  auto p = std::make_shared<PenObj>();
  p->style = s;
  p->width = std::max(width, 0);
  // Like every colour setter in this file, only the low 24 bits of the colour are kept.
  p->color = color & 0xFFFFFF;
  return static_cast<HPEN>(AddObject(p));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
  return pen ? CreatePen(int(pen->lopnStyle), pen->lopnWidthX, pen->lopnColor) : nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_shared<BrushObj>();
  b->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(AddObject(b));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) return nullptr;
  auto b = std::make_shared<BrushObj>();
  b->style = BS_HATCHED;
  b->hatch = hatch;
  b->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(AddObject(b));
}

// The pixels are copied through row0 and stride, so the pattern is top-down even for a bottom-up
// DIB, and later changes to the bitmap do not reach the brush.
HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  auto bmp = FindObjectAs<BitmapObj>(bitmap, GdiKind::Bitmap);
  if (!bmp || bmp->width <= 0 || bmp->height <= 0) return nullptr;
  auto b = std::make_shared<BrushObj>();
  b->style = BS_PATTERN;
  b->pw = bmp->width;
  b->ph = bmp->height;
  b->pattern.resize(size_t(b->pw) * b->ph);
  for (int y = 0; y < b->ph; ++y)
    for (int x = 0; x < b->pw; ++x) b->pattern[size_t(y) * b->pw + x] = bmp->row0[ptrdiff_t(y) * bmp->stride + x] & 0xFFFFFF;
  return static_cast<HBRUSH>(AddObject(b));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) return nullptr;
  switch (lb->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb->lbColor);
    case BS_NULL: return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case BS_HATCHED: return CreateHatchBrush(int(lb->lbHatch), lb->lbColor);
    // For BS_PATTERN, lbHatch holds the bitmap handle.
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
    default: return nullptr;
  }
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) return nullptr;
  auto f = std::make_shared<FontObj>();
  f->lf = *font;
  // The face name is forced to end within the array even if the caller's copy has no terminator.
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  return static_cast<HFONT>(AddObject(f));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, uint32_t italic,
                  uint32_t underline, uint32_t strikeOut, uint32_t charSet, uint32_t outPrecision,
                  uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily, const char* faceName) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = uint8_t(italic);
  lf.lfUnderline = uint8_t(underline);
  lf.lfStrikeOut = uint8_t(strikeOut);
  lf.lfCharSet = uint8_t(charSet);
  lf.lfOutPrecision = uint8_t(outPrecision);
  lf.lfClipPrecision = uint8_t(clipPrecision);
  lf.lfQuality = uint8_t(quality);
  lf.lfPitchAndFamily = uint8_t(pitchAndFamily);
  // lf is zeroed first, so copying at most LF_FACESIZE - 1 bytes always leaves a terminator.
  if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  // A zero width or height gives a 1 x 1 bitmap, while a negative size or one over 16384 fails.
  if (width < 0 || height < 0 || width > 16384 || height > 16384) return nullptr;
  return static_cast<HBITMAP>(AddObject(MakeBitmap(std::max(width, 1), std::max(height, 1))));
}

HBITMAP CreateBitmap(int width, int height, uint32_t planes, uint32_t bitsPerPixel, const void* bits) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || planes != 1 ||
      (bitsPerPixel != 1 && bitsPerPixel != 32))
    return nullptr;
  auto b = MakeBitmap(width, height);
  b->bitsPerPixel = int(bitsPerPixel);
  if (bits) {
    const uint8_t* src = static_cast<const uint8_t*>(bits);
    if (bitsPerPixel == 32) {
      std::memcpy(b->own.data(), src, b->own.size() * 4);
    } else {
      // One-bit rows are padded to 16 bits. For width 20, rowBytes is 4 and pixel 9 is bit 0x40 of
      // byte 1. A set bit becomes white and a clear bit black.
      const int rowBytes = ((width + 15) / 16) * 2;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          b->own[size_t(y) * width + x] = (src[y * rowBytes + x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFF : 0;
    }
  }
  return static_cast<HBITMAP>(AddObject(b));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, uint32_t, void** bits, void* section, uint32_t) {
  // *bits is cleared first, so the caller sees null on every failure. Mapping a section is
  // refused.
  if (bits) *bits = nullptr;
  if (!info || section) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  if (h.biBitCount != 32 || (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) || h.biWidth <= 0 ||
      h.biWidth > 16384 || height <= 0 || height > 16384)
    return nullptr;
  auto b = std::make_shared<BitmapObj>();
  b->width = h.biWidth;
  b->height = int(height);
  b->dib = true;
  b->dibBits = std::calloc(size_t(b->width) * b->height, 4);
  if (!b->dibBits) return nullptr;
  uint32_t* data = static_cast<uint32_t*>(b->dibBits);
  if (h.biHeight < 0) {
    b->row0 = data;
    b->stride = b->width;
  } else {
    // For a positive biHeight the buffer is bottom-up. With width 4 and height 3, row0 is data + 8
    // and stride is -4, so row y starts at data + 8 - 4y.
    b->row0 = data + size_t(b->height - 1) * b->width;
    b->stride = -ptrdiff_t(b->width);
  }
  if (bits) *bits = b->dibBits;
  return static_cast<HBITMAP>(AddObject(b));
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  auto dc = FindDc(hdc);
  auto o = FindObject(object);
  if (!dc || !o) return nullptr;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  DcState& s = dc->s;
  switch (o->kind) {
    case GdiKind::Pen: {
      // Handle swaps happen under G().m because SelectedAnywhereLocked and DeleteObject read them
      // under that mutex.
      std::lock_guard<std::mutex> g(G().m);
      HGDIOBJ old = s.penH;
      s.penH = object;
      s.pen = std::static_pointer_cast<PenObj>(o);
      return old;
    }
    case GdiKind::Brush: {
      std::lock_guard<std::mutex> g(G().m);
      HGDIOBJ old = s.brushH;
      s.brushH = object;
      s.brush = std::static_pointer_cast<BrushObj>(o);
      return old;
    }
    case GdiKind::Font: {
      std::lock_guard<std::mutex> g(G().m);
      HGDIOBJ old = s.fontH;
      s.fontH = object;
      s.font = std::static_pointer_cast<FontObj>(o);
      return old;
    }
    case GdiKind::Bitmap: {
      auto bmp = std::static_pointer_cast<BitmapObj>(o);
      // Bitmaps go only into memory DCs, and a bitmap held by another DC is refused. The old
      // bitmap's selectedIn is cleared before the new one is claimed.
      if (dc->kind != Dc::Memory) return nullptr;
      std::lock_guard<std::mutex> g(G().m);
      if (bmp->selectedIn && bmp->selectedIn != dc->handle) return nullptr;  // one DC at a time
      HGDIOBJ old = s.bitmapH;
      if (s.bitmap) s.bitmap->selectedIn = 0;
      s.bitmapH = object;
      s.bitmap = bmp;
      bmp->selectedIn = dc->handle;
      return old;
    }
    case GdiKind::Region: {
      // A region is not stored as a selection. It becomes the clip, and the region kind is
      // returned in place of a handle.
      const int kind = SelectClipRgn(hdc, static_cast<HRGN>(object));
      return reinterpret_cast<HGDIOBJ>(uintptr_t(kind));
    }
    default: return nullptr;
  }
}

HGDIOBJ GetCurrentObject(HDC hdc, uint32_t type) {
  auto dc = FindDc(hdc);
  if (!dc) return nullptr;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  switch (type) {
    case OBJ_PEN: return dc->s.penH;
    case OBJ_BRUSH: return dc->s.brushH;
    case OBJ_FONT: return dc->s.fontH;
    case OBJ_BITMAP: return dc->s.bitmapH;
    default: return nullptr;
  }
}

bool DeleteObject(HGDIOBJ object) {
  const uintptr_t id = reinterpret_cast<uintptr_t>(object);
  std::lock_guard<std::mutex> l(G().m);
  // Every id in the stock ranges reports success without a lookup, and stock-marked objects are
  // kept.
  if (id >= kStockBase && id < kSysBrushBase + 31) return true;  // stock objects stay
  auto it = G().objects.find(id);
  if (it == G().objects.end()) return false;
  if (it->second->stock) return true;
  // An object selected into any DC fails with FALSE, and its handle stays valid.
  if (SelectedAnywhereLocked(object)) return false;
  G().objects.erase(it);
  return true;
}

uint32_t GetObjectType(HGDIOBJ object) {
  // Icons report 0. DC ids come from the same counter, so the DC table is tried next.
  if (auto o = FindObject(object)) return o->kind == GdiKind::Icon ? 0 : uint32_t(o->kind);
  if (auto dc = FindDc(static_cast<HDC>(object))) return dc->kind == Dc::Memory ? OBJ_MEMDC : OBJ_DC;
  return 0;
}

int GetObjectA(HGDIOBJ object, int size, void* out) {
  auto o = FindObject(object);
  if (!o) return 0;
  auto copy = [&](const auto& record) {
    // A null out asks for the record size. A buffer smaller than the record gets 0 and nothing is
    // written.
    if (!out) return int(sizeof record);
    if (size < int(sizeof record)) return 0;
    std::memcpy(out, &record, sizeof record);
    return int(sizeof record);
  };
  switch (o->kind) {
    case GdiKind::Pen: {
      auto& p = static_cast<PenObj&>(*o);
      return copy(LOGPEN{p.style, p.width, 0, p.color});
    }
    case GdiKind::Brush: {
      auto& b = static_cast<BrushObj&>(*o);
      return copy(LOGBRUSH{b.style, b.color, uintptr_t(b.hatch)});
    }
    case GdiKind::Font: return copy(static_cast<FontObj&>(*o).lf);
    case GdiKind::Bitmap: {
      auto& b = static_cast<BitmapObj&>(*o);
      const int bpp = b.bitsPerPixel;
      // One-bit rows are padded to 16 bits, for example width 20 gives 4 bytes. 32-bit rows take 4
      // bytes per pixel.
      const int widthBytes = bpp == 1 ? ((b.width + 15) / 16) * 2 : b.width * 4;
      return copy(BITMAP{0, b.width, b.height, widthBytes, 1, uint16_t(bpp), b.dib ? b.dibBits : nullptr});
    }
    default: return 0;
  }
}

// --- state ---

namespace {

template <typename F>
auto WithDc(HDC hdc, auto failure, F fn) -> decltype(failure) {
  auto dc = FindDc(hdc);
  if (!dc) return failure;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  return fn(dc->s);
}

bool SetPoint(HDC hdc, POINT DcState::*field, int x, int y, POINT* old) {
  return WithDc(hdc, false, [&](DcState& s) {
    if (old) *old = s.*field;
    s.*field = POINT{x, y};
    return true;
  });
}

bool GetPoint(HDC hdc, POINT DcState::*field, POINT* out) {
  return WithDc(hdc, false, [&](DcState& s) {
    if (out) *out = s.*field;
    // A null out leaves the state untouched and returns false.
    return out != nullptr;
  });
}

}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF c) {
  return WithDc(hdc, CLR_INVALID, [&](DcState& s) { return std::exchange(s.text, c & 0xFFFFFF); });
}
COLORREF GetTextColor(HDC hdc) { return WithDc(hdc, CLR_INVALID, [](DcState& s) { return s.text; }); }
COLORREF SetBkColor(HDC hdc, COLORREF c) {
  return WithDc(hdc, CLR_INVALID, [&](DcState& s) { return std::exchange(s.bk, c & 0xFFFFFF); });
}
COLORREF GetBkColor(HDC hdc) { return WithDc(hdc, CLR_INVALID, [](DcState& s) { return s.bk; }); }
int SetBkMode(HDC hdc, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return WithDc(hdc, 0, [&](DcState& s) { return std::exchange(s.bkMode, mode); });
}
int GetBkMode(HDC hdc) { return WithDc(hdc, 0, [](DcState& s) { return s.bkMode; }); }
int SetROP2(HDC hdc, int rop) {
  if (rop < R2_BLACK || rop > R2_WHITE) return 0;
  return WithDc(hdc, 0, [&](DcState& s) { return std::exchange(s.rop2, rop); });
}
int GetROP2(HDC hdc) { return WithDc(hdc, 0, [](DcState& s) { return s.rop2; }); }
int SetStretchBltMode(HDC hdc, int mode) {
  if (mode < BLACKONWHITE || mode > HALFTONE) return 0;
  return WithDc(hdc, 0, [&](DcState& s) { return std::exchange(s.stretch, mode); });
}
int GetStretchBltMode(HDC hdc) { return WithDc(hdc, 0, [](DcState& s) { return s.stretch; }); }
int SetPolyFillMode(HDC hdc, int mode) {
  if (mode != ALTERNATE && mode != WINDING) return 0;
  return WithDc(hdc, 0, [&](DcState& s) { return std::exchange(s.polyFill, mode); });
}
uint32_t SetTextAlign(HDC hdc, uint32_t align) {
  // 0xFFFFFFFF is this setter's failure result.
  return WithDc(hdc, uint32_t(0xFFFFFFFF), [&](DcState& s) { return std::exchange(s.textAlign, align); });
}
COLORREF SetDCBrushColor(HDC hdc, COLORREF c) {
  return WithDc(hdc, CLR_INVALID, [&](DcState& s) { return std::exchange(s.dcBrush, c & 0xFFFFFF); });
}
COLORREF SetDCPenColor(HDC hdc, COLORREF c) {
  return WithDc(hdc, CLR_INVALID, [&](DcState& s) { return std::exchange(s.dcPen, c & 0xFFFFFF); });
}
bool SetBrushOrgEx(HDC hdc, int x, int y, POINT* old) { return SetPoint(hdc, &DcState::brushOrg, x, y, old); }
bool GetBrushOrgEx(HDC hdc, POINT* org) { return GetPoint(hdc, &DcState::brushOrg, org); }
bool SetWindowOrgEx(HDC hdc, int x, int y, POINT* old) { return SetPoint(hdc, &DcState::winOrg, x, y, old); }
bool GetWindowOrgEx(HDC hdc, POINT* org) { return GetPoint(hdc, &DcState::winOrg, org); }
bool SetViewportOrgEx(HDC hdc, int x, int y, POINT* old) { return SetPoint(hdc, &DcState::vpOrg, x, y, old); }
bool GetViewportOrgEx(HDC hdc, POINT* org) { return GetPoint(hdc, &DcState::vpOrg, org); }
bool OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* old) {
  return WithDc(hdc, false, [&](DcState& s) {
    if (old) *old = s.vpOrg;
    s.vpOrg.x += dx;
    s.vpOrg.y += dy;
    return true;
  });
}
bool MoveToEx(HDC hdc, int x, int y, POINT* old) { return SetPoint(hdc, &DcState::pos, x, y, old); }
bool GetCurrentPositionEx(HDC hdc, POINT* pos) { return GetPoint(hdc, &DcState::pos, pos); }

// --- clipping ---

namespace {

// An empty region gives NULLREGION, one rectangle SIMPLEREGION, and more COMPLEXREGION.
int RegionKind(const PixRegion& r) { return r.Empty() ? NULLREGION : (r.Count() == 1 ? SIMPLEREGION : COMPLEXREGION); }

// The DC's whole drawable area in device coordinates (for clip results).
PixRegion DeviceArea(Dc& dc) {
  Target t;
  // The target's clip is converted back from canvas to device coordinates. A DC with no target,
  // such as a screen DC, gives an empty area.
  if (!AcquireTarget(dc, &t)) return PixRegion();
  PixRegion r = t.clip;
  r.Offset(-t.devToCanvas.x, -t.devToCanvas.y);
  return r;
}

}  // namespace

int SelectClipRgn(HDC hdc, HRGN region) { return ExtSelectClipRgn(hdc, region, RGN_COPY); }

int ExtSelectClipRgn(HDC hdc, HRGN region, int mode) {
  auto dc = FindDc(hdc);
  if (!dc) return RGN_ERROR;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  if (!region) {
    // A null region resets the clip only in RGN_COPY mode.
    if (mode != RGN_COPY) return RGN_ERROR;
    dc->s.clip.reset();
    return RegionKind(DeviceArea(*dc));
  }
  auto r = FindObjectAs<RegionObj>(region, GdiKind::Region);
  if (!r) return RGN_ERROR;
  // Without a clip, the other modes combine against a rectangle spanning ±0x3FFFFFF, so RGN_AND
  // yields the region itself. The region is copied, so later edits to it do not change the clip.
  PixRegion cur = dc->s.clip ? *dc->s.clip : PixRegion(RECT{-0x3FFFFFF, -0x3FFFFFF, 0x3FFFFFF, 0x3FFFFFF});
  switch (mode) {
    case RGN_COPY: cur = r->rgn; break;
    case RGN_AND: cur.Intersect(r->rgn); break;
    case RGN_OR: cur.Union(r->rgn); break;
    case RGN_XOR: cur.Xor(r->rgn); break;
    case RGN_DIFF: cur.Subtract(r->rgn); break;
    default: return RGN_ERROR;
  }
  dc->s.clip = cur;
  PixRegion area = DeviceArea(*dc);
  // The returned kind is that of the drawable area after clipping, not of the clip region alone.
  return RegionKind(area);
}

namespace {

RECT LogicalToDevice(const DcState& s, int left, int top, int right, int bottom) {
  // Only translation applies, so device = logical + vpOrg - winOrg. With vpOrg (10,0) and winOrg
  // (4,0), logical x 0 becomes device x 6.
  const int dx = s.vpOrg.x - s.winOrg.x, dy = s.vpOrg.y - s.winOrg.y;
  return RECT{left + dx, top + dy, right + dx, bottom + dy};
}

}  // namespace

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = FindDc(hdc);
  if (!dc) return RGN_ERROR;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  const RECT r = LogicalToDevice(dc->s, left, top, right, bottom);
  if (dc->s.clip)
    dc->s.clip->Intersect(r);
  else
    dc->s.clip = PixRegion(r);
  return RegionKind(DeviceArea(*dc));
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = FindDc(hdc);
  if (!dc) return RGN_ERROR;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  const RECT r = LogicalToDevice(dc->s, left, top, right, bottom);
  // Excluding from an unclipped DC first sets the clip to a rectangle spanning ±0x3FFFFFF, then
  // cuts the rectangle out of it.
  if (!dc->s.clip) dc->s.clip = PixRegion(RECT{-0x3FFFFFF, -0x3FFFFFF, 0x3FFFFFF, 0x3FFFFFF});
  dc->s.clip->Subtract(r);
  return RegionKind(DeviceArea(*dc));
}

int GetClipBox(HDC hdc, RECT* rect) {
  auto dc = FindDc(hdc);
  if (!dc || !rect) return RGN_ERROR;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  PixRegion area = DeviceArea(*dc);
  RECT b = area.Box();
  // Device to logical is the inverse of LogicalToDevice.
  const int dx = dc->s.winOrg.x - dc->s.vpOrg.x, dy = dc->s.winOrg.y - dc->s.vpOrg.y;
  *rect = RECT{b.left + dx, b.top + dy, b.right + dx, b.bottom + dy};
  return RegionKind(area);
}

int GetClipRgn(HDC hdc, HRGN into) {
  auto dc = FindDc(hdc);
  auto r = FindObjectAs<RegionObj>(into, GdiKind::Region);
  if (!dc || !r) return -1;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  // 0 means no clip is set, and the target region is left unchanged. Otherwise the clip is copied
  // in device coordinates.
  if (!dc->s.clip) return 0;
  r->rgn = *dc->s.clip;
  return 1;
}

bool PtVisible(HDC hdc, int x, int y) {
  auto dc = FindDc(hdc);
  if (!dc) return false;
  std::lock_guard<std::recursive_mutex> l(dc->m);
  Target t;
  if (!AcquireTarget(*dc, &t)) return false;
  // ox and oy carry logical coordinates straight into canvas coordinates.
  return t.clip.Contains(x + t.ox, y + t.oy);
}

// --- targets ---

Target::~Target() {
  // Members are destroyed after this body runs, so pixLock is still held while the drawn area is
  // merged into the top-level's dirty region.
  if (top && !drawn.Empty()) top->dirty.Union(drawn);
}

bool AcquireTarget(Dc& dc, Target* t) {
  const DcState& s = dc.s;
  if (dc.kind == Dc::Memory) {
    if (!s.bitmap) return false;
    t->bitmap = s.bitmap;
    t->row0 = s.bitmap->row0;
    t->stride = s.bitmap->stride;
    t->width = s.bitmap->width;
    t->height = s.bitmap->height;
    t->devToCanvas = POINT{0, 0};
    // A memory DC draws on its selected bitmap, whose device coordinates are its canvas
    // coordinates.
    t->clip = PixRegion(RECT{0, 0, t->width, t->height});
  } else if (dc.kind == Dc::Screen) {
    return false;
  } else {
    {
      std::lock_guard<std::recursive_mutex> l(TreeLock());
      Node* n = FindNode(dc.hwnd);
      Node* root = RootOf(n);
      if (!n || !root || !root->top) return false;
      const bool client = dc.kind == Dc::Window;
      t->clip = DrawableRegion(*n, client);
      const POINT o = OffsetInRoot(*n);
      const RECT c = client ? ClientInWindow(*n) : RECT{0, 0, 0, 0};
      // Device coordinates start at the node's origin in its root, plus the client offset for
      // client DCs. A node at (30,40) with a client offset of (2,20) maps device (0,0) to canvas
      // (32,60).
      t->devToCanvas = POINT{o.x + c.left, o.y + c.top};
      t->top = root->top;
    }
    // The pixel lock is taken after the tree lock is released and is kept until the Target is
    // destroyed.
    t->pixLock = std::unique_lock<std::mutex>(t->top->pix);
    t->row0 = t->top->pixels.data();
    t->stride = t->top->width;
    t->width = t->top->width;
    t->height = t->top->height;
    t->clip.Intersect(RECT{0, 0, t->width, t->height});
    // The paint area from BeginPaint and then the DC's own clip are shifted into canvas
    // coordinates and intersected with the drawable area.
    if (dc.paintClip) {
      PixRegion p = *dc.paintClip;
      p.Offset(t->devToCanvas.x, t->devToCanvas.y);
      t->clip.Intersect(p);
    }
  }
  if (s.clip) {
    PixRegion c = *s.clip;
    c.Offset(t->devToCanvas.x, t->devToCanvas.y);
    t->clip.Intersect(c);
  }
  // The final shift combines both origins with the device-to-canvas offset, so logical + (ox, oy)
  // = canvas.
  t->ox = s.vpOrg.x - s.winOrg.x + t->devToCanvas.x;
  t->oy = s.vpOrg.y - s.winOrg.y + t->devToCanvas.y;
  return true;
}

}  // namespace qv::win
