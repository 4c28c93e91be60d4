/*
 * Checks GetPictureSize and LoadPicture across BMP depths, GIF, ICO/CUR with bitmap or PNG
 * entries, and JPEG. Each loads into a top-row-first ARGB picture. The builders encode one shared
 * 5x3 palette pattern in every format, so a single expectation function covers them all. Dib, Bmp
 * and Icon are written by hand; Png uses the libpng simplified writer; Gif uses giflib. The tests
 * also cover a JPEG round trip and ComposeOverWhite, plus the error codes for damaged, oversized,
 * metafile and missing inputs. Every failure must leave pic.argb empty.
 */
#include "platform/picture/picture_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gif_lib.h>
#include <png.h>

#include "platform/picture/bmp_file.h"
#include "platform/picture/jpeg_file.h"
#include "testing/temp_dir.h"

using namespace qv::picture;

namespace {

// A 5 x 3 picture of palette indexes over four colours; index 3 is transparent where a format
// can say so.
constexpr int kW = 5, kH = 3;
// Row-major, top row first: kIdx[y][x].
const int kIdx[kH][kW] = {{0, 1, 2, 3, 0}, {1, 2, 0, 1, 3}, {2, 2, 1, 0, 1}};
const uint32_t kColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};  // red, green, blue, white

// Writes the low n bytes of v little-endian.
void Put(std::vector<uint8_t>& f, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The info header (40 bytes), masks or colour table, then the rows of the pattern at `bits`;
// rowsFactor 2 doubles the header's height as icons store it.
std::vector<uint8_t> Dib(int bits, uint32_t compression, bool topDown, int rowsFactor = 1) {
  // E.g. 5 pixels at 4 bits is 20 bits, giving a 4-byte row; at 24 bits it is 15 bytes, giving 16.
  const uint32_t row = PaddedRowBytes(kW, bits);
  // A colour table of 4 bytes per entry with 1 << bits entries (8 bytes at 1 bit, 1024 at 8), or
  // 12 bytes of masks for BI_BITFIELDS.
  const size_t table = bits <= 8 ? size_t(4) << bits : (compression == BI_BITFIELDS ? 12 : 0);
  std::vector<uint8_t> f(40 + table + row * kH);
  Put(f, 0, 40, 4);
  Put(f, 4, kW, 4);
  // A top-down DIB stores -3 and ignores rowsFactor; icons store 6.
  Put(f, 8, uint32_t(topDown ? -kH : kH * rowsFactor), 4);
  Put(f, 12, 1, 2);
  Put(f, 14, uint32_t(bits), 2);
  Put(f, 16, compression, 4);
  if (bits <= 8) {
    // Entries go in little-endian, giving blue, green, red, 0 order. At 1 bit only two entries
    // fit.
    for (int i = 0; i < 4 && i < (1 << bits); ++i) Put(f, 40 + 4 * size_t(i), kColours[i], 4);
  } else if (compression == BI_BITFIELDS) {
    const uint32_t m16[3] = {0xF800, 0x7E0, 0x1F}, m32[3] = {0xFF0000, 0xFF00, 0xFF};
    for (int i = 0; i < 3; ++i) Put(f, 40 + 4 * size_t(i), bits == 16 ? m16[i] : m32[i], 4);
  }
  for (int y = 0; y < kH; ++y) {
    // Bottom-up DIBs store picture row y at memory row kH - 1 - y.
    const size_t at = 40 + table + row * size_t(topDown ? y : kH - 1 - y);
    for (int x = 0; x < kW; ++x) {
      const int i = kIdx[y][x];
      const uint32_t c = kColours[i];
      const uint32_t r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
      if (bits <= 8) {
        const int per = 8 / bits;
        // Indexes are packed from the high bits. At 4 bits, x = 0 shifts by 4 and x = 1 by 0. At 1
        // bit the index is masked to its low bit, so 2 becomes 0 and 3 becomes 1.
        f[at + size_t(x / per)] |= uint8_t((i & ((1 << bits) - 1)) << (8 - bits * (x % per + 1)));
      } else if (bits == 16) {
        // 565 for BI_BITFIELDS, 555 otherwise. The channels are 0 or 255, so nothing is lost: 255
        // >> 3 = 31 scales back to 255.
        Put(f, at + 2 * size_t(x),
            compression == BI_BITFIELDS ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3 : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3,
            2);
      } else if (bits == 24) {
        // The three low bytes of c, little-endian, give blue, green, red.
        Put(f, at + 3 * size_t(x), c, 3);
      } else {
        Put(f, at + 4 * size_t(x), c, 4);
      }
    }
  }
  return f;
}

// Prepends the 14-byte file header; the data offset skips the header, the 40-byte info header and
// the table or masks.
std::vector<uint8_t> Bmp(int bits, uint32_t compression = BI_RGB, bool topDown = false) {
  std::vector<uint8_t> dib = Dib(bits, compression, topDown);
  std::vector<uint8_t> f(14);
  f[0] = 'B', f[1] = 'M';
  Put(f, 2, uint32_t(14 + dib.size()), 4);
  const size_t table = bits <= 8 ? size_t(4) << bits : (compression == BI_BITFIELDS ? 12 : 0);
  Put(f, 10, uint32_t(14 + 40 + table), 4);
  f.insert(f.end(), dib.begin(), dib.end());
  return f;
}

// Icon or cursor directory around one image.
std::vector<uint8_t> Icon(const std::vector<uint8_t>& image, bool cursor = false) {
  // A 6-byte header and one 16-byte directory record, with the image at offset 22.
  std::vector<uint8_t> f(6 + 16 + image.size());
  std::copy(image.begin(), image.end(), f.begin() + 22);
  Put(f, 2, cursor ? 2 : 1, 2);
  Put(f, 4, 1, 2);
  f[6] = kW, f[7] = kH;
  // An icon puts planes 1 and bit count 32 in these two fields; a cursor puts its hotspot (2, 1).
  Put(f, 10, cursor ? 2 : 1, 2);
  Put(f, 12, cursor ? 1 : 32, 2);
  Put(f, 14, uint32_t(image.size()), 4);
  Put(f, 18, 22, 4);
  return f;
}

// A 24-bit icon bitmap with its mask marking index 3 transparent.
std::vector<uint8_t> IconDibWithMask() {
  std::vector<uint8_t> dib = Dib(24, BI_RGB, false, 2);
  // Mask rows for 5 pixels pad to 4 bytes.
  const uint32_t stride = PaddedRowBytes(kW, 1);
  std::vector<uint8_t> mask(stride * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (kIdx[y][x] == 3) mask[stride * size_t(kH - 1 - y) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
  dib.insert(dib.end(), mask.begin(), mask.end());
  return dib;
}

// A 32-bit icon bitmap whose alpha is 0 at index 3.
std::vector<uint8_t> IconDib32() {
  std::vector<uint8_t> dib = Dib(32, BI_RGB, false, 2);
  const uint32_t row = PaddedRowBytes(kW, 32);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) dib[40 + row * size_t(kH - 1 - y) + 4 * size_t(x) + 3] = kIdx[y][x] == 3 ? 0 : 255;
  // The mask is all zero, so transparency comes only from alpha.
  dib.resize(dib.size() + PaddedRowBytes(kW, 1) * kH);  // empty mask
  return dib;
}

std::vector<uint8_t> Png() {
  std::vector<uint32_t> px(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) px[size_t(y * kW + x)] = kIdx[y][x] == 3 ? 0 : 0xFF000000u | kColours[kIdx[y][x]];
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = kW;
  img.height = kH;
  img.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the needed size in `size`; the second call writes.
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// giflib output callback: appends to the vector held in UserData and reports all n bytes written.
int WriteMem(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// A GIF of the pattern with index 3 transparent, optionally interlaced.
std::vector<uint8_t> Gif(bool interlace) {
  std::vector<uint8_t> out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, WriteMem, &err);
  GifColorType colours[4];
  for (int i = 0; i < 4; ++i)
    colours[i] = {GifByteType(kColours[i] >> 16), GifByteType(kColours[i] >> 8), GifByteType(kColours[i])};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // Needed for GIF89a, which the graphics control extension requires.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, kW, kH, 2, 0, map);
  // Flag 1 marks a transparent colour, delay 0, transparent index 3.
  GifByteType gce[4] = {1, 0, 0, 3};
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
  EGifPutImageDesc(gif, 0, 0, kW, kH, interlace, nullptr);
  const int order[kH] = {0, 2, 1};  // interlaced rows of a 3-row picture: 0, then 2 (pass 3), then 1
  for (int r = 0; r < kH; ++r) {
    GifPixelType line[kW];
    const int y = interlace ? order[r] : r;
    for (int x = 0; x < kW; ++x) line[x] = GifPixelType(kIdx[y][x]);
    // Lines are written in file order, so the interlaced case emits rows 0, 2, 1.
    EGifPutLine(gif, line, kW);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// Opaque ARGB of the pattern, or 0 where index 3 is transparent.
uint32_t Expected(int x, int y, bool transparent) {
  const int i = kIdx[y][x];
  if (transparent && i == 3) return 0;
  return 0xFF000000u | kColours[i];
}

struct Case {
  const char* name;
  std::vector<uint8_t> (*make)();
  bool transparent;  // index 3 comes out with alpha 0
  int tolerance;     // per channel
};

// The tolerance is 0 for every case, since each format here is lossless for these colours.
const Case kCases[] = {
    {"bmp1", [] { auto f = Bmp(1); return f; }, false, 0},  // only indexes 0 and 1 survive: checked below
    {"bmp4", [] { return Bmp(4); }, false, 0},
    {"bmp8", [] { return Bmp(8); }, false, 0},
    {"bmp16_555", [] { return Bmp(16); }, false, 0},
    {"bmp16_565", [] { return Bmp(16, BI_BITFIELDS); }, false, 0},
    {"bmp24", [] { return Bmp(24); }, false, 0},
    {"bmp24_topdown", [] { return Bmp(24, BI_RGB, true); }, false, 0},
    {"bmp32", [] { return Bmp(32); }, false, 0},
    {"bmp32_bitfields", [] { return Bmp(32, BI_BITFIELDS); }, false, 0},
    {"gif", [] { return Gif(false); }, true, 0},
    {"gif_interlaced", [] { return Gif(true); }, true, 0},
    {"ico_mask", [] { return Icon(IconDibWithMask()); }, true, 0},
    {"ico_alpha", [] { return Icon(IconDib32()); }, true, 0},
    {"ico_png", [] { return Icon(Png()); }, true, 0},
    {"cur_mask", [] { return Icon(IconDibWithMask(), true); }, true, 0},
};

TEST(PictureLoader, DecodesEveryFormatAndDepth) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = c.make();
    int w = 0, h = 0;
    ASSERT_EQ(GetPictureSize(file.data(), file.size(), &w, &h), PictureError::kNone);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    Picture pic;
    ASSERT_EQ(LoadPicture(file.data(), file.size(), &pic), PictureError::kNone);
    ASSERT_EQ(pic.width, kW);
    ASSERT_EQ(pic.height, kH);
    // At 1 bit, index 2 shows as red and index 3 as green.
    const bool oneBit = std::string(c.name) == "bmp1";
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint32_t want = Expected(x, y, c.transparent);
        if (oneBit) want = 0xFF000000u | kColours[kIdx[y][x] & 1];
        // Only alpha is checked for transparent pixels, so the colour under them may be anything.
        if (c.transparent && kIdx[y][x] == 3) {
          EXPECT_EQ(pic.argb[size_t(y * kW + x)] >> 24, 0u) << x << "," << y;
        } else {
          EXPECT_EQ(pic.argb[size_t(y * kW + x)], want) << x << "," << y;
        }
      }
  }
}

// Round-trips a JPEG through WriteJpegFile and LoadPictureFile, then checks that ComposeOverWhite
// turns transparent GIF pixels white.
TEST(PictureLoader, JpegRoundTripAndWhiteComposition) {
  qv::testing::TempDir dir;
  // A 64 x 48 two-colour picture through the writer, then the loader.
  const int w = 64, h = 48;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      // Four quadrants: red 200 or 20 by half width, green 60, blue 30 or 220 by half height.
      p[0] = x < w / 2 ? 200 : 20, p[1] = 60, p[2] = y < h / 2 ? 30 : 220;
    }
  std::string err;
  const std::string path = dir.File("a.jpeg");
  ASSERT_TRUE(WriteJpegFile(path.c_str(), w, h, rgb.data(), size_t(w) * 3, 75, &err)) << err;
  Picture pic;
  ASSERT_EQ(LoadPictureFile(path.c_str(), &pic), PictureError::kNone);
  ASSERT_EQ(pic.width, w);
  ASSERT_EQ(pic.height, h);
  // Returns packed RGB bytes in the same layout as rgb, so the two compare index by index.
  std::vector<uint8_t> back = ComposeOverWhite(pic);
  // Within a tolerance: small on average, larger only at the colour edges (chroma subsampling).
  long total = 0;
  for (size_t i = 0; i < back.size(); ++i) total += std::abs(int(back[i]) - int(rgb[i]));
  // Mean absolute error per byte of at most 6.
  EXPECT_LE(total / long(back.size()), 6);
  // Pixel (16, 12) lies inside the top-left quadrant, away from the colour edges.
  const size_t mid = (size_t(h / 4) * w + w / 4) * 3;
  EXPECT_NEAR(back[mid], 200, 8);
  EXPECT_NEAR(back[mid + 2], 30, 8);

  // Transparent pixels become white, opaque ones keep their colour.
  std::vector<uint8_t> gif = Gif(false);
  ASSERT_EQ(LoadPicture(gif.data(), gif.size(), &pic), PictureError::kNone);
  std::vector<uint8_t> over = ComposeOverWhite(pic);
  // Pixel (3, 0) has index 3; both its red and blue come out 255.
  EXPECT_EQ(over[3 * 3 + 0], 255);  // (3, 0) is transparent
  EXPECT_EQ(over[3 * 3 + 2], 255);
  // Pixel (0, 0) is opaque red, so it stays 255, 0.
  EXPECT_EQ(over[0], 255);  // (0, 0) red
  EXPECT_EQ(over[1], 0);
  EXPECT_FALSE(WriteJpegFile(dir.File("no/such/dir.jpeg").c_str(), w, h, rgb.data(), size_t(w) * 3, 75, &err));
}

TEST(PictureLoader, RefusesDamagedOversizeAndMetafiles) {
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
    PictureError error;
  };
  std::vector<uint8_t> bmp = Bmp(8), gif = Gif(false), ico = Icon(IconDibWithMask()), png = Icon(Png());
  std::string err;
  qv::testing::TempDir dir;
  std::vector<uint8_t> rgb(16 * 16 * 3, 128);
  // A 16x16 grey JPEG as the source for the truncation case; its stride is 48 bytes.
  WriteJpegFile(dir.File("j.jpeg").c_str(), 16, 16, rgb.data(), 48, 75, &err);
  std::string j = qv::testing::ReadFile(dir.File("j.jpeg"));
  std::vector<uint8_t> jpeg(j.begin(), j.end());

  std::vector<uint8_t> hugeBmp = Bmp(24);
  // Offset 18 is biWidth (14 + 4); 16385 is one past 16384.
  Put(hugeBmp, 18, 16385, 4);  // a side over the limit
  std::vector<uint8_t> megaBmp = Bmp(24);
  // Each side stays under 16384, so only the area bound is exceeded.
  Put(megaBmp, 18, 16000, 4);  // 16000 x 16000 is over 50 megapixels
  Put(megaBmp, 22, 16000, 4);
  std::vector<uint8_t> hugeGif = gif;
  // The GIF logical screen width sits at 6 and its height at 8.
  Put(hugeGif, 6, 16000, 2);
  Put(hugeGif, 8, 16000, 2);
  // Metafile headers must be reported as kMetafile, not as unknown or corrupt. The EMF has a first
  // byte of 1 and " EMF" at offset 40.
  std::vector<uint8_t> wmf = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> wmfPlain = {1, 0, 9, 0, 0, 3, 0, 0, 0, 0};
  std::vector<uint8_t> emf(88);
  emf[0] = 1;
  std::memcpy(&emf[40], " EMF", 4);

  const Bad bad[] = {
      {"empty", {}, PictureError::kUnknownFormat},
      {"text", {'h', 'e', 'l', 'l', 'o'}, PictureError::kUnknownFormat},
      {"bmp_truncated", {bmp.begin(), bmp.end() - 10}, PictureError::kCorrupt},
      {"bmp_palette_cut", {bmp.begin(), bmp.begin() + 70}, PictureError::kCorrupt},
      {"gif_truncated", {gif.begin(), gif.end() - 12}, PictureError::kCorrupt},
      {"ico_truncated", {ico.begin(), ico.end() - 30}, PictureError::kCorrupt},
      {"ico_png_truncated", {png.begin(), png.end() - 20}, PictureError::kCorrupt},
      {"jpeg_truncated", {jpeg.begin(), jpeg.begin() + 200}, PictureError::kCorrupt},
      {"bmp_side", hugeBmp, PictureError::kTooLarge},
      {"bmp_megapixels", megaBmp, PictureError::kTooLarge},
      {"gif_screen", hugeGif, PictureError::kTooLarge},
      {"wmf_placeable", wmf, PictureError::kMetafile},
      {"wmf", wmfPlain, PictureError::kMetafile},
      {"emf", emf, PictureError::kMetafile},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    Picture pic;
    EXPECT_EQ(LoadPicture(b.bytes.data(), b.bytes.size(), &pic), b.error);
    // No error path may leave pixels behind.
    EXPECT_EQ(pic.argb.size(), 0u);
  }
  EXPECT_STREQ(PictureErrorText(PictureError::kMetafile), "metafile pictures (WMF, EMF) are not supported");
  Picture pic;
  // A missing file is kOpen, not kUnknownFormat.
  EXPECT_EQ(LoadPictureFile(dir.File("missing.bmp").c_str(), &pic), PictureError::kOpen);
}

}  // namespace
