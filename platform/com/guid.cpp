/*
 * Converts a GUID to and from its braced 38-character text. GuidToString reads the fields back
 * through Data1, Data2 and Data3, so the little-endian bytes print most significant digit first.
 * GuidFromString checks the length, braces and dashes before reading any digit, then builds the
 * value with GUID::Make.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace qv::com {

std::string GuidToString(const GUID& g) {
  char text[40];
  // %08X pads Data1 to eight digits, so a Data1 of 1 prints as 00000001; the 38 characters and the
  // terminator fit in 40.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1(), g.Data2(),
                g.Data3(), g.bytes[8], g.bytes[9], g.bytes[10], g.bytes[11], g.bytes[12], g.bytes[13], g.bytes[14],
                g.bytes[15]);
  return text;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Reads n hex digits at text[pos]; false when any is not a digit.
bool Hex(std::string_view text, size_t pos, size_t n, uint32_t* out) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = HexValue(text[pos + i]);
    if (d < 0) return false;
    v = v << 4 | uint32_t(d);
  }
  *out = v;
  return true;
}
}  // namespace

bool GuidFromString(std::string_view text, GUID* out) {
  // {01234567-0123-0123-0123-0123456789AB}: 38 characters.
  if (out == nullptr || text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
      text[14] != '-' || text[19] != '-' || text[24] != '-')
    return false;
  uint32_t d1, d2, d3, b;
  if (!Hex(text, 1, 8, &d1) || !Hex(text, 10, 4, &d2) || !Hex(text, 15, 4, &d3)) return false;
  std::array<uint8_t, 8> d4{};
  // Data4 is split after its second byte by the dash at position 24, so the offsets jump from 22
  // to 25.
  const size_t offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!Hex(text, offsets[i], 2, &b)) return false;
    d4[i] = uint8_t(b);
  }
  *out = GUID::Make(d1, uint16_t(d2), uint16_t(d3), d4);
  return true;
}

}  // namespace qv::com
