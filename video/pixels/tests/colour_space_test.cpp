/*
 * Tests the colour-space layer: mapping bitmap headers to colour-space ids and first-plane
 * strides, looking up per-format rows, resolving chroma-order and bottom-up marks into plane
 * pointers, choosing a conversion route for each source and destination pair, and the fast copy
 * routines with the CPU feature detection that selects them. Each test builds its inputs in place
 * and calls one entry at a time, so no state is shared between tests.
 */
#include "video/pixels/colour_space.h"

#include <gtest/gtest.h>

#include "video/pixels/colour_convert.h"
#include "video/pixels/cpu.h"
#include "video/pixels/tests/pixels_test_util.h"

namespace qv::pixels {
namespace {

using test::Header;
using test::Rgb;

// One header with its expected result: whether it maps, the id it must give and the stride of
// plane 0.
struct MappingCase {
  BITMAPINFOHEADER header;
  bool mapped;
  uint32_t id;
  int stride;
};

TEST(ColourSpaceFromHeaderTest, MapsEveryKnownFormatWithItsStride) {
  // RGB strides round the row bytes up to a multiple of 4 (width 10 at 16 bits gives 20, at 24
  // bits 30 becomes 32). FourCC strides are width times bytes per sample with no rounding (UYVY
  // width 7 gives 14). An 8-bit bitmap, MJPG, zero width and negative height must all fail.
  const MappingCase cases[] = {
      {Rgb(10, 4, 15), true, 0x80010000, 20},
      {Rgb(10, 4, 16), true, 0x80020000, 20},
      {Rgb(10, 4, 24), true, 0x80008000, 32},  // 30 rounded up to 4
      {Rgb(10, 4, 32), true, 0x80004000, 40},
      {Rgb(10, 4, 8), false, 0, 0},
      {Header("RGB5", 6, 4, 16), true, 0x80010000, 12},
      {Header("RGB6", 6, 4, 16), true, 0x80020000, 12},
      {Header("I420", 6, 4, 12), true, 0x30000001, 6},
      {Header("IYUV", 6, 4, 12), true, 0x30000001, 6},
      {Header("YV12", 6, 4, 12), true, 0x20000001, 6},
      {Header("YUY2", 6, 4, 16), true, 0x20, 12},
      {Header("YUYV", 6, 4, 16), true, 0x20, 12},
      {Header("V422", 6, 4, 16), true, 0x20, 12},
      {Header("YVYU", 6, 4, 16), true, 0x80, 12},
      {Header("UYVY", 7, 4, 16), true, 0x40, 14},
      {Header("MJPG", 6, 4, 16), false, 0, 0},
      {Header("YUY2", 0, 4, 16), false, 0, 0},
      {Header("YUY2", 6, -4, 16), false, 0, 0},
  };
  for (const auto& c : cases) {
    // The outputs are pre-filled so a failed mapping can be shown to leave both untouched.
    uint32_t id = 0x1234;
    int strides[4] = {9, 9, 9, 9};
    EXPECT_EQ(VideoFx_ColourSpaceFromHeader(&id, strides, &c.header), c.mapped) << c.header.biCompression;
    if (c.mapped) {
      EXPECT_EQ(id, c.id);
      EXPECT_EQ(strides[0], c.stride);
      // A successful mapping writes plane 0 only and zeroes the next stride.
      EXPECT_EQ(strides[1], 0);
    } else {
      EXPECT_EQ(id, 0x1234u);
      EXPECT_EQ(strides[0], 9);
    }
  }
}

TEST(ColourSpaceRowTest, RowFollowsTheLowestColourSpaceBit) {
  // The lookup ignores flag bits, so a chroma-swapped YV12 still finds the YV12 row. Flag-only or
  // unknown values find no row.
  EXPECT_STREQ(ColourSpaceRow(CSP_YV12 | CSP_FLAG_SWAP_CHROMA)->name, "YV12");
  EXPECT_STREQ(ColourSpaceRow(0x80008000)->name, "RGB24");
  EXPECT_EQ(ColourSpaceRow(CSP_FLAG_BOTTOM_UP), nullptr);
  EXPECT_EQ(ColourSpaceRow(0x100000), nullptr);
  EXPECT_EQ(ColourSpaceRow(CSP_410P)->heightShift, 2);
  EXPECT_EQ(ColourSpaceRow(CSP_411P)->widthShift, 2);
}

TEST(ResolveMarksTest, I420AndYv12InOneBufferBothPresentUThenV) {
  // 8x4 luma (32 bytes) followed by two 4x2 chroma planes of 8 bytes each.
  BYTE buffer[8 * 4 + 2 * 4 * 2];
  for (uint32_t id : {0x30000001u, 0x20000001u}) {
    PlaneSet p{{buffer, nullptr, nullptr, nullptr}, {8, 0, 0, 0}};
    // Both ids resolve to bare CSP_YV12. The swap mark only decides which chroma plane comes first
    // in the buffer.
    EXPECT_EQ(ResolveMarks(id, 8, 4, p), CSP_YV12);
    const bool i420 = id & CSP_FLAG_SWAP_CHROMA;
    // With the swap mark, U sits right after luma at 32 and V at 40; without it the two are
    // exchanged.
    EXPECT_EQ(p.planes[1], buffer + 32 + (i420 ? 0 : 8));  // U
    EXPECT_EQ(p.planes[2], buffer + 32 + (i420 ? 8 : 0));  // V
    // Chroma strides are half the luma stride of 8.
    EXPECT_EQ(p.strides[1], 4);
    EXPECT_EQ(p.strides[2], 4);
  }
}

TEST(ResolveMarksTest, BottomUpStartsAtTheLastRowWithNegativeStride) {
  BYTE buffer[12 * 3];
  PlaneSet p{{buffer, nullptr, nullptr, nullptr}, {12, 0, 0, 0}};
  // Resolving this RGB24 id returns bare CSP_RGB24. Plane 0 is moved to the last of the 3 rows (2
  // * 12 = 24 bytes in) with stride -12, so rows are walked upward.
  EXPECT_EQ(ResolveMarks(0x80008000, 4, 3, p), CSP_RGB24);
  EXPECT_EQ(p.planes[0], buffer + 24);
  EXPECT_EQ(p.strides[0], -12);
}

TEST(PlanRouteTest, ChoosesTheRouteOfEachPair) {
  struct {
    uint32_t src, dst;
    Route route;
  } cases[] = {
      {CSP_YV12, CSP_YUY2, Route::Yv12ToYuy2},     {CSP_YV12 | CSP_FLAG_INTERLACED, CSP_YUY2, Route::Yv12ToYuy2},
      {CSP_YV12, CSP_RGB32, Route::Xvid},          {CSP_YV12, CSP_YV12, Route::Xvid},
      {CSP_YV12, CSP_UYVY, Route::Xvid},           {CSP_YUY2, CSP_YV12, Route::Yuy2ToYv12},
      {CSP_RGB32, CSP_YUY2, Route::Rgb32ToYuy2},   {CSP_RGB24, CSP_YUY2, Route::Rgb24ToYuy2},
      {CSP_YUY2, CSP_RGB32, Route::Yuy2ToRgb32},   {CSP_YUY2, CSP_RGB24, Route::Yuy2ToRgb24},
      {CSP_UYVY, CSP_RGB32, Route::UyvyToRgb32},   {CSP_UYVY, CSP_RGB24, Route::UyvyToRgb24},
      {CSP_RGB24, CSP_YV12, Route::ToYv12},        {CSP_YVYU, CSP_YV12, Route::ToYv12},
      {CSP_RGB16, CSP_YV12, Route::ToYv12},        {CSP_YUY2, CSP_RGB16, Route::Scaler},
      {CSP_YVYU, CSP_RGB24, Route::Scaler},        {CSP_YUY2, CSP_UYVY, Route::Scaler},
      {CSP_RGB24, CSP_UYVY, Route::Scaler},        {CSP_RGB15, CSP_YUY2, Route::Scaler},
      {CSP_RGB24, CSP_RGB32, Route::Scaler},       {CSP_YUY2, CSP_YUY2, Route::Scaler},
      {CSP_YV12, CSP_422P, Route::Scaler},         {CSP_ABGR, CSP_YUY2, Route::None},
      {CSP_PAL8, CSP_RGB24, Route::None},          {0, CSP_RGB24, Route::None},
      {CSP_RGB24, 0, Route::None},
  };
  for (const auto& c : cases) EXPECT_EQ(PlanRoute(c.src, c.dst), c.route) << std::hex << c.src << " -> " << c.dst;
}

TEST(VideoFxFastCopyTest, CopiesEveryLengthAndAlignmentWithEachRoutine) {
  // dst is large enough that the largest offset plus the largest length plus one guard byte stays
  // inside (5 + 511 + 1).
  std::vector<BYTE> src(600), dst(640);
  for (size_t i = 0; i < src.size(); ++i) src[i] = BYTE(i * 7 + 1);
  for (FastCopyKind kind : {FastCopyKind::Streaming, FastCopyKind::Blocks, FastCopyKind::Plain}) {
    // The lengths straddle the 8- and 64-byte block sizes so every tail path of each routine is
    // reached.
    for (unsigned n : {0u, 1u, 3u, 7u, 8u, 13u, 63u, 64u, 65u, 130u, 511u}) {
      for (int offset : {0, 1, 5}) {
        std::fill(dst.begin(), dst.end(), 0xEE);
        // Starting the source at +3 and the destination at 0, 1 or 5 makes both sides misaligned.
        FastCopyWith(kind, dst.data() + offset, src.data() + 3, n);
        for (int i = 0; i < offset; ++i) ASSERT_EQ(dst[i], 0xEE);
        for (unsigned i = 0; i < n; ++i) ASSERT_EQ(dst[offset + i], src[3 + i]) << n;
        // The byte just past the copy must keep its fill, proving no routine writes more than n
        // bytes.
        ASSERT_EQ(dst[offset + n], 0xEE);
      }
    }
  }
}

TEST(VideoFxFastCopyTest, ThirteenBytesCopyExactlyThirteen) {
  BYTE src[16], dst[16];
  for (int i = 0; i < 16; ++i) {
    src[i] = BYTE(i + 1);
    dst[i] = 0;
  }
  // Uses the selected routine rather than a named one. 13 is 8 plus an odd tail of 5.
  VideoFx_FastCopy(dst, src, 13);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(dst[i], i + 1);
  for (int i = 13; i < 16; ++i) EXPECT_EQ(dst[i], 0);
}

TEST(VideoFxCpuTest, FeaturesAreDetectedAtLoad) {
#if defined(__x86_64__)
  // Every x86-64 CPU has MMX, and on that target the streaming copy is the one chosen.
  EXPECT_TRUE(VideoFx_CpuFeatures() & CPU_MMX);
  EXPECT_EQ(VideoFx_FastCopyKind(), FastCopyKind::Streaming);
#endif
  // All feature bits fit in the low seven bits.
  EXPECT_EQ(VideoFx_CpuFeatures() & ~0x7Fu, 0u);
}

}  // namespace
}  // namespace qv::pixels
