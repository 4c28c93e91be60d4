/*
 * Checks WriteSnapshot, which turns a bottom-up picture of 16, 24 or 32 bits into a 24-bit BMP
 * file. The tests build pictures from ColourAt, write them, and let ExpectBmpOf compare each file
 * with Bmp24Headers, every pixel and zeroed row padding. They also check that short pictures, an
 * 8-bit format and unusable paths are refused without leaving a file.
 */
#include "video/render/snapshot.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "platform/picture/bmp_file.h"
#include "video/render/row_layout.h"

using namespace qv::render;

namespace {

BITMAPINFOHEADER Rgb(int w, int h, int bits, uint32_t compression = BI_RGB) {
  return qv::picture::MakeBitmapHeader(w, h, bits, compression);
}

// Colour of pixel x, y (y counted from the bottom row, the first in memory).
uint32_t ColourAt(int x, int y) { return uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 | 0x40; }

std::vector<uint8_t> Picture32(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = ColourAt(x, y);
      uint8_t* px = &p[(size_t(y) * w + x) * 4];
      // Bytes are stored blue, green, red, then 0.
      px[0] = uint8_t(c), px[1] = uint8_t(c >> 8), px[2] = uint8_t(c >> 16), px[3] = 0;
    }
  return p;
}

void ExpectBmpOf(const std::string& file, int w, int h, bool exactColours) {
  uint32_t row = qv::picture::Bmp24RowBytes(w);
  // Each BMP row is 3 bytes per pixel padded to four, and the file is 54 header bytes plus row ×
  // h.
  ASSERT_EQ(54u + row * h, file.size());
  std::vector<uint8_t> headers = qv::picture::Bmp24Headers(w, h);
  ASSERT_EQ(0, memcmp(headers.data(), file.data(), 54));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* px = reinterpret_cast<const uint8_t*>(file.data()) + 54 + size_t(y) * row + size_t(x) * 3;
      uint32_t got = uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0];
      uint32_t want = ColourAt(x, y);
      if (!exactColours) {  // 5-6-5 keeps the top bits of each channel
        // The mask keeps the top 5, 6 and 5 bits of red, green and blue, the bits a 5-6-5 pixel
        // holds.
        got &= 0xF8FCF8;
        want &= 0xF8FCF8;
      }
      ASSERT_EQ(want, got) << x << "," << y;
    }
    // The padding after each row's pixels must be zero in the file.
    for (uint32_t pad = uint32_t(w) * 3; pad < row; ++pad)
      ASSERT_EQ(0, uint8_t(file[54 + size_t(y) * row + pad]));
  }
}

TEST(RenderSnapshot, A176x144PictureIsTheExactBmp) {
  qv::testing::TempDir dir;
  std::string path = dir.Path() + "/snap.bmp";
  std::vector<uint8_t> pic = Picture32(176, 144);
  ASSERT_TRUE(WriteSnapshot(path.c_str(), pic.data(), pic.size(), Rgb(176, 144, 32)));
  std::string file = qv::testing::ReadFile(path);
  EXPECT_EQ(76086u, file.size());  // 54 + 528 * 144
  ExpectBmpOf(file, 176, 144, true);
}

TEST(RenderSnapshot, RowsArePaddedForWidthsNotAMultipleOfFour) {
  struct Case {
    int width, bits;
    uint32_t compression;
  } cases[] = {{178, 32, BI_RGB}, {178, 24, BI_RGB}, {179, 16, BI_BITFIELDS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    qv::testing::TempDir dir;
    std::string path = dir.Path() + "/snap.bmp";
    BITMAPINFOHEADER h = Rgb(c.width, 6, c.bits, c.compression);
    std::vector<uint8_t> pic32 = Picture32(c.width, 6);
    const size_t stride = PaddedRowBytes(h);  // the rows every render hands out
    // Filling with 0xEE means any source padding copied into the file would break the zero-padding
    // check.
    std::vector<uint8_t> pic(stride * 6, 0xEE);
    for (int i = 0; i < c.width * 6; ++i) {
      const uint8_t* s = &pic32[size_t(i) * 4];
      // i / width gives the row and i % width the column. The offset uses the padded source
      // stride, not width × bytes.
      uint8_t* d = &pic[size_t(i / c.width) * stride + size_t(i % c.width) * c.bits / 8];
      if (c.bits == 32) memcpy(d, s, 4);
      if (c.bits == 24) memcpy(d, s, 3);
      if (c.bits == 16) {
        // Packs the top 5, 6 and 5 bits of red, green and blue into one little-endian 16-bit
        // value.
        uint16_t v = uint16_t((s[2] >> 3) << 11 | (s[1] >> 2) << 5 | (s[0] >> 3));
        d[0] = uint8_t(v), d[1] = uint8_t(v >> 8);
      }
    }
    ASSERT_TRUE(WriteSnapshot(path.c_str(), pic.data(), pic.size(), h));
    std::string file = qv::testing::ReadFile(path);
    if (c.width == 178) {
      // 178 × 3 = 534 bytes per row, padded to 536, over 6 rows.
      EXPECT_EQ(54u + 536 * 6, file.size());
    }
    ExpectBmpOf(file, c.width, 6, c.bits != 16);
  }
}

TEST(RenderSnapshot, RefusesShortPicturesAndBadPaths) {
  qv::testing::TempDir dir;
  std::string path = dir.Path() + "/snap.bmp";
  std::vector<uint8_t> pic = Picture32(16, 16);
  // One byte short of the picture's size is refused.
  EXPECT_FALSE(WriteSnapshot(path.c_str(), pic.data(), pic.size() - 1, Rgb(16, 16, 32)));
  // An 8-bit format is refused.
  EXPECT_FALSE(WriteSnapshot(path.c_str(), pic.data(), pic.size(), Rgb(16, 16, 8)));
  // A path inside a directory that does not exist is refused.
  EXPECT_FALSE(WriteSnapshot((dir.Path() + "/missing/snap.bmp").c_str(), pic.data(), pic.size(), Rgb(16, 16, 32)));
  EXPECT_FALSE(WriteSnapshot("", pic.data(), pic.size(), Rgb(16, 16, 32)));
  // None of the refused calls left a file at the valid path.
  EXPECT_TRUE(qv::testing::ReadFile(path).empty());
}

}  // namespace
