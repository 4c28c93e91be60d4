// Feeds arbitrary server messages to the whiteboard message reader and the library list
// reassembly: after a flag byte, the input is cut into messages by a leading u16 size each.
// Flag bit 0 makes every message's length field agree with its size, so that random inputs
// reach the payload checks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "docshare/protocol/lib_list_assembler.h"
#include "docshare/protocol/wb_messages.h"

using namespace qv::docshare;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LibListAssembler* lists = new LibListAssembler();
  if (size == 0) return 0;
  const bool fixLength = data[0] & 1;
  size_t pos = 1;
  while (pos + 2 <= size) {
    size_t n = size_t(data[pos]) | size_t(data[pos + 1]) << 8;
    pos += 2;
    if (n > size - pos) n = size - pos;
    // A copy of exactly the message, so that any read past it is caught.
    std::vector<uint8_t> msg(data + pos, data + pos + n);
    if (fixLength && n >= kWbHeaderSize) {
      msg[8] = uint8_t(n - kWbHeaderSize);
      msg[9] = uint8_t((n - kWbHeaderSize) >> 8);
    }
    pos += n;
    WbServerMessage m;
    if (ReadServerMessage(msg.data(), msg.size(), &m) != WbReadResult::Ok) continue;
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < m.dataLen; ++i) sink = sink + m.data[i];
    if (m.command == CMD_STOC_LIB_LIST && m.status == 0 && lists->Add(m.total, m.position, m.data, m.dataLen)) {
      for (uint32_t i = 0; i < lists->Received(); i += 4096) sink = sink + lists->Data()[i];
    }
  }
  return 0;
}
