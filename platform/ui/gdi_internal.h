// Internal records of drawing objects and device contexts, and the pixel target of a drawing
// call.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/pix_region.h"
#include "platform/ui/tree_internal.h"

namespace qv::win {

enum class GdiKind : uint8_t { Pen = 1, Brush = 2, Font = 6, Bitmap = 7, Region = 8, Icon = 100 };

struct GdiObject {
  explicit GdiObject(GdiKind k) : kind(k) {}
  virtual ~GdiObject() = default;
  const GdiKind kind;
  bool stock = false;
};

struct PenObj : GdiObject {
  PenObj() : GdiObject(GdiKind::Pen) {}
  uint32_t style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
  bool dcPen = false;  // DC_PEN: the DC's pen colour
};

struct BrushObj : GdiObject {
  BrushObj() : GdiObject(GdiKind::Brush) {}
  uint32_t style = BS_SOLID;
  COLORREF color = 0;
  int hatch = 0;
  int pw = 0, ph = 0;
  std::vector<uint32_t> pattern;  // BS_PATTERN pixels
  bool dcBrush = false;  // DC_BRUSH: the DC's brush colour
};

struct FontObj : GdiObject {
  FontObj() : GdiObject(GdiKind::Font) {}
  LOGFONTA lf{};
};

struct BitmapObj : GdiObject {
  BitmapObj() : GdiObject(GdiKind::Bitmap) {}
  int width = 0, height = 0;
  int bitsPerPixel = 32;  // 1 or 32 (1-bit bitmaps keep black/white 32-bit pixels)
  std::vector<uint32_t> own;
  uint32_t* row0 = nullptr;  // top row
  ptrdiff_t stride = 0;       // in pixels; negative for bottom-up DIB sections
  void* dibBits = nullptr;    // DIB section memory (freed with the bitmap)
  bool dib = false;
  uintptr_t selectedIn = 0;   // the memory DC holding it
  ~BitmapObj() override;
};

struct RegionObj : GdiObject {
  RegionObj() : GdiObject(GdiKind::Region) {}
  PixRegion rgn;
};

struct DcState {
  HGDIOBJ penH = nullptr, brushH = nullptr, fontH = nullptr, bitmapH = nullptr;
  std::shared_ptr<PenObj> pen;
  std::shared_ptr<BrushObj> brush;
  std::shared_ptr<FontObj> font;
  std::shared_ptr<BitmapObj> bitmap;
  COLORREF text = 0, bk = 0xFFFFFF, dcBrush = 0xFFFFFF, dcPen = 0;
  int bkMode = OPAQUE, rop2 = R2_COPYPEN, stretch = BLACKONWHITE, polyFill = ALTERNATE;
  uint32_t textAlign = 0;
  POINT winOrg{0, 0}, vpOrg{0, 0}, brushOrg{0, 0}, pos{0, 0};
  std::optional<PixRegion> clip;  // device coordinates
};

struct Dc {
  enum Kind { Window, WholeWindow, Memory, Screen } kind = Memory;
  std::recursive_mutex m;
  uintptr_t handle = 0;
  HWND hwnd = 0;
  std::optional<PixRegion> paintClip;  // BeginPaint's area, device coordinates
  DcState s;
  std::vector<DcState> saved;
};

// Table lookups (null for stale handles or other kinds).
std::shared_ptr<GdiObject> FindObject(HGDIOBJ h);
template <typename T>
std::shared_ptr<T> FindObjectAs(HGDIOBJ h, GdiKind kind) {
  auto o = FindObject(h);
  return o && o->kind == kind ? std::static_pointer_cast<T>(o) : nullptr;
}
std::shared_ptr<Dc> FindDc(HDC h);
HGDIOBJ AddObject(std::shared_ptr<GdiObject> object);
HDC AddDc(std::shared_ptr<Dc> dc);
void RemoveDc(HDC h);
std::shared_ptr<BitmapObj> MakeBitmap(int width, int height);

// 0x00RRGGBB <-> COLORREF.
inline uint32_t ToPixel(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
inline COLORREF FromPixel(uint32_t p) { return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16); }
uint32_t ApplyRop2(int rop, uint32_t pen, uint32_t dst);

// Where a drawing call writes: the canvas, the clip in canvas coordinates and the shift from
// logical to canvas coordinates. Holds the top-level's pixel lock while alive.
struct Target {
  uint32_t* row0 = nullptr;
  ptrdiff_t stride = 0;
  int width = 0, height = 0;
  int ox = 0, oy = 0;          // logical + (ox, oy) = canvas
  POINT devToCanvas{0, 0};     // device + devToCanvas = canvas
  PixRegion clip;
  std::shared_ptr<TopLevel> top;
  std::shared_ptr<BitmapObj> bitmap;
  std::unique_lock<std::mutex> pixLock;
  PixRegion drawn;
  uint32_t& At(int x, int y) { return row0[ptrdiff_t(y) * stride + x]; }
  ~Target();
};
// Fills the target of a DC's drawing; false when the DC draws nowhere.
bool AcquireTarget(Dc& dc, Target* t);

// An 8-bit coverage mask in canvas coordinates: 255 = pen, 1 = gap of a styled line.
struct Mask {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::vector<uint8_t> a;
  uint8_t at(int x, int y) const { return a[size_t(y - y0) * w + (x - x0)]; }
};

// Colour source of a brush at a canvas pixel; false where a hatch gap is transparent.
struct BrushPaint {
  const BrushObj* brush = nullptr;
  COLORREF solid = 0;
  uint32_t bk = 0;
  bool bkOpaque = true;
  POINT org{0, 0};  // brush origin in canvas coordinates
  bool Color(int x, int y, uint32_t* rgb) const;
};
BrushPaint MakeBrushPaint(const Dc& dc, const Target& t, const BrushObj* brush);

// Primitive writes.
void FillArea(Target& t, const PixRegion& area, const BrushPaint& paint, int rop2);
void FillMask(Target& t, const Mask& mask, uint32_t pen, bool gapsOpaque, uint32_t gap, int rop2);
void FillMaskBrush(Target& t, const Mask& mask, const BrushPaint& paint, int rop2);

}  // namespace qv::win
