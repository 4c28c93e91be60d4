// A GUID as the whiteboard protocol carries it: its 16 bytes in memory layout (Data1 and the two
// 16-bit fields little-endian, then the 8 bytes of Data4), held and copied byte for byte.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

namespace qv::docshare {

struct WbGuid {
  std::array<uint8_t, 16> bytes{};

  static WbGuid FromBytes(const uint8_t* p) {
    WbGuid g;
    std::memcpy(g.bytes.data(), p, 16);
    return g;
  }
  // A file GUID counts as present when its first byte is not 0.
  bool Present() const { return bytes[0] != 0; }
  bool operator==(const WbGuid&) const = default;
};

}  // namespace qv::docshare
