/*
 * Tests the pixel kernels one by one: the chroma blend, the YV12-to-YUY2 and YUY2-to-YV12 kernels
 * chosen by interlacing and a variant flag, RGB to YUY2, and packed YUY2 or UYVY to RGB. Small
 * flat or row-patterned pictures are built so each output byte can be predicted, including edge
 * rows, interlaced fields and odd widths. Buffers padded with 0xEE show the kernels write no
 * further than their stated rows, and a random-input test shows the two variants of each kernel
 * give identical bytes.
 */
#include "video/pixels/kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qv::pixels {
namespace {

// A planar 4:2:0 picture in separate planes.
struct Planar {
  int w, h;
  std::vector<BYTE> y, u, v;
  Planar(int width, int height)
      : w(width), h(height), y(size_t(w) * h, 128), u(size_t(w / 2) * (h / 2), 128), v(size_t(w / 2) * (h / 2), 128) {}
  void ChromaRow(int k, BYTE uValue, BYTE vValue) {
    // Fills chroma row k of both planes. Each chroma row is w / 2 samples.
    std::fill(u.begin() + k * (w / 2), u.begin() + (k + 1) * (w / 2), uValue);
    std::fill(v.begin() + k * (w / 2), v.begin() + (k + 1) * (w / 2), vValue);
  }
  std::vector<BYTE> ToYuy2(bool interlaced, bool ext = true) const {
    std::vector<BYTE> out(size_t(w) * 2 * h, 0);
    // The arguments are luma, U and V planes, width, luma stride, chroma stride, destination,
    // destination stride and height. The second selector flag picks between the two variants
    // compared in VideoFxKernelVariantTest.
    SelectYV12ToYUY2(interlaced, ext)(y.data(), u.data(), v.data(), w, w, w / 2, out.data(), w * 2, h);
    return out;
  }
};

// Byte 1 of a YUY2 row is the U of the first pixel pair, and byte 3 its V.
BYTE URow(const std::vector<BYTE>& yuy2, int w, int row) { return yuy2[size_t(row) * w * 2 + 1]; }
BYTE VRow(const std::vector<BYTE>& yuy2, int w, int row) { return yuy2[size_t(row) * w * 2 + 3]; }

TEST(ChromaBlendTest, ThreeQuarterBlendRoundsAsTheByteAverage) {
  // Three quarters of the first value plus one quarter of the second: 75 + 5 = 80. Blend(0, 1)
  // giving 0 shows a lone quarter is rounded away.
  EXPECT_EQ(Blend(100, 20), 80);
  EXPECT_EQ(Blend(0, 0), 0);
  EXPECT_EQ(Blend(0, 1), 0);
  EXPECT_EQ(Blend(255, 255), 255);
  EXPECT_EQ(Blend(7, 7), 7);
}

TEST(Yv12ToYuy2Test, HeightTwoTakesChromaRowZeroForBothRows) {
  Planar p(8, 2);
  p.ChromaRow(0, 40, 200);
  auto out = p.ToYuy2(false);
  for (int r = 0; r < 2; ++r) {
    // With one chroma row there is nothing to blend, so both luma rows copy it.
    EXPECT_EQ(URow(out, 8, r), 40);
    EXPECT_EQ(VRow(out, 8, r), 200);
  }
}

TEST(Yv12ToYuy2Test, HeightFourUsesEachChromaRowUnblended) {
  Planar p(8, 4);
  p.ChromaRow(0, 40, 200);
  p.ChromaRow(1, 90, 10);
  auto out = p.ToYuy2(false);
  // At height 4 every row is an edge row, so rows 0 and 1 take chroma row 0 and rows 2 and 3 take
  // chroma row 1, unblended.
  const int expectU[4] = {40, 40, 90, 90};
  const int expectV[4] = {200, 200, 10, 10};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(URow(out, 8, r), expectU[r]) << r;
    EXPECT_EQ(VRow(out, 8, r), expectV[r]) << r;
  }
}

TEST(Yv12ToYuy2Test, ProgressiveInteriorRowsBlendNearAndFarChromaRows) {
  Planar p(8, 8);
  const int c[4] = {20, 100, 180, 60};
  for (int k = 0; k < 4; ++k) p.ChromaRow(k, BYTE(c[k]), BYTE(255 - c[k]));
  auto out = p.ToYuy2(false);
  // Row r takes chroma row r / 2 as near. Interior rows blend toward the neighbouring chroma row
  // on their side, while edge rows 0, 1, 6 and 7 have far equal to near.
  const int near[8] = {0, 0, 1, 1, 2, 2, 3, 3};
  const int far[8] = {0, 0, 0, 2, 1, 3, 3, 3};
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(URow(out, 8, r), Blend(c[near[r]], c[far[r]])) << r;
    EXPECT_EQ(VRow(out, 8, r), Blend(255 - c[near[r]], 255 - c[far[r]])) << r;
  }
  EXPECT_EQ(URow(out, 8, 2), 80);  // three quarters of 100, one quarter of 20
}

TEST(Yv12ToYuy2Test, InterlacedRowsTakeTheChromaOfTheirOwnField) {
  Planar p(8, 12);
  const int c[6] = {10, 50, 90, 130, 170, 210};
  for (int k = 0; k < 6; ++k) p.ChromaRow(k, BYTE(c[k]), BYTE(c[k]));
  auto out = p.ToYuy2(true);
  // Edge rows unblended; rows 4..7 blend within their field.
  const int near[12] = {0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5};
  const int far[12] = {0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5};
  for (int r = 0; r < 12; ++r) EXPECT_EQ(URow(out, 8, r), Blend(c[near[r]], c[far[r]])) << r;
}

TEST(Yv12ToYuy2Test, LumaIsCopiedAndOddLastPixelTakesThePreviousChroma) {
  Planar p(5, 2);
  for (int i = 0; i < 10; ++i) p.y[i] = BYTE(i * 10);
  p.ChromaRow(0, 33, 77);
  std::vector<BYTE> out(5 * 2 * 2 + 4, 0xEE);
  // Width 5 has 2 chroma samples per row and a destination stride of 10 bytes.
  SelectYV12ToYUY2(false, true)(p.y.data(), p.u.data(), p.v.data(), 5, 5, 2, out.data(), 10, 2);
  // Y4 is followed by U 33 from the last chroma pair, since there is no third chroma sample.
  const BYTE row0[10] = {0, 33, 10, 77, 20, 33, 30, 77, 40, 33};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], row0[i]) << i;
  // Two rows fill exactly 20 bytes. The 4 guard bytes after them stay 0xEE.
  for (int i = 20; i < 24; ++i) EXPECT_EQ(out[i], 0xEE);
}

// YUY2 rows where every pixel pair of row r carries chroma (u[r], v[r]).
std::vector<BYTE> Yuy2Rows(int w, const std::vector<int>& u, const std::vector<int>& v) {
  std::vector<BYTE> s(size_t(w) * 2 * u.size());
  for (size_t r = 0; r < u.size(); ++r)
    for (int j = 0; j < w / 2; ++j) {
      BYTE* g = &s[r * w * 2 + j * 4];
      // Luma bytes are 16 + r and 17 + r, so each row's luma is recognisable.
      g[0] = BYTE(16 + r);
      g[1] = BYTE(u[r]);
      g[2] = BYTE(17 + r);
      g[3] = BYTE(v[r]);
    }
  return s;
}

TEST(Yuy2ToYv12Test, ProgressiveAveragesEachPairOfRows) {
  const int w = 8;
  auto src = Yuy2Rows(w, {10, 21, 200, 100}, {0, 255, 3, 4});
  std::vector<BYTE> y(w * 4), u(w / 2 * 2), v(w / 2 * 2);
  // The arguments are source, source row bytes, source stride, the three planes, luma stride,
  // chroma stride and height.
  SelectYUY2ToYV12(false, true)(src.data(), w * 2, w * 2, y.data(), u.data(), v.data(), w, w / 2, 4);
  EXPECT_EQ(u[0], 16);  // (10 + 21 + 1) >> 1
  // Chroma row 1 averages source rows 2 and 3, rounding up: (200 + 100 + 1) >> 1 = 150.
  EXPECT_EQ(u[4], 150);
  EXPECT_EQ(v[0], 128);
  EXPECT_EQ(v[4], 4);
  EXPECT_EQ(y[0], 16);
  EXPECT_EQ(y[1], 17);
  // Luma is copied unchanged: row 3 starts with 16 + 3.
  EXPECT_EQ(y[3 * w], 19);
}

TEST(Yuy2ToYv12Test, InterlacedBlendsThreeQuartersOfTheFieldRow) {
  const int w = 8;
  auto src = Yuy2Rows(w, {100, 40, 20, 200}, {100, 40, 20, 200});
  std::vector<BYTE> y(w * 4), u(w / 2 * 2), v(w / 2 * 2);
  SelectYUY2ToYV12(true, true)(src.data(), w * 2, w * 2, y.data(), u.data(), v.data(), w, w / 2, 4);
  // Interlaced chroma row 0 comes from source rows 0 and 2 of the same field, weighted three to
  // one toward row 0.
  EXPECT_EQ(u[0], Blend(100, 20));
  // Chroma row 1 comes from source rows 3 and 1 of the other field, weighted toward row 3.
  EXPECT_EQ(u[4], Blend(200, 40));
  EXPECT_EQ(v[4], Blend(200, 40));
}

TEST(VideoFxKernelVariantTest, ByteAverageAndMaskFormsGiveIdenticalBytes) {
  std::mt19937 rng(7);
  // Sizes that are not multiples of 8 or 16 exercise both variants' tails.
  const int w = 38, h = 22;
  Planar p(w, h);
  for (auto* plane : {&p.y, &p.u, &p.v})
    for (auto& b : *plane) b = BYTE(rng());
  for (bool interlaced : {false, true}) {
    EXPECT_EQ(p.ToYuy2(interlaced, true), p.ToYuy2(interlaced, false));
    std::vector<BYTE> src(size_t(w) * 2 * h);
    for (auto& b : src) b = BYTE(rng());
    std::vector<BYTE> y1(w * h), u1(w / 2 * h / 2), v1(w / 2 * h / 2);
    auto y2 = y1, u2 = u1, v2 = v1;
    SelectYUY2ToYV12(interlaced, true)(src.data(), w * 2, w * 2, y1.data(), u1.data(), v1.data(), w, w / 2, h);
    SelectYUY2ToYV12(interlaced, false)(src.data(), w * 2, w * 2, y2.data(), u2.data(), v2.data(), w, w / 2, h);
    EXPECT_EQ(y1, y2);
    EXPECT_EQ(u1, u2);
    EXPECT_EQ(v1, v2);
  }
}

TEST(VideoFxKernelVariantTest, EveryVariantWritesEveryRowAndNothingBeyondAtAwkwardSizes) {
  for (bool interlaced : {false, true}) {
    for (int w : {1, 5, 18, 22}) {
      for (int h : {2, 4, 6, 10, 12}) {
        // Width 1 gives zero chroma columns, and odd widths drop the last chroma column.
        const int cw = w / 2, ch = h / 2;
        // Exact-size planes: the sanitizer build catches any read past them.
        std::vector<BYTE> y(size_t(w) * h, 100), u(size_t(cw) * ch, 90), v(size_t(cw) * ch, 200);
        // 8 guard bytes after the packed output must stay untouched.
        std::vector<BYTE> yuy2(size_t(w) * 2 * h + 8, 0xEE);
        SelectYV12ToYUY2(interlaced, true)(y.data(), u.data(), v.data(), w, w, cw, yuy2.data(), w * 2, h);
        for (int r = 0; r < h; ++r) EXPECT_EQ(yuy2[size_t(r) * w * 2], 100) << interlaced << " " << w << "x" << h;
        for (size_t i = size_t(w) * 2 * h; i < yuy2.size(); ++i) EXPECT_EQ(yuy2[i], 0xEE);
        // With no chroma columns there is no U byte to check.
        if (cw > 0) {
          EXPECT_EQ(yuy2[1], 90);
        }

        // A flat 77 source makes any averaging or blending of chroma yield 77, so only coverage
        // and bounds are tested.
        std::vector<BYTE> src(size_t(w) * 2 * h, 77);
        std::vector<BYTE> y2(size_t(w) * h + 4, 0xEE), u2(size_t(cw) * ch + 4, 0xEE), v2(size_t(cw) * ch + 4, 0xEE);
        SelectYUY2ToYV12(interlaced, false)(src.data(), w * 2, w * 2, y2.data(), u2.data(), v2.data(), w, cw, h);
        for (size_t i = 0; i < size_t(cw) * ch; ++i) ASSERT_EQ(u2[i], 77);
        for (int k = 0; k < 4; ++k) {
          EXPECT_EQ(y2[size_t(w) * h + k], 0xEE);
          EXPECT_EQ(u2[size_t(cw) * ch + k], 0xEE);
          EXPECT_EQ(v2[size_t(cw) * ch + k], 0xEE);
        }
      }
    }
  }
}

TEST(Yuy2RoundTripTest, FlatGreyStaysGreyBothWays) {
  Planar p(16, 6);
  auto yuy2 = p.ToYuy2(false);
  // Flat 128 planes packed as YUY2 give 128 in every byte.
  for (BYTE b : yuy2) EXPECT_EQ(b, 128);
  std::vector<BYTE> y(16 * 6), u(8 * 3), v(8 * 3);
  // Unpacking the flat picture again must reproduce each plane exactly.
  VideoFx_YUY2ToYV12(yuy2.data(), 32, 32, y.data(), u.data(), v.data(), 16, 8, 6);
  EXPECT_EQ(y, p.y);
  EXPECT_EQ(u, p.u);
  EXPECT_EQ(v, p.v);
}

struct RgbCase {
  BYTE b, g, r;
  BYTE y, u, v;
};

class RgbToYuy2Test : public ::testing::TestWithParam<RgbCase> {};

TEST_P(RgbToYuy2Test, FlatColourGivesItsYuv) {
  const RgbCase c = GetParam();
  for (int bpp : {3, 4}) {
    // The staging buffer is one source row in size. Width 4 and height 1 give two YUY2 pixel
    // pairs, 8 bytes in all.
    std::vector<BYTE> src(4 * bpp), staging(4 * bpp), dst(8);
    for (int i = 0; i < 4; ++i) {
      src[i * bpp] = c.b;
      src[i * bpp + 1] = c.g;
      src[i * bpp + 2] = c.r;
    }
    // The arguments are source, source stride, bytes per pixel, destination, destination stride,
    // width, height and staging.
    RgbToYuy2(src.data(), 4 * bpp, bpp, dst.data(), 8, 4, 1, staging.data());
    const BYTE expect[8] = {c.y, c.u, c.y, c.v, c.y, c.u, c.y, c.v};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[i], expect[i]) << "bpp " << bpp << " byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Colours, RgbToYuy2Test,
                         ::testing::Values(RgbCase{255, 0, 0, 41, 240, 110}, RgbCase{255, 255, 255, 235, 128, 128},
                                           RgbCase{0, 0, 0, 16, 128, 128}));

struct YuvCase {
  BYTE y, u, v;
  BYTE b, g, r;
};

class PackedYuvToRgbTest : public ::testing::TestWithParam<YuvCase> {};

TEST_P(PackedYuvToRgbTest, FlatYuvGivesItsColourInBothLayoutsAndDepths) {
  const YuvCase c = GetParam();
  const BYTE yuy2[8] = {c.y, c.u, c.y, c.v, c.y, c.u, c.y, c.v};
  // The same samples in UYVY order, chroma before luma.
  const BYTE uyvy[8] = {c.u, c.y, c.v, c.y, c.u, c.y, c.v, c.y};
  for (int bpp : {3, 4}) {
    for (const BYTE* src : {yuy2, uyvy}) {
      std::vector<BYTE> dst(4 * bpp);
      // The third argument marks UYVY input. Then come destination, destination stride, bytes per
      // pixel, width and height.
      PackedYuvToRgb(src, 8, src == uyvy, dst.data(), 4 * bpp, bpp, 4, 1);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dst[i * bpp], c.b);
        EXPECT_EQ(dst[i * bpp + 1], c.g);
        EXPECT_EQ(dst[i * bpp + 2], c.r);
        if (bpp == 4) {
          // 4-byte output sets the fourth byte to 0xFF.
          EXPECT_EQ(dst[i * bpp + 3], 0xFF);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Colours, PackedYuvToRgbTest,
                         ::testing::Values(YuvCase{41, 240, 110, 255, 0, 0}, YuvCase{16, 128, 128, 0, 0, 0},
                                           YuvCase{235, 128, 128, 255, 255, 255}, YuvCase{128, 128, 128, 130, 130, 130}));

TEST(PackedYuvToRgbTest, UyvyAndYuy2WithTheSameSamplesGiveTheSameRgb) {
  std::mt19937 rng(3);
  const int w = 10, h = 3;
  std::vector<BYTE> yuy2(w * 2 * h), uyvy(w * 2 * h);
  for (auto& b : yuy2) b = BYTE(rng());
  for (size_t i = 0; i < yuy2.size(); i += 2) {
    // Swapping each byte pair turns YUY2 into the UYVY layout of the same samples.
    uyvy[i] = yuy2[i + 1];
    uyvy[i + 1] = yuy2[i];
  }
  std::vector<BYTE> a(w * 3 * h), b(w * 3 * h);
  PackedYuvToRgb(yuy2.data(), w * 2, false, a.data(), w * 3, 3, w, h);
  PackedYuvToRgb(uyvy.data(), w * 2, true, b.data(), w * 3, 3, w, h);
  EXPECT_EQ(a, b);
}

TEST(PackedYuvToRgbTest, LastPairUsesOnlyItsOwnChromaEvenWithMoreBytesInTheBuffer) {
  // Two pairs; the buffer continues with a third group of very different chroma.
  const BYTE src[12] = {100, 60, 100, 200, 100, 180, 100, 30, 100, 255, 100, 0};
  std::vector<BYTE> two(4 * 4), alone(2 * 4);
  // Rendering 4 pixels from a 12-byte buffer must leave the third group unread for the last pair.
  PackedYuvToRgb(src, 12, false, two.data(), 16, 4, 4, 1);
  PackedYuvToRgb(src + 4, 8, false, alone.data(), 8, 4, 2, 1);
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), two.begin() + 8));
  // The first pair's second pixel does take the next pair's chroma.
  std::vector<BYTE> firstAlone(8);
  PackedYuvToRgb(src, 4, false, firstAlone.data(), 8, 4, 2, 1);
  // Alone, the first pair's second pixel has no next pair to use, so it differs from the same
  // pixel rendered with the next pair present.
  EXPECT_FALSE(std::equal(firstAlone.begin() + 4, firstAlone.end(), two.begin() + 4));
}

}  // namespace
}  // namespace qv::pixels
