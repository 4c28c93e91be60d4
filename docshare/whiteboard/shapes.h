// The thirteen drawing-object classes, their type codes and payloads:
//   1 CLineObj, 2 CArrowObj                 two points; outline payload, 22 bytes
//   3 CRectObj, 5 CRoundrectObj, 7 CEllipseObj      eight handles; outline payload, 22 bytes
//   4 CRectfillObj, 6 CRoundrectfillObj, 8 CEllipsefillObj  eight handles; filled, 21 bytes
//   9 CPolyObj, 11 CPenObj, 12 CPencilObj   point list; 10 + 8n bytes
//   10 CTextObj                             eight handles; text payload, 82 + L bytes
//   13 CIconObj                             hand marker; icon payload, 12 bytes
#pragma once
#include <cstdint>

#include "docshare/whiteboard/draw_obj.h"

namespace qv::docshare {

// The warning a pencil stroke shows when it reaches its point limit (title IDS_TOLVAR, text
// IDS_DRAW_TOO_LONG, OK only). The hook blocks until the warning is closed. Without a hook the
// warning is logged. Process-wide; set on the whiteboard's thread.
using StrokeWarningHook = void (*)(void* user);
void SetStrokeWarningHook(StrokeWarningHook hook, void* user);

// Line and arrow: point 0 the start, point 1 the end.
class CTwoPointObj : public CDrawObj {
 public:
  using CDrawObj::CDrawObj;
  bool IntersectsRect(const RECT* r) const override;
  bool HitTest(POINT p) const override;
  int OnRButtonUp(POINT p) override;
  int OnRButtonDown(POINT p) override;
  int OnLButtonUp(POINT p) override;
  int OnMouseMove(POINT p) override;
  int OnLButtonDown(POINT p) override;
  void Decode(const uint8_t* data, int length) override;
  int Encode(uint8_t* out, int size) const override;
};

class CLineObj : public CTwoPointObj {
 public:
  explicit CLineObj(int32_t id = -1) : CTwoPointObj(id) { m_nType = kDrawLine; }
  const char* GetClassName() const override { return "CLineObj"; }
};

class CArrowObj : public CTwoPointObj {
 public:
  explicit CArrowObj(int32_t id = -1) : CTwoPointObj(id) { m_nType = kDrawArrow; }
  const char* GetClassName() const override { return "CArrowObj"; }
};

// Rectangle-like shapes use the base class's creation, tests and payloads.
#define QV_RECT_SHAPE(Class, Code)                                          \
  class Class : public CDrawObj {                                           \
   public:                                                                  \
    explicit Class(int32_t id = -1) : CDrawObj(id) { m_nType = Code; }      \
    const char* GetClassName() const override { return #Class; }            \
  };
QV_RECT_SHAPE(CRectObj, kDrawRect)
QV_RECT_SHAPE(CRectfillObj, kDrawRectFill)
QV_RECT_SHAPE(CRoundrectObj, kDrawRoundRect)
QV_RECT_SHAPE(CRoundrectfillObj, kDrawRoundRectFill)
QV_RECT_SHAPE(CEllipseObj, kDrawEllipse)
QV_RECT_SHAPE(CEllipsefillObj, kDrawEllipseFill)
#undef QV_RECT_SHAPE

// Polygon, pen and pencil: a point list with a capacity that grows in steps of 10 points.
class CPointListObj : public CDrawObj {
 public:
  using CDrawObj::CDrawObj;
  void CopyFrom(const CDrawObj* source) override;
  // False without points; true when the bounds lie inside r; the segment test for the
  // smallest lists; otherwise whether r meets the area the points enclose (even-odd).
  bool IntersectsRect(const RECT* r) const override;
  void Decode(const uint8_t* data, int length) override;
  int Encode(uint8_t* out, int size) const override;
  int OnRButtonUp(POINT p) override;
  int OnRButtonDown(POINT p) override;
  int OnLButtonUp(POINT p) override;
  int OnMouseMove(POINT p) override;
  int OnLButtonDown(POINT p) override;
  uint32_t GetCapacity() const { return m_nCapacity; }

 protected:
  // Points the array keeps beyond its count (the polygon's closing slot).
  virtual uint32_t SpareSlots() const { return 0; }
  // Point count at which IntersectsRect uses the segment test of the first two points.
  virtual uint32_t SegmentTestCount() const { return 2; }
  // Makes room to append one point as this class grows; false when that fails.
  virtual bool RoomForOneMore();
  bool SetCapacity(uint32_t capacity);

  uint32_t m_nCapacity = 0;
};

class CPolyObj : public CPointListObj {
 public:
  explicit CPolyObj(int32_t id = -1) : CPointListObj(id) { m_nType = kDrawPoly; }
  const char* GetClassName() const override { return "CPolyObj"; }

 protected:
  uint32_t SpareSlots() const override { return 1; }
  uint32_t SegmentTestCount() const override { return 3; }
  bool RoomForOneMore() override;
};

class CPenObj : public CPointListObj {
 public:
  explicit CPenObj(int32_t id = -1) : CPointListObj(id) { m_nType = kDrawPen; }
  const char* GetClassName() const override { return "CPenObj"; }
};

class CPencilObj : public CPointListObj {
 public:
  static constexpr uint32_t kMaxPoints = 451;
  explicit CPencilObj(int32_t id = -1) : CPointListObj(id) { m_nType = kDrawPencil; }
  const char* GetClassName() const override { return "CPencilObj"; }
  int OnRButtonDown(POINT p) override;
  int OnLButtonUp(POINT p) override;
  int OnMouseMove(POINT p) override;
  int OnLButtonDown(POINT p) override;
  bool IsWarningShown() const { return m_bWarningShown != 0; }
};

class CTextObj : public CDrawObj {
 public:
  // Texts whose payload would reach 260 bytes are not carried.
  static constexpr int kMaxTextPayload = 260;
  explicit CTextObj(int32_t id = -1) : CDrawObj(id) { m_nType = kDrawText; }
  const char* GetClassName() const override { return "CTextObj"; }
  int OnRButtonUp(POINT p) override;
  int OnRButtonDown(POINT p) override;
  int OnLButtonUp(POINT p) override;
  int OnMouseMove(POINT p) override;
  int OnLButtonDown(POINT p) override;
  void Decode(const uint8_t* data, int length) override;
  int Encode(uint8_t* out, int size) const override;
  // 1 plus the CR characters that are not the text's last character.
  int GetLineCount() const;
};

class CIconObj : public CDrawObj {
 public:
  explicit CIconObj(int32_t id = -1) : CDrawObj(id) { m_nType = kDrawIcon; }
  const char* GetClassName() const override { return "CIconObj"; }
  // Stores the icon and its anchor; the box is (x - 32, y - 15)-(x, y + 17).
  void SetIcon(int32_t iconId, const POINT* anchor);
  int32_t GetIconId() const { return m_nIconId; }
  POINT GetAnchor() const { return POINT{m_nAnchorX, m_nAnchorY}; }
  void CopyFrom(const CDrawObj* source) override;
  int HitTestHandle(POINT p) const override { (void)p; return -1; }
  int OnRButtonUp(POINT p) override;
  int OnRButtonDown(POINT p) override;
  int OnLButtonUp(POINT p) override;
  int OnMouseMove(POINT p) override;
  int OnLButtonDown(POINT p) override;
  void Decode(const uint8_t* data, int length) override;
  int Encode(uint8_t* out, int size) const override;

 private:
  int32_t m_nIconId = 0;
  int32_t m_nAnchorX = 0;
  int32_t m_nAnchorY = 0;
};

}  // namespace qv::docshare
