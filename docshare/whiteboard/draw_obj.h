// CDrawObj: the base of every whiteboard drawing object. It holds the object's id, attributes
// and points in page coordinates, and the operations the canvas applies to any object: the
// creation steps under the mouse (1 finished, 0 in progress, -1 abandoned), hit tests,
// selection handles, moves and resizes, the type-specific payload (Encode/Decode) and the
// archive record (Serialize). The model holds no drawing code: a painter elsewhere draws an
// object from its type and fields.
//
// Point layouts: two-point objects (line, arrow) hold start and end; rectangle-like objects
// hold eight handles clockwise from the top-left (0 and 4 are the defining corners, the others
// always derived from them, and the corners are not kept ordered); point-list objects hold
// their points with room to grow.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/byte_io.h"
#include "platform/window/gdi_types.h"
#include "platform/window/window_types.h"

namespace qv::docshare {

using qv::win::COLORREF;
using qv::win::LOGFONTA;
using qv::win::POINT;
using qv::win::RECT;
using qv::win::SIZE;

// Type codes on the wire and in files.
enum DrawObjType : int32_t {
  kDrawLine = 1,
  kDrawArrow = 2,
  kDrawRect = 3,
  kDrawRectFill = 4,
  kDrawRoundRect = 5,
  kDrawRoundRectFill = 6,
  kDrawEllipse = 7,
  kDrawEllipseFill = 8,
  kDrawPoly = 9,
  kDrawText = 10,
  kDrawPen = 11,
  kDrawPencil = 12,
  kDrawIcon = 13,
};

// The program's own outline and fill codes (mapped to pens and brushes only when drawing; a
// code outside its table draws nothing).
enum PenStyleCode : uint8_t { kPenSolid = 0, kPenDash = 1, kPenDot = 2, kPenDashDot = 3, kPenDashDotDot = 4 };
enum FillStyleCode : uint8_t {
  kFillSolid = 0,
  kFillBDiagonal = 1,
  kFillCross = 2,
  kFillDiagCross = 3,
  kFillFDiagonal = 4,
  kFillHorizontal = 5,
  kFillVertical = 6,
};
constexpr uint8_t kPenStyleCount = 5;
constexpr uint8_t kFillStyleCount = 7;

// Mouse cursors the canvas shows over a handle; anything else is the arrow.
enum HandleCursorKind : int {
  kCursorArrow = 0,
  kCursorSizeAll = 1,
  kCursorNorthSouth = 2,
  kCursorWestEast = 3,
  kCursorNwSe = 4,
  kCursorNeSw = 5,
};

// Creation step results.
enum : int { kCreateAbandoned = -1, kCreateInProgress = 0, kCreateFinished = 1 };

// A new object id: (tick count << 16) + (thread id << 8) + module counter, in wrapping 32-bit
// arithmetic; the counter starts at 0 and counts each call.
uint32_t NewObjectId();

// Does the segment p0-p1, drawn with a pen of the given width, touch the rectangle?
bool SegmentHitsRect(const RECT& rect, POINT p0, POINT p1, int width);

class CDrawObj {
 public:
  explicit CDrawObj(int32_t id = -1);
  virtual ~CDrawObj();
  CDrawObj(const CDrawObj&) = delete;
  CDrawObj& operator=(const CDrawObj&) = delete;

  // The registered class name ("CDrawObj", "CLineObj", ...).
  virtual const char* GetClassName() const { return "CDrawObj"; }
  // The archive record: u8 type (low byte), i32 id, u32 n, n payload bytes.
  void Serialize(qv::ByteWriter& out) const;
  // Loads a record into this object (the type byte replaces the type). False when the record is
  // cut short or its n passes what is left; nothing is allocated from n before that check.
  bool Serialize(qv::ByteReader& in);

  // Copies type, attributes, font, text and points (not the id).
  virtual void CopyFrom(const CDrawObj* source);
  // Index of the handle whose 10-pixel square holds p, or -1.
  virtual int HitTestHandle(POINT p) const;
  virtual bool IntersectsRect(const RECT* r) const;
  virtual bool HitTest(POINT p) const;
  virtual void MoveHandle(int index, const SIZE* delta);
  virtual void Offset(const SIZE* delta);

  virtual int OnRButtonUp(POINT p);
  virtual int OnRButtonDown(POINT p);
  virtual int OnLButtonUp(POINT p);
  virtual int OnMouseMove(POINT p);
  virtual int OnLButtonDown(POINT p);

  // Eight handle points from the rectangle as given (left-top is point 0, right-bottom point 4).
  virtual void SetBounds(const RECT* r);
  virtual void SetText(const char* text);
  virtual void SetFont(const LOGFONTA* font);
  virtual void SetColor(const COLORREF* color);
  virtual void SetPenWidth(uint8_t width);
  virtual void SetPenStyle(uint8_t style);
  virtual void SetFillStyle(uint8_t style);
  virtual int32_t GetId() const { return m_nId; }
  virtual int32_t GetType() const { return m_nType; }
  virtual const char* GetText() const { return m_strText.c_str(); }
  virtual void GetFont(LOGFONTA* out) const;
  virtual COLORREF GetColor() const { return m_color; }

  // Sets the object from its type's payload; a length the type does not take changes nothing
  // (see each class for the fields still taken).
  virtual void Decode(const uint8_t* data, int length);
  // Writes the payload and returns its length; with size 0 only the length. 0 when out is
  // missing or too short, or when the object has no points.
  virtual int Encode(uint8_t* out, int size) const;
  virtual int GetHandleCursor(int index) const;
  // The rectangle to repaint after a change: this and the previous bounds, plus 10 pixels.
  virtual void GetUpdateRect(RECT* out);
  // The points' bounds, normalised and inflated by 1; false (out untouched) without points.
  virtual bool GetBoundRect(RECT* out) const;

  uint8_t GetPenWidth() const { return m_nPenWidth; }
  uint8_t GetPenStyle() const { return m_nPenStyle; }
  uint8_t GetFillStyle() const { return m_nFillStyle; }
  uint32_t GetPointCount() const { return m_nPoints; }
  const POINT* GetPoints() const { return m_pPoints.get(); }
  bool IsCreating() const { return m_bCreating != 0; }

 protected:
  // Replaces the point array with one of `slots` points holding the first n of source (the
  // rest zero). False when it cannot be allocated (the object then has no points).
  bool ReplacePoints(const POINT* source, uint32_t n, uint32_t slots);
  // Makes room for `slots` points keeping the current ones; false when that fails.
  bool GrowPoints(uint32_t slots);
  uint32_t PointSlots() const { return m_nSlots; }
  // Points 1, 2, 3, 5, 6, 7 from points 0 and 4 as they stand.
  void DeriveHandles();
  bool IsRectLike() const;
  // The rectangle-like payloads (types 3 to 8).
  void DecodeRect(const uint8_t* data, int length);
  int EncodeRect(uint8_t* out, int size) const;
  // Sets eight handles from a rectangle normalised first.
  void SetNormalizedBounds(RECT r);

  RECT m_rcLast{0, 0, 0, 0};
  int32_t m_nId;
  int32_t m_nType = 0;
  LOGFONTA m_font{};
  COLORREF m_color = 0;
  uint8_t m_nPenWidth = 1;
  uint8_t m_nPenStyle = 0;
  uint8_t m_nFillStyle = 0;
  std::string m_strText;
  uint32_t m_nPoints = 0;
  std::unique_ptr<POINT[]> m_pPoints;
  int32_t m_bCreating = 0;
  int32_t m_bWarningShown = 0;

 private:
  uint32_t m_nSlots = 0;  // points the array has room for
};

}  // namespace qv::docshare
