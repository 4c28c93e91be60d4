// Arbitrary WM_COPYDATA payloads: the parser reads only inside the data and the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "screencapture/capture/copydata_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The payload in a buffer of exactly its size, so the sanitizer sees any read past it; the
  // first byte scales the announced size down (cbData never exceeds the data given).
  std::vector<uint8_t> copy(data, data + size);
  const size_t cbData = size ? size - (size_t(data[0]) % (size + 1)) / 2 : 0;
  const auto rects = qv::screencap::ParseCopyDataRects(copy.empty() ? nullptr : copy.data(), cbData);
  if (rects.size() > qv::screencap::kCopyDataBufferBytes / 20) __builtin_trap();
  return 0;
}
