// Any bytes as a download answer and as a data message.
#include <cstddef>
#include <cstdint>

#include "filetrans/file_messages.h"

// Hands the same bytes to four parsers in turn; each parser runs whatever the earlier ones
// returned.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::filetrans;
  RecvResult r;
  // AcceptsRequest is only reached with a result that parsed.
  if (ParseRecvResult(data, size, &r)) AcceptsRequest(r, CMD_FILE_STOC_REQRECV_RESULT, 1);
  const uint8_t* payload = nullptr;
  uint16_t n = 0;
  if (ParseFileData(data, size, &payload, &n)) {
    volatile uint8_t sum = 0;
    // The volatile sum forces a read of every payload byte, so a payload pointer or length past
    // the input shows up under the sanitizer.
    for (uint16_t i = 0; i < n; ++i) sum = uint8_t(sum + payload[i]);
  }
  FileEof e;
  ParseFileEof(data, size, &e);
  FileRequest q;
  ParseFileRequest(data, size, &q);
  return 0;
}
