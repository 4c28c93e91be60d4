// The command-line splitter on arbitrary text: no argument holds more bytes than the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  for (const std::string& arg : qv::launcher::SplitCommandLine(text)) {
    if (arg.size() > size) std::abort();
    total += arg.size();
  }
  if (total > size) std::abort();
  return 0;
}
