/*
 * Tests the BMP helpers: header construction and row padding, the 24-bit file writer, and the
 * parser and file reader. File() builds whole BMP files in memory: a 14-byte file header, an info
 * header of a chosen size, optional masks, then pixel rows. Parse tests check two things. Accepted
 * layouts come back with a BI_RGB header, and their pixel bytes are copied verbatim from the data
 * offset. Refusal tests check that a failed parse leaves the caller's pixel vector as it was.
 * Writer and reader tests go through files in a temporary directory.
 */
#include "platform/picture/bmp_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/temp_dir.h"

using namespace qv::picture;

namespace {

// Writes v little-endian at byte offset `at`; the vector must already be long enough, since it
// indexes rather than appends.
void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  f[at] = uint8_t(v);
  f[at + 1] = uint8_t(v >> 8);
}

// A whole file of width x height at `bits`, with an info header of infoSize bytes, optional
// masks after it and rows of varied bytes.
std::vector<uint8_t> File(int width, int height, int bits, uint32_t compression = BI_RGB, uint32_t infoSize = 40,
                          bool masks = false) {
  // Row bytes padded to four, e.g. width 63 at 24 bits is 189 bytes, rounded to 192.
  const uint32_t row = PaddedRowBytes(width, bits);
  // A negative height marks a top-down picture, so the image size uses the absolute row count.
  const uint32_t image = row * uint32_t(height < 0 ? -height : height);
  // The 12 extra bytes hold the three colour masks that follow a 40-byte info header.
  const uint32_t offset = 14 + infoSize + (masks ? 12 : 0);
  std::vector<uint8_t> f(offset + image);
  f[0] = 'B', f[1] = 'M';
  // File size goes at offset 2 and data offset at 10; the info header fields start at 14.
  Put32(f, 2, uint32_t(f.size()));
  Put32(f, 10, offset);
  Put32(f, 14, infoSize);
  Put32(f, 18, uint32_t(width));
  Put32(f, 22, uint32_t(height));
  Put16(f, 26, 1);
  Put16(f, 28, uint32_t(bits));
  Put32(f, 30, compression);
  Put32(f, 34, image);
  // Offsets 54, 58 and 62 lie directly after a 40-byte header, or inside a header of 52 bytes or
  // more where the masks live.
  if (masks || infoSize >= 52) {
    Put32(f, 54, 0xFF0000);
    Put32(f, 58, 0xFF00);
    Put32(f, 62, 0xFF);
  }
  // Bytes vary with both position and row (i / row), so a shifted or misaligned copy shows up;
  // e.g. bytes 0 and 1 are 0 and 13.
  for (uint32_t i = 0; i < image; ++i) f[offset + i] = uint8_t(i * 13 + i / row);
  return f;
}

uint32_t GetOffset(const std::vector<uint8_t>& f) {
  return uint32_t(f[10]) | uint32_t(f[11]) << 8 | uint32_t(f[12]) << 16 | uint32_t(f[13]) << 24;
}

// Worked cases: 63 pixels at 16 bits is 126 bytes, padded to 128; at 32 bits it is 252, already
// aligned. I420 at 12 bits uses w*h*3/2 with no row padding. A height of -4 still gives four rows,
// and a zero width gives 0.
TEST(PictureBitmapHeader, MakeBitmapHeaderFillsSizesAndPadsRgbRows) {
  struct Case {
    int width, height, bits;
    uint32_t compression, image;
  } cases[] = {
      {176, 144, 24, BI_RGB, 528 * 144},    {63, 4, 16, BI_BITFIELDS, 128 * 4}, {63, -4, 24, BI_RGB, 192 * 4},
      {63, 4, 32, BI_RGB, 252 * 4},         {64, 48, 12, BI_I420, 64 * 48 * 3 / 2},
      {0, 48, 24, BI_RGB, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const BITMAPINFOHEADER h = MakeBitmapHeader(c.width, c.height, c.bits, c.compression);
    EXPECT_EQ(40u, h.biSize);
    EXPECT_EQ(c.width, h.biWidth);
    EXPECT_EQ(c.height, h.biHeight);
    EXPECT_EQ(1, h.biPlanes);
    EXPECT_EQ(c.bits, h.biBitCount);
    EXPECT_EQ(c.compression, h.biCompression);
    EXPECT_EQ(c.image, h.biSizeImage);
    EXPECT_EQ(0u, h.biClrUsed);
  }
}

TEST(PictureBmpFile, WriterRowsArePaddedToFourBytes) {
  // 176*3 = 528 is already a multiple of four; 178*3 = 534 pads to 536; 528*144 = 76032.
  EXPECT_EQ(528u, Bmp24RowBytes(176));
  EXPECT_EQ(536u, Bmp24RowBytes(178));
  EXPECT_EQ(76032u, Bmp24ImageBytes(176, 144));
  EXPECT_EQ(0u, Bmp24ImageBytes(0, 144));
  std::vector<uint8_t> h = Bmp24Headers(176, 144);
  ASSERT_EQ(54u, h.size());
  const uint8_t want[] = {'B', 'M', 0x36, 0x29, 0x01, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // 76086
                          40, 0, 0, 0, 176, 0, 0, 0, 144, 0, 0, 0, 1, 0, 24, 0,
                          0, 0, 0, 0, 0x00, 0x29, 0x01, 0};                         // 76032
  EXPECT_EQ(0, memcmp(want, h.data(), sizeof want));
  // The remaining 16 header bytes (resolutions and colour counts) must be zero.
  for (size_t i = sizeof want; i < 54; ++i) EXPECT_EQ(0, h[i]) << i;
}

TEST(PictureBmpFile, WrittenFileReadsBackExactly) {
  qv::testing::TempDir dir;
  const std::string path = dir.File("pic.bmp");
  // Rows of 3, 189 and 528 bytes pad by 1, 3 and 0 bytes, so every padding amount is written and
  // read back.
  for (int width : {1, 63, 176}) {
    SCOPED_TRACE(width);
    std::vector<uint8_t> pixels(Bmp24ImageBytes(width, 5));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + 3);
    // The buffer includes the padding bytes, so they must round-trip too, because pic.pixels is
    // compared whole.
    ASSERT_TRUE(WriteBmp24File(path.c_str(), width, 5, pixels.data(), pixels.size()));
    BmpPicture pic;
    ASSERT_TRUE(ReadBmpFile(path.c_str(), &pic));
    const BITMAPINFOHEADER want = MakeBitmapHeader(width, 5, 24, BI_RGB);
    // The comparison is bytewise, so the reader must reproduce every header field, zeroed ones
    // included.
    EXPECT_EQ(0, memcmp(&pic.header, &want, sizeof want));
    EXPECT_EQ(pixels, pic.pixels);
  }
  // A 4x4 picture needs 4*12 = 48 bytes, so 47 is refused; the second call fails because the
  // parent directory does not exist.
  EXPECT_FALSE(WriteBmp24File(path.c_str(), 4, 4, std::vector<uint8_t>(47).data(), 47));
  EXPECT_FALSE(WriteBmp24File(dir.File("missing/pic.bmp").c_str(), 1, 1, std::vector<uint8_t>(4).data(), 4));
}

TEST(PictureBmpFile, ReadsTwentyFourAndThirtyTwoBitLayouts) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int width, height, bits;
  } cases[] = {
      {"24-bit bottom-up", File(63, 5, 24), 63, 5, 24},
      {"24-bit top-down", File(7, -3, 24), 7, -3, 24},
      {"32-bit", File(9, 4, 32), 9, 4, 32},
      {"32-bit masks after a 40-byte header", File(9, 4, 32, BI_BITFIELDS, 40, true), 9, 4, 32},
      {"32-bit masks in a 124-byte header", File(9, 4, 32, BI_BITFIELDS, 124), 9, 4, 32},
      {"24-bit 108-byte header", File(5, 2, 24, BI_RGB, 108), 5, 2, 24},
  };
  // Every accepted layout is reported as BI_RGB, including the BI_BITFIELDS ones with standard
  // masks, while the sign of the height is kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BmpPicture pic;
    ASSERT_TRUE(ParseBmp(c.file.data(), c.file.size(), &pic));
    EXPECT_EQ(c.width, pic.header.biWidth);
    EXPECT_EQ(c.height, pic.header.biHeight);
    EXPECT_EQ(c.bits, pic.header.biBitCount);
    EXPECT_EQ(BI_RGB, pic.header.biCompression);
    // For masks after a 40-byte header the data offset is 66, not 54, so pixels must be taken from
    // the stored offset.
    const uint32_t offset = GetOffset(c.file);
    ASSERT_EQ(pic.header.biSizeImage, pic.pixels.size());
    EXPECT_EQ(0, memcmp(c.file.data() + offset, pic.pixels.data(), pic.pixels.size()));
  }
}

TEST(PictureBmpFile, RefusesMalformedAndOversizedFiles) {
  // Takes the file by value and returns the edited copy, so `good` stays intact for later cases.
  auto edit = [](std::vector<uint8_t> f, size_t at, uint32_t v, bool wide = true) {
    if (wide) Put32(f, at, v); else Put16(f, at, v);
    return f;
  };
  // 16x8 at 24 bits: 48-byte rows, a 384-byte image and a 438-byte file.
  const std::vector<uint8_t> good = File(16, 8, 24);
  std::vector<uint8_t> truncated = good;
  truncated.pop_back();
  // Each case alters exactly one thing in `good`. Examples: "BA" instead of "BM"; the red mask
  // replaced by 0xFF; a 20-byte data offset that lands inside the headers; a limit of 383, one
  // byte below the 384-byte image.
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    size_t limit;
  } cases[] = {
      {"wrong magic", edit(good, 0, 'B' | 'A' << 8, false), kBmpMaxImageBytes},
      {"last row cut", truncated, kBmpMaxImageBytes},
      {"headers only", std::vector<uint8_t>(good.begin(), good.begin() + 54), kBmpMaxImageBytes},
      {"shorter than the headers", std::vector<uint8_t>(good.begin(), good.begin() + 53), kBmpMaxImageBytes},
      {"16 bits", File(16, 8, 16), kBmpMaxImageBytes},
      {"8 bits", edit(good, 28, 8, false), kBmpMaxImageBytes},
      {"two planes", edit(good, 26, 2, false), kBmpMaxImageBytes},
      {"run-length compression", edit(good, 30, 1), kBmpMaxImageBytes},
      {"24-bit bitfields", edit(good, 30, BI_BITFIELDS), kBmpMaxImageBytes},
      {"other masks", edit(File(9, 4, 32, BI_BITFIELDS, 40, true), 54, 0xFF), kBmpMaxImageBytes},
      {"zero width", edit(good, 18, 0), kBmpMaxImageBytes},
      {"negative width", edit(good, 18, uint32_t(-16)), kBmpMaxImageBytes},
      {"zero height", edit(good, 22, 0), kBmpMaxImageBytes},
      {"huge width", edit(good, 18, 0x7FFFFFFF), kBmpMaxImageBytes},
      {"most negative height", edit(good, 22, 0x80000000u), kBmpMaxImageBytes},
      {"info header size 12", edit(good, 14, 12), kBmpMaxImageBytes},
      {"info header past the end", edit(good, 14, 0xFFFFFFF0u), kBmpMaxImageBytes},
      {"data offset inside the headers", edit(good, 10, 20), kBmpMaxImageBytes},
      {"data offset past the end", edit(good, 10, 0xFFFFFFFFu), kBmpMaxImageBytes},
      {"picture above the limit", good, 16 * 3 * 8 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BmpPicture pic;
    // Preset pixels show that a refused parse leaves the output untouched.
    pic.pixels = {1, 2, 3};
    EXPECT_FALSE(ParseBmp(c.file.data(), c.file.size(), &pic, c.limit));
    EXPECT_EQ(3u, pic.pixels.size());
  }
  BmpPicture pic;
  // A limit equal to the 384-byte image is accepted, so the limit is inclusive.
  EXPECT_TRUE(ParseBmp(good.data(), good.size(), &pic, 16 * 3 * 8));
}

TEST(PictureBmpFile, ReaderRefusesFilesFarLargerThanTheLimitAndMissingFiles) {
  qv::testing::TempDir dir;
  BmpPicture pic;
  EXPECT_FALSE(ReadBmpFile(dir.File("none.bmp").c_str(), &pic));
  EXPECT_FALSE(ReadBmpFile(dir.Path().c_str(), &pic));  // a folder
  std::vector<uint8_t> f = File(16, 8, 24);
  // The file becomes 438 + 2^20 + 1 bytes. It is refused at limit 384 but accepted at 439, so the
  // reader's bound on file length grows with the limit.
  f.resize(f.size() + (size_t(1) << 20) + 1);  // trailing bytes beyond the allowed slack
  qv::testing::WriteFile(dir.File("big.bmp"), std::string(f.begin(), f.end()));
  EXPECT_FALSE(ReadBmpFile(dir.File("big.bmp").c_str(), &pic, 16 * 3 * 8));
  EXPECT_TRUE(ReadBmpFile(dir.File("big.bmp").c_str(), &pic, 16 * 3 * 8 + 55));
}

}  // namespace
