/*
 * Tests check that the format-block writers place each VIDEOINFOHEADER and WAVEFORMATEX field at a
 * fixed little-endian byte offset, that the readers round-trip what was written and reject a
 * buffer one byte short, and that the media-type helpers give a copy its own format bytes and
 * clear them when freed.
 */
#include <gtest/gtest.h>
#include <cstring>

#include "outside/wmcodec/format_blocks.h"
#include "outside/wmcodec/media_types.h"

namespace {

TEST(FormatBlocks, VideoInfoHeaderFieldOffsets) {
  VIDEOINFOHEADER v{};
  v.rcSource = {1, 2, 3, 4};
  v.rcTarget = {5, 6, 7, 8};
  v.dwBitRate = 0x11223344;
  v.dwBitErrorRate = 9;
  // The 64-bit value is stored in two 32-bit halves, low half first: 0x05060708 at offset 40 and
  // 0x01020304 at offset 44.
  v.AvgTimePerFrame = 0x0102030405060708;
  v.bmiHeader.biSize = 44;
  v.bmiHeader.biWidth = 176;
  v.bmiHeader.biHeight = -144;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = 24;
  v.bmiHeader.biCompression = MakeFourCC("WMV2");
  v.bmiHeader.biSizeImage = 76032;
  v.bmiHeader.biXPelsPerMeter = 10;
  v.bmiHeader.biYPelsPerMeter = 11;
  v.bmiHeader.biClrUsed = 12;
  v.bmiHeader.biClrImportant = 13;
  qv::ByteWriter w;
  WriteVideoInfo(w, v);
  ASSERT_EQ(kVideoInfoSize, w.Size());
  const uint8_t* b = w.Data();
  struct Field {
    size_t offset;
    uint32_t value;
  };
  // The offsets follow from the layout: two 16-byte rectangles, two 32-bit rates, the 64-bit frame
  // time, then the 40-byte bitmap header from offset 48. The two 16-bit fields at 60 and 62 are
  // checked separately below.
  const Field fields[] = {{0, 1},          {12, 4},        {16, 5},  {28, 8},        {32, 0x11223344},
                          {36, 9},         {40, 0x05060708}, {44, 0x01020304}, {48, 44}, {52, 176},
                          {56, uint32_t(-144)}, {64, MakeFourCC("WMV2")}, {68, 76032}, {72, 10}, {76, 11},
                          {80, 12},        {84, 13}};
  for (const Field& f : fields) EXPECT_EQ(f.value, qv::LoadU32(b + f.offset)) << f.offset;
  EXPECT_EQ(1, qv::LoadU16(b + 60));
  EXPECT_EQ(24, qv::LoadU16(b + 62));
  qv::ByteReader r(b, w.Size());
  VIDEOINFOHEADER back;
  ASSERT_TRUE(ReadVideoInfo(r, &back));
  EXPECT_EQ(0, std::memcmp(&back, &v, sizeof v));
  // The last field ends at 88 bytes, so 87 bytes is one byte short of a whole block.
  qv::ByteReader shortReader(b, 87);
  EXPECT_FALSE(ReadVideoInfo(shortReader, &back));
  // A failed read zeroes the output; biWidth was 176 after the successful read above.
  EXPECT_EQ(0, back.bmiHeader.biWidth);
}

TEST(FormatBlocks, WaveFormatFieldOffsets) {
  WAVEFORMATEX f{0x161, 2, 44100, 6000, 278, 16, 10};
  qv::ByteWriter w;
  WriteWaveFormat(w, f);
  ASSERT_EQ(kWaveFormatSize, w.Size());
  // The values are little-endian: 0x161 is 61 01, 44100 is 0xAC44, 6000 is 0x1770 and 278 is
  // 0x116.
  const uint8_t expected[18] = {0x61, 0x01, 2, 0, 0x44, 0xAC, 0, 0, 0x70, 0x17, 0, 0, 0x16, 0x01, 16, 0, 10, 0};
  EXPECT_EQ(0, std::memcmp(expected, w.Data(), 18));
  qv::ByteReader r(expected, 18);
  WAVEFORMATEX back;
  ASSERT_TRUE(ReadWaveFormat(r, &back));
  EXPECT_EQ(0, std::memcmp(&back, &f, 18));
  qv::ByteReader shortReader(expected, 17);
  EXPECT_FALSE(ReadWaveFormat(shortReader, &back));
}

TEST(MediaTypes, FourCCSubtypesAndCopies) {
  // Data1 holds the subtype's four characters with the first one in the lowest byte.
  EXPECT_EQ(0x33564D57u, MEDIASUBTYPE_WMV3.Data1());
  EXPECT_TRUE(IsFourCCSubtype(MEDIASUBTYPE_WMV3));
  EXPECT_FALSE(IsFourCCSubtype(MEDIASUBTYPE_RGB24));
  DMO_MEDIA_TYPE a, b;
  MoInitMediaType(&a);
  const uint8_t bytes[3] = {1, 2, 3};
  ASSERT_EQ(S_OK, MoSetFormat(&a, FORMAT_WaveFormatEx, bytes, 3));
  ASSERT_EQ(S_OK, MoCopyMediaType(&b, &a));
  // The copy gets its own format buffer rather than sharing the source's pointer.
  EXPECT_NE(a.pbFormat, b.pbFormat);
  EXPECT_EQ(3, b.pbFormat[2]);
  MoFreeMediaType(&a);
  MoFreeMediaType(&b);
  // Freeing resets both the pointer and the size, so a freed type holds no stale format.
  EXPECT_EQ(nullptr, b.pbFormat);
  EXPECT_EQ(0u, b.cbFormat);
}

}  // namespace
