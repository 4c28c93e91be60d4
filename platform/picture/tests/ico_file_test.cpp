/*
 * Tests the icon and cursor parser with hand-built files. Entry() builds one bitmap image: a
 * 40-byte header with doubled height, colour rows bottom-up, then 1-bit mask rows. Dir wraps
 * entries in a 6-byte header and 16-byte directory records, with image data laid out back to back.
 * The tests check decoding to top-row-first ARGB, choice by size with ParseIconBest, cursor
 * hotspots, and refusal of truncated or altered files.
 */
#include "platform/picture/ico_file.h"

#include <gtest/gtest.h>

using qv::picture::IconImage;
using qv::picture::ParseIcon;
using qv::picture::ParseIconBest;

namespace {

// Appends x as two little-endian bytes.
void U16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void U32(std::vector<uint8_t>& v, uint32_t x) {
  U16(v, x & 0xFFFF);
  U16(v, x >> 16);
}

// One bitmap entry of w x h at bits (24 or 32): pixel (x, y) has colour f(x, y); the mask marks
// transparent where mask(x, y).
template <typename F, typename M>
std::vector<uint8_t> Entry(int w, int h, int bits, F f, M mask) {
  std::vector<uint8_t> e;
  U32(e, 40);
  U32(e, uint32_t(w));
  // The stored height covers both the colour rows and the mask rows, hence 2 * h.
  U32(e, uint32_t(2 * h));
  U16(e, 1);
  U16(e, uint32_t(bits));
  // Six zero words fill the rest of the 40-byte header.
  for (int i = 0; i < 6; ++i) U32(e, 0);
  // Rows are padded to four bytes, e.g. w = 4 at 24 bits gives 12 bytes; a mask row holds up to 32
  // pixels in 4 bytes.
  const size_t row = size_t((w * bits + 31) / 32 * 4), mrow = size_t((w + 31) / 32 * 4);
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> r(row, 0);
    for (int x = 0; x < w; ++x) {
      const uint32_t c = f(x, y);
      uint8_t* p = r.data() + size_t(x) * (bits / 8);
      p[0] = uint8_t(c);
      p[1] = uint8_t(c >> 8);
      p[2] = uint8_t(c >> 16);
      if (bits == 32) p[3] = uint8_t(c >> 24);
    }
    e.insert(e.end(), r.begin(), r.end());
  }
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> r(mrow, 0);
    for (int x = 0; x < w; ++x)
      if (mask(x, y)) r[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    e.insert(e.end(), r.begin(), r.end());
  }
  return e;
}

struct Dir {
  int type = 1;
  struct Item {
    int w, h, hx, hy;
    std::vector<uint8_t> data;
  };
  std::vector<Item> items;
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> f;
    U16(f, 0);
    U16(f, uint32_t(type));
    U16(f, uint32_t(items.size()));
    // Image data starts after the 6-byte header and 16 bytes per record; with two entries that is
    // 38, which the byte edits below rely on.
    uint32_t offset = uint32_t(6 + 16 * items.size());
    for (const Item& i : items) {
      f.push_back(uint8_t(i.w & 0xFF));
      f.push_back(uint8_t(i.h & 0xFF));
      f.push_back(0);
      f.push_back(0);
      // The icon entries here put 1 and the bit count in these two fields; the cursor puts its
      // hotspot there.
      U16(f, uint32_t(i.hx));
      U16(f, uint32_t(i.hy));
      U32(f, uint32_t(i.data.size()));
      U32(f, offset);
      offset += uint32_t(i.data.size());
    }
    for (const Item& i : items) f.insert(f.end(), i.data.begin(), i.data.end());
    return f;
  }
};

std::vector<uint8_t> TwoEntryIcon() {
  Dir d;
  d.items.push_back({4, 4, 1, 24, Entry(4, 4, 24, [](int x, int y) { return uint32_t(x * 16 + y); },
                                         [](int x, int y) { return x == 0 && y == 0; })});
  d.items.push_back({2, 2, 1, 32, Entry(2, 2, 32, [](int x, int) { return x ? 0x80FF0000u : 0xFF00FF00u; },
                                         [](int, int) { return false; })});
  return d.Bytes();
}

TEST(Ico, ReadsMaskedAndAlphaEntries) {
  const std::vector<uint8_t> file = TwoEntryIcon();
  std::vector<IconImage> images;
  bool cursor = true;
  // cursor starts true, so the test shows it is cleared for a type 1 file.
  ASSERT_TRUE(ParseIcon(file.data(), file.size(), &images, &cursor));
  EXPECT_FALSE(cursor);
  ASSERT_EQ(images.size(), 2u);
  const IconImage& masked = images[0];
  EXPECT_EQ(masked.argb[0], 0x00000000u);                          // masked out
  EXPECT_EQ(masked.argb[size_t(1) * 4 + 2], 0xFF000000u | (2 * 16 + 1));  // (2, 1), top row first
  const IconImage& alpha = images[1];
  EXPECT_EQ(alpha.argb[0], 0xFF00FF00u);
  EXPECT_EQ(alpha.argb[1], 0x80FF0000u);
  IconImage best;
  // Asking for size 4 picks the 4x4 entry and size 2 the 2x2 one.
  ASSERT_TRUE(ParseIconBest(file.data(), file.size(), 4, &best));
  EXPECT_EQ(best.width, 4);
  ASSERT_TRUE(ParseIconBest(file.data(), file.size(), 2, &best));
  EXPECT_EQ(best.width, 2);
}

TEST(Ico, CursorKeepsItsHotspot) {
  Dir d;
  d.type = 2;
  d.items.push_back({8, 8, 3, 5, Entry(8, 8, 24, [](int, int) { return 0u; }, [](int x, int) { return x > 4; })});
  const std::vector<uint8_t> file = d.Bytes();
  IconImage img;
  bool cursor = false;
  ASSERT_TRUE(ParseIconBest(file.data(), file.size(), 0, &img, &cursor));
  EXPECT_TRUE(cursor);
  EXPECT_EQ(img.hotspotX, 3);
  EXPECT_EQ(img.hotspotY, 5);
  // argb[7] is (3, 1) in the 8-wide picture; x > 4 is masked, so...
  EXPECT_EQ(img.argb[7] >> 24, 0u);
  d.items[0].hx = 8;  // outside the picture
  const std::vector<uint8_t> bad = d.Bytes();
  EXPECT_FALSE(ParseIconBest(bad.data(), bad.size(), 0, &img));
}

TEST(Ico, TruncatedOrInconsistentFilesAreRefused) {
  const std::vector<uint8_t> file = TwoEntryIcon();
  std::vector<IconImage> images;
  // Every proper prefix, down to an empty buffer, must be refused.
  for (size_t cut = 0; cut < file.size(); ++cut) EXPECT_FALSE(ParseIcon(file.data(), cut, &images)) << cut;
  // The first entry's data is 104 bytes long (40 + 4*12 + 4*4). Its height low byte (38 + 8)
  // becomes 9 instead of 8, and its width record (6) becomes 5 instead of 4. An offset of 255
  // (byte 18) points past the 206-byte file.
  struct Case {
    size_t at;
    uint8_t value;
    const char* what;
  } cases[] = {
      {2, 3, "type"},          {0, 1, "reserved"},        {4, 0, "count"},
      {6, 5, "entry width"},   {38 + 8, 9, "height not doubled"}, {38 + 14, 16, "bit count"},
      {38 + 16, 1, "compressed"}, {18, 0xFF, "offset past the end"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = file;
    bad[c.at] = c.value;
    EXPECT_FALSE(ParseIcon(bad.data(), bad.size(), &images)) << c.what;
  }
  // A PNG entry that is not a whole PNG file fails the file.
  Dir png;
  // A PNG signature followed by only four zero bytes, so it is not a complete PNG.
  png.items.push_back({16, 16, 1, 32, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0}});
  const std::vector<uint8_t> pngFile = png.Bytes();
  EXPECT_FALSE(ParseIcon(pngFile.data(), pngFile.size(), &images));
}

}  // namespace
