// Reads arbitrary bytes as an ICO or CUR file; every image it accepts must hold exactly its
// pixels, with hotspots inside.
#include <cstdint>

#include "platform/picture/ico_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<qv::picture::IconImage> images;
  if (!qv::picture::ParseIcon(data, size, &images)) return 0;
  for (const auto& i : images) {
    if (i.argb.size() != size_t(i.width) * i.height || i.hotspotX >= i.width || i.hotspotY >= i.height)
      __builtin_trap();
    uint32_t sum = 0;
    for (uint32_t p : i.argb) sum += p;
    (void)sum;
  }
  return 0;
}
