// A GUID held as its 16 bytes in memory layout: Data1 (32 bits) and Data2, Data3 (16 bits each)
// little-endian, then the 8 bytes of Data4. Records that carry a GUID copy these bytes as they are.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct GUID {
  std::array<uint8_t, 16> bytes{};

  static constexpr GUID Make(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
    GUID g;
    for (int i = 0; i < 4; ++i) g.bytes[i] = uint8_t(d1 >> (8 * i));
    g.bytes[4] = uint8_t(d2);
    g.bytes[5] = uint8_t(d2 >> 8);
    g.bytes[6] = uint8_t(d3);
    g.bytes[7] = uint8_t(d3 >> 8);
    for (int i = 0; i < 8; ++i) g.bytes[8 + i] = d4[i];
    return g;
  }
  static GUID FromBytes(const uint8_t* p) {
    GUID g;
    std::memcpy(g.bytes.data(), p, 16);
    return g;
  }
  constexpr uint32_t Data1() const {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  }
  constexpr uint16_t Data2() const { return uint16_t(bytes[4] | bytes[5] << 8); }
  constexpr uint16_t Data3() const { return uint16_t(bytes[6] | bytes[7] << 8); }
  constexpr bool operator==(const GUID&) const = default;
};
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");

using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

constexpr GUID GUID_NULL{};

namespace qv::com {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hex, as registries write class ids.
std::string GuidToString(const GUID& g);
// Reads that form (braces required, either case); false on anything else.
bool GuidFromString(std::string_view text, GUID* out);

}  // namespace qv::com
