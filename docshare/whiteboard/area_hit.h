// Does a rectangle touch the area a closed point list encloses (even-odd rule)? True when an
// edge of the outline crosses or touches the rectangle, or the rectangle lies inside the area.
#pragma once
#include <cstdint>

#include "platform/window/window_types.h"

namespace qv::docshare {

bool PolygonAreaTouchesRect(const qv::win::POINT* points, uint32_t count, const qv::win::RECT& rect);

}  // namespace qv::docshare
