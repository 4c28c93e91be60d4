// A GUID as the whiteboard protocol carries it: the component layer's GUID, its 16 bytes in
// memory layout, held and copied byte for byte.
#pragma once
#include "platform/com/guid.h"

namespace qv::docshare {

using WbGuid = ::GUID;

// A file GUID counts as present when its first byte is not 0.
constexpr bool WbGuidPresent(const WbGuid& g) { return g.bytes[0] != 0; }

}  // namespace qv::docshare
