// The table of drawing-object classes: type code, registered class name and a factory from an
// id. The whiteboard file finds classes by name, the whiteboard records by type code.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "docshare/whiteboard/draw_obj.h"

namespace qv::docshare {

struct DrawClassInfo {
  int32_t type;
  const char* name;
  std::unique_ptr<CDrawObj> (*create)(int32_t id);
};

// The 13 classes in type-code order.
const DrawClassInfo* DrawClasses(size_t* count);
// NULL for a code outside 1 to 13 or an unknown name.
const DrawClassInfo* FindDrawClass(int32_t type);
const DrawClassInfo* FindDrawClassByName(std::string_view name);
// A new object of the class for the code (NULL outside 1 to 13).
std::unique_ptr<CDrawObj> CreateDrawObj(int32_t type, int32_t id);

}  // namespace qv::docshare
