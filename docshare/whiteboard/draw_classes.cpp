/*
 * Keeps one static table of the 13 drawing classes, each entry holding a type code, a registered
 * name and a factory built from the Make template. FindDrawClass indexes the table directly,
 * FindDrawClassByName scans it, and CreateDrawObj combines lookup with the factory.
 */
#include "docshare/whiteboard/draw_classes.h"

#include <iterator>

#include "docshare/whiteboard/shapes.h"

namespace qv::docshare {

namespace {

template <class T>
std::unique_ptr<CDrawObj> Make(int32_t id) {
  return std::make_unique<T>(id);
}

const DrawClassInfo kClasses[] = {
    {kDrawLine, "CLineObj", &Make<CLineObj>},
    {kDrawArrow, "CArrowObj", &Make<CArrowObj>},
    {kDrawRect, "CRectObj", &Make<CRectObj>},
    {kDrawRectFill, "CRectfillObj", &Make<CRectfillObj>},
    {kDrawRoundRect, "CRoundrectObj", &Make<CRoundrectObj>},
    {kDrawRoundRectFill, "CRoundrectfillObj", &Make<CRoundrectfillObj>},
    {kDrawEllipse, "CEllipseObj", &Make<CEllipseObj>},
    {kDrawEllipseFill, "CEllipsefillObj", &Make<CEllipsefillObj>},
    {kDrawPoly, "CPolyObj", &Make<CPolyObj>},
    {kDrawText, "CTextObj", &Make<CTextObj>},
    {kDrawPen, "CPenObj", &Make<CPenObj>},
    {kDrawPencil, "CPencilObj", &Make<CPencilObj>},
    {kDrawIcon, "CIconObj", &Make<CIconObj>},
};

}  // namespace

const DrawClassInfo* DrawClasses(size_t* count) {
  if (count) *count = std::size(kClasses);
  return kClasses;
}

const DrawClassInfo* FindDrawClass(int32_t type) {
  if (type < kDrawLine || type > kDrawIcon) return nullptr;
  // Direct indexing requires the codes kDrawLine to kDrawIcon to be consecutive and listed in that
  // order in kClasses.
  return &kClasses[type - kDrawLine];
}

const DrawClassInfo* FindDrawClassByName(std::string_view name) {
  // Names must match exactly and with the same case; the first match is returned.
  for (const DrawClassInfo& c : kClasses)
    if (name == c.name) return &c;
  return nullptr;
}

std::unique_ptr<CDrawObj> CreateDrawObj(int32_t type, int32_t id) {
  const DrawClassInfo* c = FindDrawClass(type);
  return c ? c->create(id) : nullptr;
}

}  // namespace qv::docshare
