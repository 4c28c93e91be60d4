/*
 * Implements the base drawing object: id generation, point storage, bounds and hit tests, handle
 * dragging, rubber-band creation by mouse and binary records. Points live in an owned array, where
 * m_nPoints counts the used entries and m_nSlots the allocated ones. Rect-like objects keep 8
 * handles, with corners at 0 and 4, and DeriveHandles rebuilds the other six from those two
 * corners. LayoutOf reads the type and point count to decide how the points are interpreted.
 * Records carry the type byte, the id and a payload length, and only rectangle and ellipse types
 * produce a payload.
 */
#include "docshare/whiteboard/draw_obj.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "docshare/whiteboard/rect_ops.h"
#include "platform/os/clock.h"
#include "platform/os/sync.h"

namespace qv::docshare {

namespace ro = rect_ops;

namespace {

// Shared by every thread; fetch_add gives each call a distinct counter value.
std::atomic<uint32_t> g_idCounter{0};

enum class Layout { kNone, kTwoPoint, kRectLike, kPointList, kIcon };

// How an object's points are laid out, from its type; a type whose points do not fit its layout
// (a type byte replaced by a stored record) is treated as a plain point list.
Layout LayoutOf(int32_t type, uint32_t count) {
  if (count == 0) return Layout::kNone;
  switch (type) {
    case kDrawLine:
    case kDrawArrow:
      // A line or arrow with only one point falls back to a point list.
      return count >= 2 ? Layout::kTwoPoint : Layout::kPointList;
    case kDrawRect:
    case kDrawRectFill:
    case kDrawRoundRect:
    case kDrawRoundRectFill:
    case kDrawEllipse:
    case kDrawEllipseFill:
    case kDrawText:
      return count == 8 ? Layout::kRectLike : Layout::kPointList;
    case kDrawIcon:
      return count == 8 ? Layout::kIcon : Layout::kPointList;
    default:
      return Layout::kPointList;
  }
}

bool IsOutlineRectType(int32_t t) { return t == kDrawRect || t == kDrawRoundRect || t == kDrawEllipse; }
bool IsFilledRectType(int32_t t) { return t == kDrawRectFill || t == kDrawRoundRectFill || t == kDrawEllipseFill; }

// The outline payload is color 4 + pen style 1 + pen width 1 + four i32 corners 16 = 22 bytes. The
// filled payload is color 4 + fill style 1 + 16 = 21 bytes.
constexpr int kOutlinePayload = 22;
constexpr int kFilledPayload = 21;

// x * k + c truncated toward zero; false when it leaves the int range.
bool TruncatedLine(double v, int64_t* out) {
  // A NaN fails both comparisons and is rejected. Values up to just under 2^31 still truncate to
  // INT32_MAX.
  if (!(v > -2147483648.0 && v < 2147483648.0)) return false;
  *out = int64_t(v);
  return true;
}

}  // namespace

uint32_t NewObjectId() {
  const uint32_t tick = qv::os::GetTickCount();
  const uint32_t thread = qv::os::CurrentThreadId();
  // Only the low 16 bits of the tick and the low 24 bits of the thread id survive the shifts. The
  // three parts overlap and are added modulo 2^32.
  return (tick << 16) + (thread << 8) + g_idCounter.fetch_add(1);
}

bool SegmentHitsRect(const RECT& rect, POINT p0, POINT p1, int width) {
  const RECT r = ro::Normalized(rect);
  const int half = width / 2;
  // The margin is half the pen width plus one pixel. For example, width 5 gives half 2 and grow 3.
  const int grow = half + 1;
  const RECT s = ro::Inflated(ro::Spanned(p0, p1), grow);
  // When the union equals r, the rectangle already contains the whole widened span box.
  if (ro::Equal(ro::Union(r, s), r)) return true;
  if (!ro::Intersects(r, s)) return false;
  // For an axis-aligned segment, the widened span box is the thick segment itself, so overlap
  // alone decides.
  if (p0.x == p1.x || p0.y == p1.y) return true;
  const double dx = double(p1.x) - p0.x;
  const double dy = double(p1.y) - p0.y;
  // This is a square of half-size half+1 around one sampled line pixel. The overlap test is
  // strict, so squares that only touch do not count.
  auto squareHits = [&](int64_t x, int64_t y) {
    const int64_t l = x - half - 1, t = y - half - 1, rr = x + half + 1, b = y + half + 1;
    return std::max<int64_t>(l, r.left) < std::min<int64_t>(rr, r.right) &&
           std::max<int64_t>(t, r.top) < std::min<int64_t>(b, r.bottom);
  };
  // The code steps along the axis where the segment extends further, so the slope stays within ±1.
  // For p0 (0,0) and p1 (10,4), k is 0.4 and c is 0, so x=5 samples y=2.
  if (std::fabs(dy) < std::fabs(dx)) {
    const double k = dy / dx;
    const double c = p1.y - p1.x * k;
    // Only the columns the rectangle spans are sampled. The int64 loop variable cannot overflow at
    // INT32_MAX.
    for (int64_t x = r.left; x <= r.right; ++x) {
      int64_t y;
      if (TruncatedLine(double(x) * k + c, &y) && squareHits(x, y)) return true;
    }
  } else {
    // dy is non-zero here, because horizontal segments returned earlier.
    const double k = dx / dy;
    const double c = p1.x - p1.y * k;
    for (int64_t y = r.top; y <= r.bottom; ++y) {
      int64_t x;
      if (TruncatedLine(double(y) * k + c, &x) && squareHits(x, y)) return true;
    }
  }
  return false;
}

CDrawObj::CDrawObj(int32_t id) : m_nId(id) {}

CDrawObj::~CDrawObj() = default;

// The old points are freed first, so a failed allocation leaves the object with no points. The
// slot count is raised to at least n.
bool CDrawObj::ReplacePoints(const POINT* source, uint32_t n, uint32_t slots) {
  if (slots < n) slots = n;
  m_pPoints.reset();
  m_nPoints = 0;
  m_nSlots = 0;
  if (slots == 0) return true;
  std::unique_ptr<POINT[]> p(new (std::nothrow) POINT[slots]());
  if (!p) return false;
  if (source && n) std::memcpy(p.get(), source, sizeof(POINT) * n);
  m_pPoints = std::move(p);
  m_nPoints = n;
  m_nSlots = slots;
  return true;
}

bool CDrawObj::GrowPoints(uint32_t slots) {
  // The array never shrinks, and the used point count is kept.
  if (slots <= m_nSlots) return true;
  std::unique_ptr<POINT[]> p(new (std::nothrow) POINT[slots]());
  if (!p) return false;
  if (m_nPoints) std::memcpy(p.get(), m_pPoints.get(), sizeof(POINT) * m_nPoints);
  m_pPoints = std::move(p);
  m_nSlots = slots;
  return true;
}

// Fills handles 1 to 3 and 5 to 7 clockwise from corner 0 (left, top) and corner 4 (right,
// bottom). For corners (0,0) and (10,4), this gives p1 (5,0), p3 (10,2) and p6 (0,4).
void CDrawObj::DeriveHandles() {
  if (m_nPoints < 8) return;
  POINT* p = m_pPoints.get();
  const int64_t l = p[0].x, t = p[0].y, r = p[4].x, b = p[4].y;
  // Each middle lies between its corners, so it fits 32 bits even when the span does not.
  const int32_t midX = int32_t(l + (r - l) / 2), midY = int32_t(t + (b - t) / 2);
  p[1] = POINT{midX, int32_t(t)};
  p[2] = POINT{int32_t(r), int32_t(t)};
  p[3] = POINT{int32_t(r), midY};
  p[5] = POINT{midX, int32_t(b)};
  p[6] = POINT{int32_t(l), int32_t(b)};
  p[7] = POINT{int32_t(l), midY};
}

bool CDrawObj::IsRectLike() const {
  const Layout l = LayoutOf(m_nType, m_nPoints);
  return l == Layout::kRectLike || l == Layout::kIcon;
}

void CDrawObj::SetBounds(const RECT* r) {
  // A null rect leaves the points untouched, because the short-circuit skips ReplacePoints. A
  // failed allocation leaves no points.
  if (!r || !ReplacePoints(nullptr, 8, 8)) return;
  m_pPoints[0] = POINT{r->left, r->top};
  m_pPoints[4] = POINT{r->right, r->bottom};
  DeriveHandles();
}

void CDrawObj::SetNormalizedBounds(RECT r) {
  r = ro::Normalized(r);
  SetBounds(&r);
}

void CDrawObj::SetText(const char* text) { m_strText = text ? text : ""; }

void CDrawObj::SetFont(const LOGFONTA* font) {
  if (font) m_font = *font;
}

void CDrawObj::GetFont(LOGFONTA* out) const {
  if (out) *out = m_font;
}

void CDrawObj::SetColor(const COLORREF* color) {
  if (color) m_color = *color;
}

void CDrawObj::SetPenWidth(uint8_t width) { m_nPenWidth = width; }
void CDrawObj::SetPenStyle(uint8_t style) { m_nPenStyle = style; }
void CDrawObj::SetFillStyle(uint8_t style) { m_nFillStyle = style; }

void CDrawObj::CopyFrom(const CDrawObj* source) {
  // The id, m_rcLast and m_bCreating are not copied.
  if (!source || source == this) return;
  m_nType = source->m_nType;
  m_color = source->m_color;
  m_nPenWidth = source->m_nPenWidth;
  m_nPenStyle = source->m_nPenStyle;
  m_nFillStyle = source->m_nFillStyle;
  m_font = source->m_font;
  m_strText = source->m_strText;
  ReplacePoints(source->m_pPoints.get(), source->m_nPoints, source->m_nPoints);
}

bool CDrawObj::GetBoundRect(RECT* out) const {
  if (!out || m_nPoints == 0) return false;
  const POINT* p = m_pPoints.get();
  RECT r;
  switch (LayoutOf(m_nType, m_nPoints)) {
    case Layout::kTwoPoint:
      r = ro::Spanned(p[0], p[1]);
      break;
    case Layout::kRectLike:
    case Layout::kIcon:
      r = ro::Spanned(p[0], p[4]);
      break;
    default: {
      // For a point list, the bounds are the minimum and maximum over every point.
      r = RECT{p[0].x, p[0].y, p[0].x, p[0].y};
      for (uint32_t i = 1; i < m_nPoints; ++i) {
        r.left = std::min(r.left, p[i].x);
        r.top = std::min(r.top, p[i].y);
        r.right = std::max(r.right, p[i].x);
        r.bottom = std::max(r.bottom, p[i].y);
      }
      break;
    }
  }
  *out = ro::Inflated(r, 1);
  return true;
}

void CDrawObj::GetUpdateRect(RECT* out) {
  RECT b{0, 0, 0, 0};
  if (GetBoundRect(&b)) b = ro::Normalized(b);
  // Combining the previous bounds with the current ones covers both the old and the new place. An
  // object without points contributes {0,0,0,0}.
  const RECT u = ro::Inflated(ro::Union(b, m_rcLast), 10);
  m_rcLast = b;
  if (out) *out = u;
}

int CDrawObj::HitTestHandle(POINT p) const {
  for (uint32_t i = 0; i < m_nPoints; ++i) {
    const int64_t dx = int64_t(p.x) - m_pPoints[i].x, dy = int64_t(p.y) - m_pPoints[i].y;
    // Each point accepts a 10x10 square running from -5 to +4. For example, the click (105,100)
    // misses the point (100,100). The lowest index that matches wins.
    if (dx >= -5 && dx < 5 && dy >= -5 && dy < 5) return int(i);
  }
  return -1;
}

bool CDrawObj::IntersectsRect(const RECT* r) const {
  RECT b;
  return r && GetBoundRect(&b) && ro::Intersects(b, *r);
}

bool CDrawObj::HitTest(POINT p) const {
  RECT b;
  return GetBoundRect(&b) && ro::Contains(b, p);
}

void CDrawObj::MoveHandle(int index, const SIZE* delta) {
  if (!delta || index < 0 || uint32_t(index) >= m_nPoints) return;
  const Layout layout = LayoutOf(m_nType, m_nPoints);
  // Icons cannot be resized through their handles.
  if (layout == Layout::kIcon) return;
  POINT* p = m_pPoints.get();
  p[index].x = ro::WrapAdd(p[index].x, delta->cx);
  p[index].y = ro::WrapAdd(p[index].y, delta->cy);
  if (layout != Layout::kRectLike) return;
  // A middle or opposite-corner handle passes its coordinate on to corners 0 and 4, and
  // DeriveHandles then rebuilds the rest. For example, dragging handle 3 of a (0,0)-(10,4) box by
  // (2,1) moves right to 12, while its y snaps back to 2.
  switch (index) {
    case 1: p[0].y = p[1].y; break;
    case 2: p[0].y = p[2].y; p[4].x = p[2].x; break;
    case 3: p[4].x = p[3].x; break;
    case 5: p[4].y = p[5].y; break;
    case 6: p[0].x = p[6].x; p[4].y = p[6].y; break;
    case 7: p[0].x = p[7].x; break;
    default: break;
  }
  DeriveHandles();
  // The text height follows the box height, computed in 64 bits and clamped to INT32_MAX.
  if (m_nType == kDrawText) m_font.lfHeight = int32_t(std::min<int64_t>(std::llabs(int64_t(p[4].y) - p[0].y), INT32_MAX));
}

void CDrawObj::Offset(const SIZE* delta) {
  if (!delta) return;
  for (uint32_t i = 0; i < m_nPoints; ++i) {
    m_pPoints[i].x = ro::WrapAdd(m_pPoints[i].x, delta->cx);
    m_pPoints[i].y = ro::WrapAdd(m_pPoints[i].y, delta->cy);
  }
}

int CDrawObj::GetHandleCursor(int index) const {
  if (index < 0 || uint32_t(index) >= m_nPoints) return kCursorArrow;
  switch (LayoutOf(m_nType, m_nPoints)) {
    case Layout::kIcon:
      return kCursorArrow;
    case Layout::kRectLike: {
      const POINT* p = m_pPoints.get();
      // A positive product means corners 0 and 4 run top-left to bottom-right, as they do after
      // normalization. Corners 0 and 4 then get the NW-SE cursor, and corners 2 and 6 get NE-SW.
      const int64_t product = (int64_t(p[0].y) - p[4].y) * (int64_t(p[0].x) - p[4].x);
      switch (index) {
        case 1: case 5: return kCursorNorthSouth;
        case 3: case 7: return kCursorWestEast;
        case 0: case 4: return product < 0 ? kCursorNeSw : kCursorNwSe;
        default: return product >= 0 ? kCursorNeSw : kCursorNwSe;
      }
    }
    default:
      return kCursorNwSe;
  }
}

int CDrawObj::OnLButtonDown(POINT p) {
  // A press on an object that already has points, or is already being created, changes nothing.
  if (m_nPoints || m_pPoints || m_bCreating) return kCreateInProgress;
  m_bCreating = 1;
  if (!ReplacePoints(nullptr, 8, 8)) {
    m_bCreating = 0;
    m_nPoints = 0;
    return kCreateAbandoned;
  }
  m_pPoints[0] = p;
  // Both corners start at the press point, so all derived handles collapse onto it.
  m_pPoints[4] = p;
  DeriveHandles();
  return kCreateInProgress;
}

int CDrawObj::OnMouseMove(POINT p) {
  if (!m_bCreating || m_nPoints < 8) return kCreateAbandoned;
  // Only corner 4 follows the mouse. The handles are not rebuilt until the button is released.
  m_pPoints[4] = p;
  return kCreateInProgress;
}

int CDrawObj::OnLButtonUp(POINT p) {
  if (!m_bCreating || m_nPoints < 8) return kCreateAbandoned;
  const POINT press = m_pPoints[0];
  // For a press at (10,5) and a release at (2,8), the result is p0 (2,5) and p4 (10,8).
  m_pPoints[0] = POINT{std::min(press.x, p.x), std::min(press.y, p.y)};
  m_pPoints[4] = POINT{std::max(press.x, p.x), std::max(press.y, p.y)};
  DeriveHandles();
  m_bCreating = 0;
  return kCreateFinished;
}

int CDrawObj::OnRButtonDown(POINT) { return kCreateAbandoned; }
int CDrawObj::OnRButtonUp(POINT) { return kCreateAbandoned; }

void CDrawObj::Decode(const uint8_t* data, int length) {
  if (IsOutlineRectType(m_nType) || IsFilledRectType(m_nType)) DecodeRect(data, length);
}

int CDrawObj::Encode(uint8_t* out, int size) const {
  if (IsOutlineRectType(m_nType) || IsFilledRectType(m_nType)) return EncodeRect(out, size);
  return 0;
}

void CDrawObj::DecodeRect(const uint8_t* data, int length) {
  if (!data) return;
  const bool filled = IsFilledRectType(m_nType);
  // A payload of any other length leaves the object unchanged.
  if (length != (filled ? kFilledPayload : kOutlinePayload)) return;
  qv::ByteReader r(data, size_t(length));
  m_color = r.U32();
  if (filled) {
    m_nFillStyle = r.U8();
  } else {
    m_nPenStyle = r.U8();
    m_nPenWidth = r.U8();
  }
  RECT rc;
  rc.left = r.I32();
  rc.top = r.I32();
  rc.right = r.I32();
  rc.bottom = r.I32();
  SetNormalizedBounds(rc);
}

int CDrawObj::EncodeRect(uint8_t* out, int size) const {
  const bool filled = IsFilledRectType(m_nType);
  const int length = filled ? kFilledPayload : kOutlinePayload;
  if (m_nPoints < 8) return 0;
  // A size of 0 is a length query, which Serialize uses first.
  if (size == 0) return length;
  if (!out || size < length) return 0;
  qv::ByteWriter w{size_t(length)};
  w.U32(m_color);
  if (filled) {
    w.U8(m_nFillStyle);
  } else {
    w.U8(m_nPenStyle).U8(m_nPenWidth);
  }
  w.I32(m_pPoints[0].x).I32(m_pPoints[0].y).I32(m_pPoints[4].x).I32(m_pPoints[4].y);
  std::memcpy(out, w.Data(), size_t(length));
  return length;
}

void CDrawObj::Serialize(qv::ByteWriter& out) const {
  int n = Encode(nullptr, 0);
  std::vector<uint8_t> payload;
  if (n > 0) {
    try {
      // If the allocation fails, the record is still written, with a zero-length payload.
      payload.resize(size_t(n));
    } catch (const std::bad_alloc&) {
      n = 0;
    }
    if (n > 0 && Encode(payload.data(), n) != n) n = 0;
  }
  // The record is the type byte, the i32 id and the u32 payload length, then the payload.
  out.U8(uint8_t(m_nType)).I32(m_nId).U32(uint32_t(std::max(n, 0)));
  if (n > 0) out.Bytes(payload.data(), size_t(n));
}

bool CDrawObj::Serialize(qv::ByteReader& in) {
  const uint8_t type = in.U8();
  const int32_t id = in.I32();
  const uint32_t n = in.U32();
  // Nothing is changed unless the whole 9-byte header was read.
  if (!in.Ok()) return false;
  m_nType = type;
  m_nId = id;
  if (n == 0) return true;
  // If this check fails, the type and id have already been replaced.
  if (n > in.Remaining() || n > uint32_t(INT_MAX)) return false;
  // Decode dispatches on the type just read. A payload it ignores is still skipped in full.
  Decode(in.Current(), int(n));
  return in.Skip(n);
}

}  // namespace qv::docshare
