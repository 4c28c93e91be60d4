/*
 * Converts two-pixel rows for each native layout and compares them byte for byte with the
 * delivered layout. A 10-bit-per-channel layout checks channel scaling.
 */
#include "outside/display/pixel_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qv::display {
namespace {

struct RowCase {
  const char* name;
  NativeLayout layout;
  std::vector<uint8_t> source;  // two pixels
  std::vector<uint8_t> expected;
};

TEST(PixelRows, ServerLayoutsBecomeTheDeliveredOne) {
  // Expected output is B, G, R, 0 per pixel at 24 and 32 bits. In the R,G,B,X case, bytes 30 20 10
  // 09 read as 0x09102030, giving red 0x30, green 0x20 and blue 0x10; the 09 byte is dropped.
  const RowCase cases[] = {
      {"32 bits B,G,R,X copied", {32, false, 0xFF0000, 0xFF00, 0xFF}, {1, 2, 3, 0, 4, 5, 6, 0}, {1, 2, 3, 0, 4, 5, 6, 0}},
      {"32 bits, most significant byte first", {32, true, 0xFF0000, 0xFF00, 0xFF},
       {0, 0x30, 0x20, 0x10, 0, 0xC0, 0xB0, 0xA0}, {0x10, 0x20, 0x30, 0, 0xA0, 0xB0, 0xC0, 0}},
      {"32 bits R,G,B,X", {32, false, 0xFF, 0xFF00, 0xFF0000}, {0x30, 0x20, 0x10, 9, 1, 2, 3, 9},
       {0x10, 0x20, 0x30, 0, 3, 2, 1, 0}},
      {"24 bits packed", {24, false, 0xFF0000, 0xFF00, 0xFF}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 0, 4, 5, 6, 0}},
      {"16 bits copied", {16, false, 0xF800, 0x7E0, 0x1F}, {0x1F, 0xF8, 0xE0, 0x07}, {0x1F, 0xF8, 0xE0, 0x07}},
      {"16 bits swapped", {16, true, 0xF800, 0x7E0, 0x1F}, {0xF8, 0x1F, 0x07, 0xE0}, {0x1F, 0xF8, 0xE0, 0x07}},
      {"8 bits copied", {8, false, 0, 0, 0}, {7, 200}, {7, 200}},
  };
  for (const auto& c : cases) {
    // Prefilled with 0xEE, so any byte the conversion skips shows in the comparison.
    std::vector<uint8_t> out(c.expected.size(), 0xEE);
    ConvertRow(c.layout, c.source.data(), 2, out.data());
    EXPECT_EQ(out, c.expected) << c.name;
  }
  EXPECT_EQ(DeliveredBitsPerPixel({24, false, 0xFF0000, 0xFF00, 0xFF}), 32);
}

TEST(PixelRows, NarrowChannelsScaleToFullBytes) {
  // Channels wider than a byte keep their high bits (a 10-bit-per-channel visual).
  const NativeLayout deep{32, false, 0x3FF00000, 0xFFC00, 0x3FF};
  // In mid, red 0x200 keeps its top byte 0x80, green 0x100 gives 0x40 and blue 0x3FF gives 0xFF,
  // which is the second pixel's expected FF 40 80 0.
  const uint32_t white = 0x3FFFFFFF, mid = (0x200u << 20) | (0x100u << 10) | 0x3FFu;
  uint8_t src[8], out[8];
  std::memcpy(src, &white, 4);
  std::memcpy(src + 4, &mid, 4);
  ConvertRow(deep, src, 2, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0, 0xFF, 0x40, 0x80, 0}));
}

}  // namespace
}  // namespace qv::display
