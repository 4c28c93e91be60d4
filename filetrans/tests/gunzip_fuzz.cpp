// Any bytes through the gzip reader, with a small output limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "filetrans/gzip_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string out;
  qv::filetrans::GunzipBuffer(data, size, &out, 1 << 20);
  return 0;
}
