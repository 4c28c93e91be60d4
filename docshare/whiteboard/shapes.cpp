/*
 * Implements creation under the mouse, hit tests and byte payloads for the line, point-list,
 * pencil, text and icon objects; each payload is written field by field in a fixed order through
 * ByteWriter and read back the same way through ByteReader. Every creation handler returns
 * finished, in progress or abandoned to the canvas. Left-button presses start an object. Moves
 * then move or append points. The point-list classes grow their arrays in steps of ten, and
 * subclass hooks choose the spare slots, the growth rule and the segment-test count. A
 * process-wide hook guarded by a mutex shows the pencil's stroke-length warning.
 */
#include "docshare/whiteboard/shapes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "docshare/whiteboard/area_hit.h"
#include "docshare/whiteboard/rect_ops.h"
#include "foundation/log.h"

namespace qv::docshare {

namespace ro = rect_ops;

namespace {

// Payload sizes. 22 is a 4-byte color, pen style and width bytes, and four 32-bit coordinates. A
// list head is color, style, width and a 32-bit count, 10 bytes. A text head is color, a 60-byte
// font record, a 16-bit length and four coordinates, 82 bytes. An icon is three 32-bit values.
constexpr int kTwoPointPayload = 22;
constexpr int kListHead = 10;
constexpr int kTextHead = 82;
constexpr int kIconPayload = 12;
constexpr uint32_t kGrowStep = 10;

std::mutex g_hookLock;
StrokeWarningHook g_hook = nullptr;
void* g_hookUser = nullptr;

// Copies the hook under the lock and calls it outside, so a hook that blocks in its warning loop
// does not hold the mutex, and can itself call SetStrokeWarningHook.
void ShowStrokeWarning() {
  StrokeWarningHook hook;
  void* user;
  {
    std::lock_guard<std::mutex> l(g_hookLock);
    hook = g_hook;
    user = g_hookUser;
  }
  if (hook) {
    hook(user);
  } else {
    LogPrint("CPencilObj::OnMouseMove IDS_DRAW_TOO_LONG: the stroke is too long\n");
  }
}

// Font record: five 32-bit fields, eight bytes, then the face name in a field the size of the face
// array. strnlen keeps an unterminated face within the array.
void WriteFont(qv::ByteWriter& w, const LOGFONTA& f) {
  w.I32(f.lfHeight).I32(f.lfWidth).I32(f.lfEscapement).I32(f.lfOrientation).I32(f.lfWeight);
  w.U8(f.lfItalic).U8(f.lfUnderline).U8(f.lfStrikeOut).U8(f.lfCharSet);
  w.U8(f.lfOutPrecision).U8(f.lfClipPrecision).U8(f.lfQuality).U8(f.lfPitchAndFamily);
  w.Text(std::string_view(f.lfFaceName, strnlen(f.lfFaceName, sizeof(f.lfFaceName))), sizeof(f.lfFaceName));
}

LOGFONTA ReadFont(qv::ByteReader& r) {
  // Zero-initialised, so the face copied below, at most 31 bytes, always stays terminated.
  LOGFONTA f{};
  f.lfHeight = r.I32();
  f.lfWidth = r.I32();
  f.lfEscapement = r.I32();
  f.lfOrientation = r.I32();
  f.lfWeight = r.I32();
  f.lfItalic = r.U8();
  f.lfUnderline = r.U8();
  f.lfStrikeOut = r.U8();
  f.lfCharSet = r.U8();
  f.lfOutPrecision = r.U8();
  f.lfClipPrecision = r.U8();
  f.lfQuality = r.U8();
  f.lfPitchAndFamily = r.U8();
  // At most 31 bytes and a terminator, whatever the field holds.
  const std::string face = r.Text(sizeof(f.lfFaceName));
  std::memcpy(f.lfFaceName, face.data(), std::min(face.size(), sizeof(f.lfFaceName) - 1));
  return f;
}

// Reads left, top, right, bottom in the order the encoders write them.
RECT ReadRect(qv::ByteReader& r) {
  RECT rc;
  rc.left = r.I32();
  rc.top = r.I32();
  rc.right = r.I32();
  rc.bottom = r.I32();
  return rc;
}

}  // namespace

// Sets hook and user together. A null hook sends later warnings to the log.
void SetStrokeWarningHook(StrokeWarningHook hook, void* user) {
  std::lock_guard<std::mutex> l(g_hookLock);
  g_hook = hook;
  g_hookUser = user;
}

// ---- line and arrow ----

bool CTwoPointObj::IntersectsRect(const RECT* r) const {
  // A null rectangle, or an object without both points, touches nothing. The pen width widens the
  // segment.
  if (!r || m_nPoints < 2) return false;
  return SegmentHitsRect(*r, m_pPoints[0], m_pPoints[1], m_nPenWidth);
}

bool CTwoPointObj::HitTest(POINT p) const {
  if (m_nPoints < 2) return false;
  // The point becomes a 2-by-2 rectangle: p (10, 20) tests (9, 19)-(11, 21).
  return SegmentHitsRect(ro::Inflated(RECT{p.x, p.y, p.x, p.y}, 1), m_pPoints[0], m_pPoints[1], m_nPenWidth);
}

int CTwoPointObj::OnLButtonDown(POINT p) {
  // A press on an object already started or decoded is reported as in progress and changes
  // nothing.
  if (m_nPoints || m_pPoints || m_bCreating) return kCreateInProgress;
  m_bCreating = 1;
  if (!ReplacePoints(nullptr, 2, 2)) {
    m_bCreating = 0;
    return kCreateAbandoned;
  }
  // Both ends start at p, so a click with no move gives a zero-length line.
  m_pPoints[0] = m_pPoints[1] = p;
  return kCreateInProgress;
}

int CTwoPointObj::OnMouseMove(POINT p) {
  // Moves and releases after creation has ended, or never started, report abandoned.
  if (!m_bCreating || m_nPoints < 2) return kCreateAbandoned;
  m_pPoints[1] = p;
  return kCreateInProgress;
}

int CTwoPointObj::OnLButtonUp(POINT p) {
  if (!m_bCreating || m_nPoints < 2) return kCreateAbandoned;
  m_pPoints[1] = p;
  m_bCreating = 0;
  return kCreateFinished;
}

// Either right button abandons a line or arrow at any step.
int CTwoPointObj::OnRButtonDown(POINT) { return kCreateAbandoned; }
int CTwoPointObj::OnRButtonUp(POINT) { return kCreateAbandoned; }

void CTwoPointObj::Decode(const uint8_t* data, int length) {
  if (!data || length != kTwoPointPayload) return;
  qv::ByteReader r(data, size_t(length));
  m_color = r.U32();
  m_nPenStyle = r.U8();
  m_nPenWidth = r.U8();
  // The rectangle holds the ends as sent, not normalised: left/top is the start and right/bottom
  // the end.
  const RECT rc = ReadRect(r);
  const POINT pts[2] = {{rc.left, rc.top}, {rc.right, rc.bottom}};
  // If allocation fails the object has no points, and Encode then returns 0.
  ReplacePoints(pts, 2, 2);
}

int CTwoPointObj::Encode(uint8_t* out, int size) const {
  // A line without both points reports 0, even to a size-0 length query.
  if (m_nPoints < 2) return 0;
  if (size == 0) return kTwoPointPayload;
  if (!out || size < kTwoPointPayload) return 0;
  // Built in a scratch writer and copied, so out is touched only after the size check.
  qv::ByteWriter w{kTwoPointPayload};
  w.U32(m_color).U8(m_nPenStyle).U8(m_nPenWidth);
  w.I32(m_pPoints[0].x).I32(m_pPoints[0].y).I32(m_pPoints[1].x).I32(m_pPoints[1].y);
  std::memcpy(out, w.Data(), kTwoPointPayload);
  return kTwoPointPayload;
}

// ---- point lists ----

bool CPointListObj::SetCapacity(uint32_t capacity) {
  // m_nCapacity changes only when the growth succeeds.
  if (!GrowPoints(capacity)) return false;
  m_nCapacity = capacity;
  return true;
}

bool CPointListObj::RoomForOneMore() {
  // With capacity 10 and 10 points, the next append grows the array to 20.
  return m_nPoints < m_nCapacity || SetCapacity(m_nCapacity + kGrowStep);
}

// With capacity 10, a polygon grows once it holds 9 points, so slot 9 stays free beyond the last
// point.
bool CPolyObj::RoomForOneMore() {
  // Always one spare slot for the closing point.
  return m_nPoints + 1 < m_nCapacity || SetCapacity(m_nCapacity + kGrowStep);
}

// After the base copy, regrows the array to the count plus this class's spare slots and takes the
// slots actually held as the capacity.
void CPointListObj::CopyFrom(const CDrawObj* source) {
  CDrawObj::CopyFrom(source);
  if (m_nPoints) GrowPoints(m_nPoints + SpareSlots());  // on failure the copy keeps count slots
  m_nCapacity = PointSlots();
}

bool CPointListObj::IntersectsRect(const RECT* r) const {
  RECT b;
  if (!r || !GetBoundRect(&b)) return false;
  // Union treats an unnormalised r as empty, so this holds only when a normalised r encloses the
  // whole bounds.
  if (ro::Equal(ro::Union(*r, b), *r)) return true;
  // The outline lies within its bounds: a rectangle apart from them meets neither it nor its area.
  if (!ro::Intersects(b, ro::Normalized(*r))) return false;
  // At the class's smallest count (2 for pen and pencil, 3 for polygon), only the first two points
  // are tested, as a segment.
  if (m_nPoints == SegmentTestCount()) return SegmentHitsRect(*r, m_pPoints[0], m_pPoints[1], m_nPenWidth);
  return PolygonAreaTouchesRect(m_pPoints.get(), m_nPoints, *r);
}

void CPointListObj::Decode(const uint8_t* data, int length) {
  // Color and pen fields are applied even when the count then fails to match; n = 3 needs exactly
  // 34 bytes.
  if (!data || length < kListHead) return;
  qv::ByteReader r(data, size_t(length));
  m_color = r.U32();
  m_nPenStyle = r.U8();
  m_nPenWidth = r.U8();
  const uint32_t n = r.U32();
  // Exact length only, compared in 64 bits: n never sizes anything before it matches.
  if (uint64_t(length) != uint64_t(kListHead) + 8ull * n) return;
  // A matching n is below 2^28, so adding the spare slot cannot wrap. A failed allocation leaves
  // no points and capacity 0.
  const uint32_t slots = n + SpareSlots();
  if (!ReplacePoints(nullptr, 0, slots)) {
    m_nCapacity = 0;
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    m_pPoints[i].x = r.I32();
    m_pPoints[i].y = r.I32();
  }
  m_nPoints = n;
  m_nCapacity = PointSlots();
}

int CPointListObj::Encode(uint8_t* out, int size) const {
  if (m_nPoints == 0) return 0;
  // Computed in 64 bits and refused above INT32_MAX, because the length is returned as int.
  const uint64_t length64 = uint64_t(kListHead) + 8ull * m_nPoints;
  if (length64 > uint64_t(INT32_MAX)) return 0;
  const int length = int(length64);
  if (size == 0) return length;
  if (!out || size < length) return 0;
  qv::ByteWriter w{size_t(length)};
  w.U32(m_color).U8(m_nPenStyle).U8(m_nPenWidth).U32(m_nPoints);
  for (uint32_t i = 0; i < m_nPoints; ++i) w.I32(m_pPoints[i].x).I32(m_pPoints[i].y);
  std::memcpy(out, w.Data(), size_t(length));
  return length;
}

// Pen and polygon: built click by click; the last point follows the mouse.
int CPointListObj::OnLButtonDown(POINT p) {
  // First press: two points at p, the fixed start and the one that follows the mouse, in a 10-slot
  // array.
  if (!m_bCreating) {
    if (m_nPoints || m_pPoints) return kCreateInProgress;
    m_bCreating = 1;
    if (!SetCapacity(kGrowStep)) {
      m_bCreating = 0;
      return kCreateAbandoned;
    }
    m_pPoints[0] = m_pPoints[1] = p;
    m_nPoints = 2;
    return kCreateInProgress;
  }
  // Each later press fixes the moving point at p and appends a new moving point at p. If growth
  // fails, creation ends as abandoned and the points so far are kept.
  m_pPoints[m_nPoints - 1] = p;
  if (!RoomForOneMore()) {
    m_bCreating = 0;
    return kCreateAbandoned;
  }
  m_pPoints[m_nPoints++] = p;
  return kCreateInProgress;
}

int CPointListObj::OnMouseMove(POINT p) {
  // Moves only track the last point and never end creation.
  if (m_bCreating && m_nPoints) m_pPoints[m_nPoints - 1] = p;
  return kCreateInProgress;
}

// Releases are ignored; points are added only on presses.
int CPointListObj::OnLButtonUp(POINT) { return kCreateInProgress; }

// The moving point is dropped. First press then right press leaves 1 point, which is abandoned. A
// right press on a finished object reports finished.
int CPointListObj::OnRButtonDown(POINT) {
  if (!m_bCreating) return kCreateFinished;
  m_bCreating = 0;
  if (m_nPoints) --m_nPoints;  // the moving point
  return m_nPoints < 2 ? kCreateAbandoned : kCreateFinished;
}

int CPointListObj::OnRButtonUp(POINT) { return kCreateAbandoned; }

// ---- pencil ----

int CPencilObj::OnLButtonDown(POINT p) {
  // Unlike the pen, a pencil starts with one point and adds points on moves, not clicks.
  if (m_nPoints || m_pPoints || m_bCreating) return kCreateInProgress;
  m_bCreating = 1;
  if (!SetCapacity(kGrowStep)) {
    m_bCreating = 0;
    return kCreateAbandoned;
  }
  m_pPoints[0] = p;
  m_nPoints = 1;
  return kCreateInProgress;
}

int CPencilObj::OnMouseMove(POINT p) {
  if (!m_bCreating || m_nPoints == 0) return kCreateInProgress;
  // Once the stroke holds 451 points, the next move finishes it after the warning, without adding
  // a point.
  if (m_nPoints > kMaxPoints - 1) {
    // Moves while the warning is up (its loop runs on this thread) finish the stroke too.
    if (m_bWarningShown) return kCreateFinished;
    m_bWarningShown = 1;
    ShowStrokeWarning();
    m_bWarningShown = 0;
    return kCreateFinished;
  }
  const POINT& last = m_pPoints[m_nPoints - 1];
  // Moves within Manhattan distance 5 are dropped: from (0, 0), (3, 2) is skipped and (3, 3) is
  // stored. The 64-bit differences cannot overflow.
  if (std::llabs(int64_t(p.x) - last.x) + std::llabs(int64_t(p.y) - last.y) <= 5) return kCreateInProgress;
  if (!RoomForOneMore()) {
    m_bCreating = 0;
    return kCreateAbandoned;
  }
  m_pPoints[m_nPoints++] = p;
  return kCreateInProgress;
}

// The release moves the last point to p instead of appending one. It reports finished even when no
// stroke is under way.
int CPencilObj::OnLButtonUp(POINT p) {
  if (m_bCreating && m_nPoints) {
    m_pPoints[m_nPoints - 1] = p;
    m_bCreating = 0;
  }
  return kCreateFinished;
}

// Unlike pen and polygon, a right press abandons a pencil stroke.
int CPencilObj::OnRButtonDown(POINT) { return kCreateAbandoned; }

// ---- text ----

int CTextObj::OnLButtonDown(POINT) { return kCreateFinished; }
// A text object finishes on a left or right press; moves and releases leave it in progress.
int CTextObj::OnMouseMove(POINT) { return kCreateInProgress; }
int CTextObj::OnLButtonUp(POINT) { return kCreateInProgress; }
int CTextObj::OnRButtonDown(POINT) { return kCreateFinished; }
int CTextObj::OnRButtonUp(POINT) { return kCreateInProgress; }

// A, CR, b, CR counts 2 lines: the i + 1 bound skips the trailing CR.
int CTextObj::GetLineCount() const {
  int lines = 1;
  for (size_t i = 0; i + 1 < m_strText.size(); ++i)
    if (m_strText[i] == '\r') ++lines;
  return lines;
}

void CTextObj::Decode(const uint8_t* data, int length) {
  // Color, font and bounds are applied once 82 bytes are present. The text is replaced only when
  // the length matches exactly and stays under 260 bytes: text length 10 needs 92 bytes, while 178
  // would reach 260 and is refused.
  if (!data || length < kTextHead) return;
  qv::ByteReader r(data, size_t(length));
  m_color = r.U32();
  m_font = ReadFont(r);
  const uint16_t textLength = r.U16();
  // Normalised first, unlike SetBounds.
  SetNormalizedBounds(ReadRect(r));
  if (length == kTextHead + textLength && length < kMaxTextPayload)
    m_strText.assign(reinterpret_cast<const char*>(data + kTextHead), textLength);
}

int CTextObj::Encode(uint8_t* out, int size) const {
  // Needs all eight handles, though only corners 0 and 4 are written.
  if (m_nPoints < 8) return 0;
  // Cut to 65535 bytes to fit the 16-bit length field.
  const size_t textLength = std::min<size_t>(m_strText.size(), 0xFFFF);
  const int length = kTextHead + int(textLength);
  if (size == 0) return length;
  if (!out || size < length) return 0;
  qv::ByteWriter w{size_t(length)};
  w.U32(m_color);
  WriteFont(w, m_font);
  w.U16(uint16_t(textLength));
  w.I32(m_pPoints[0].x).I32(m_pPoints[0].y).I32(m_pPoints[4].x).I32(m_pPoints[4].y);
  w.Bytes(m_strText.data(), textLength);
  std::memcpy(out, w.Data(), size_t(length));
  return length;
}

// ---- hand marker ----

void CIconObj::SetIcon(int32_t iconId, const POINT* anchor) {
  // A null anchor changes nothing. Anchor (100, 50) gives the box (68, 35)-(100, 67), with
  // wrapping sums.
  if (!anchor) return;
  m_nIconId = iconId;
  m_nAnchorX = anchor->x;
  m_nAnchorY = anchor->y;
  const RECT box{ro::WrapAdd(anchor->x, -32), ro::WrapAdd(anchor->y, -15), anchor->x, ro::WrapAdd(anchor->y, 17)};
  SetBounds(&box);
}

// The icon fields come over only from another icon; from any other type, only the base fields are
// copied.
void CIconObj::CopyFrom(const CDrawObj* source) {
  CDrawObj::CopyFrom(source);
  if (const auto* icon = dynamic_cast<const CIconObj*>(source)) {
    m_nIconId = icon->m_nIconId;
    m_nAnchorX = icon->m_nAnchorX;
    m_nAnchorY = icon->m_nAnchorY;
  }
}

// An icon is complete on any left press, move or release; a right button abandons it.
int CIconObj::OnLButtonDown(POINT) { return kCreateFinished; }
int CIconObj::OnMouseMove(POINT) { return kCreateFinished; }
int CIconObj::OnLButtonUp(POINT) { return kCreateFinished; }
int CIconObj::OnRButtonDown(POINT) { return kCreateAbandoned; }
int CIconObj::OnRButtonUp(POINT) { return kCreateAbandoned; }

void CIconObj::Decode(const uint8_t* data, int length) {
  // Icon id then anchor. The bounds are rebuilt from the anchor through SetIcon.
  if (!data || length != kIconPayload) return;
  qv::ByteReader r(data, size_t(length));
  const int32_t id = r.I32();
  POINT anchor;
  anchor.x = r.I32();
  anchor.y = r.I32();
  SetIcon(id, &anchor);
}

int CIconObj::Encode(uint8_t* out, int size) const {
  // An icon without its box reports 0, even to a size-0 query.
  if (m_nPoints == 0) return 0;
  if (size == 0) return kIconPayload;
  if (!out || size < kIconPayload) return 0;
  qv::ByteWriter w{kIconPayload};
  w.I32(m_nIconId).I32(m_nAnchorX).I32(m_nAnchorY);
  std::memcpy(out, w.Data(), kIconPayload);
  return kIconPayload;
}

}  // namespace qv::docshare
