/*
 * Tests CFrameConverter end to end: SetFormat takes source and destination headers plus a flip
 * flag, and Convert maps one source frame into the destination buffer. Destinations are Guarded
 * buffers pre-filled with a marker byte, so a test can prove both that bytes were written and that
 * nothing was written around the picture. Colour tests pass flat pictures through a format and
 * back to RGB32 and compare a sample pixel against tolerances. Later tests check refusal cases,
 * that an unknown header clears the source id, that the route is planned once on the first
 * Convert, and that the C-style entry layer accepts null objects.
 */
#include "video/pixels/frame_converter.h"

#include <gtest/gtest.h>

#include <random>

#include "video/pixels/tests/pixels_test_util.h"
#include "video/pixels/video_fx.h"

namespace qv::pixels {
namespace {

using test::Guarded;
using test::Header;
using test::Rgb;

// Converts src through a fresh converter into a guarded destination of the destination picture's size.
Guarded ConvertGuarded(const BITMAPINFOHEADER& s, const std::vector<BYTE>& src, const BITMAPINFOHEADER& d,
                       int flip = 0, BYTE init = 0x11) {
  // Sized from the destination header; bytes not written by Convert keep the init value.
  Guarded out(HeaderPictureBytes(d), init);
  CFrameConverter conv;
  // A fresh converter per call, so no route or format carries over between conversions.
  conv.SetFormat(&s, &d, flip);
  conv.Convert(src.data(), int(src.size()), out.data());
  return out;
}

std::vector<BYTE> Bytes(Guarded& g) { return std::vector<BYTE>(g.data(), g.data() + g.size()); }

std::vector<BYTE> RandomPicture(const BITMAPINFOHEADER& h, unsigned seed) {
  std::vector<BYTE> v(HeaderPictureBytes(h));
  std::mt19937 rng(seed);
  // Seeded, so each width gives the same picture on every run.
  for (auto& b : v) b = BYTE(rng());
  return v;
}

// A flat RGB picture of one colour (rows padded as bitmap rows are).
std::vector<BYTE> FlatRgb(const BITMAPINFOHEADER& h, BYTE b, BYTE g, BYTE r) {
  std::vector<BYTE> v(HeaderPictureBytes(h), 0);
  // Rows are padded to a multiple of 4 bytes, matching the stride the header mapping expects.
  // Width 10 at 3 bytes per pixel gives 32.
  const int bpp = h.biBitCount / 8, stride = (h.biWidth * bpp + 3) & ~3;
  for (int y = 0; y < h.biHeight; ++y)
    for (int x = 0; x < h.biWidth; ++x) {
      BYTE* p = &v[size_t(y) * stride + size_t(x) * bpp];
      // Bitmap pixels are stored blue, green, red.
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  return v;
}

// A flat planar picture: I420 (U before V) or YV12 (V before U).
std::vector<BYTE> FlatPlanar(int w, int h, BYTE y, BYTE u, BYTE v, bool i420) {
  // The chroma planes are half size in both directions, using integer division, so odd sizes drop
  // the last column or row of chroma.
  std::vector<BYTE> p(size_t(w) * h + 2 * size_t(w / 2) * (h / 2));
  const size_t luma = size_t(w) * h, chroma = size_t(w / 2) * (h / 2);
  std::fill(p.begin(), p.begin() + luma, y);
  std::fill(p.begin() + luma, p.begin() + luma + chroma, i420 ? u : v);
  std::fill(p.begin() + luma + chroma, p.end(), i420 ? v : u);
  return p;
}

struct FormatCase {
  const char* name;
  BITMAPINFOHEADER (*make)(int w, int h);
};

BITMAPINFOHEADER I420(int w, int h) { return Header("I420", w, h, 12); }
BITMAPINFOHEADER YV12(int w, int h) { return Header("YV12", w, h, 12); }
BITMAPINFOHEADER YUY2(int w, int h) { return Header("YUY2", w, h, 16); }
BITMAPINFOHEADER UYVY(int w, int h) { return Header("UYVY", w, h, 16); }
BITMAPINFOHEADER YVYU(int w, int h) { return Header("YVYU", w, h, 16); }
BITMAPINFOHEADER RGB32(int w, int h) { return Rgb(w, h, 32); }
BITMAPINFOHEADER RGB24(int w, int h) { return Rgb(w, h, 24); }
BITMAPINFOHEADER RGB16(int w, int h) { return Rgb(w, h, 16); }

TEST(FrameConverterTest, OddWidthsNeverTouchBytesAroundTheDestination) {
  const std::pair<FormatCase, FormatCase> pairs[] = {
      {{"I420", I420}, {"YUY2", YUY2}},   {{"YUY2", YUY2}, {"I420", I420}},   {{"RGB32", RGB32}, {"YUY2", YUY2}},
      {{"RGB24", RGB24}, {"YUY2", YUY2}}, {{"YUY2", YUY2}, {"RGB32", RGB32}}, {{"YUY2", YUY2}, {"RGB24", RGB24}},
      {{"UYVY", UYVY}, {"RGB32", RGB32}}, {{"UYVY", UYVY}, {"RGB24", RGB24}}, {{"I420", I420}, {"RGB32", RGB32}},
      {{"I420", I420}, {"RGB24", RGB24}}, {{"YV12", YV12}, {"UYVY", UYVY}},   {{"I420", I420}, {"YV12", YV12}},
      {{"RGB24", RGB24}, {"I420", I420}}, {{"RGB32", RGB32}, {"YV12", YV12}}, {{"UYVY", UYVY}, {"I420", I420}},
      {{"YVYU", YVYU}, {"I420", I420}},   {{"YUY2", YUY2}, {"UYVY", UYVY}},   {{"RGB16", RGB16}, {"YUY2", YUY2}},
      {{"RGB24", RGB24}, {"RGB32", RGB32}},
  };
  // 18 and 22 are even but not multiples of 4 or 8, and 1921 is odd, so kernel tails and odd last
  // pixels are reached.
  for (int w : {18, 22, 1921}) {
    for (const auto& [from, to] : pairs) {
      const BITMAPINFOHEADER s = from.make(w, 6), d = to.make(w, 6);
      // The width doubles as the seed, so each width gets its own random picture.
      const auto src = RandomPicture(s, unsigned(w));
      Guarded out = ConvertGuarded(s, src, d);
      EXPECT_TRUE(out.GuardsIntact()) << from.name << " -> " << to.name << " width " << w;
      auto bytes = Bytes(out);
      // Random input cannot convert into nothing but the marker byte, so a buffer left entirely at
      // 0x11 means no route ran.
      EXPECT_NE(std::count(bytes.begin(), bytes.end(), 0x11), ptrdiff_t(bytes.size()))
          << from.name << " -> " << to.name << " wrote nothing";
    }
  }
}

// Blue through an intermediate format and back to RGB32 stays blue.
TEST(FrameConverterTest, BlueStaysBlueThroughEveryIntermediateFormat) {
  const FormatCase middles[] = {{"YUY2", YUY2}, {"UYVY", UYVY}, {"YVYU", YVYU}, {"I420", I420},
                                {"YV12", YV12}, {"RGB24", RGB24}, {"RGB16", RGB16}};
  for (auto start : {RGB32, RGB24}) {
    const BITMAPINFOHEADER s = start(16, 8);
    // Byte order is B, G, R, so this is pure blue.
    const auto blue = FlatRgb(s, 255, 0, 0);
    for (const auto& m : middles) {
      const BITMAPINFOHEADER mid = m.make(16, 8), end = RGB32(16, 8);
      Guarded a = ConvertGuarded(s, blue, mid);
      Guarded b = ConvertGuarded(mid, Bytes(a), end);
      // Pixel 5 of row 4 of a 16-wide RGB32 picture sits 4 * (16 * 4 + 5) bytes in, away from the
      // edges where chroma handling differs.
      const BYTE* px = b.data() + 4 * (16 * 4 + 5);
      // The bounds allow for rounding lost on the way through 4:2:0 or 5-6-5 depth.
      EXPECT_GE(px[0], 240) << m.name;
      EXPECT_LE(px[1], 16) << m.name;
      EXPECT_LE(px[2], 16) << m.name;
    }
  }
}

// Blue as planar YUV through each xvidcore output format, then to RGB32, stays blue.
TEST(FrameConverterTest, BlueStaysBlueThroughEveryXvidOutputFormat) {
  const FormatCase outputs[] = {{"RGB32", RGB32}, {"RGB24", RGB24}, {"RGB16", RGB16},
                                {"RGB15", [](int w, int h) { return Rgb(w, h, 15); }},
                                {"UYVY", UYVY}, {"YVYU", YVYU}};
  // Y 41, U 240, V 110 is what RgbToYuy2Test expects for pure blue, laid out as I420.
  const auto blue = FlatPlanar(16, 8, 41, 240, 110, true);
  for (const auto& o : outputs) {
    Guarded a = ConvertGuarded(I420(16, 8), blue, o.make(16, 8));
    Guarded b = ConvertGuarded(o.make(16, 8), Bytes(a), RGB32(16, 8));
    const BYTE* px = b.data() + 4 * (16 * 4 + 5);
    EXPECT_GE(px[0], 240) << o.name;
    EXPECT_LE(px[1], 16) << o.name;
    EXPECT_LE(px[2], 16) << o.name;
  }
}

TEST(FrameConverterTest, PlanarSourceThroughXvidKeepsChromaOrder) {
  // A red picture (Y 81, U 90, V 240) as I420 and as YV12 gives the same red RGB32.
  const auto i420 = FlatPlanar(16, 8, 81, 90, 240, true);
  // The same samples with the chroma planes stored in the other order.
  const auto yv12 = FlatPlanar(16, 8, 81, 90, 240, false);
  Guarded a = ConvertGuarded(I420(16, 8), i420, RGB32(16, 8));
  Guarded b = ConvertGuarded(YV12(16, 8), yv12, RGB32(16, 8));
  // Byte-identical output shows the converter reads U and V from the right plane for each header.
  EXPECT_EQ(Bytes(a), Bytes(b));
  EXPECT_LE(a.data()[0], 16);
  EXPECT_LE(a.data()[1], 16);
  EXPECT_GE(a.data()[2], 240);
  // Grey lands on 130 as the own kernels do.
  Guarded grey = ConvertGuarded(I420(16, 8), FlatPlanar(16, 8, 128, 128, 128, true), RGB24(16, 8));
  // Flat 128 in Y, U and V decodes to 130 per channel, the same value PackedYuvToRgbTest expects
  // from the packed kernels.
  for (size_t i = 0; i < grey.size(); ++i) ASSERT_NEAR(grey.data()[i], 130, 1) << i;
}

TEST(FrameConverterTest, ToPlanarRouteWritesUAndVWhereEachHeaderPutsThem) {
  const auto blue = FlatRgb(RGB24(16, 8), 255, 0, 0);
  Guarded i420 = ConvertGuarded(RGB24(16, 8), blue, I420(16, 8));
  Guarded yv12 = ConvertGuarded(RGB24(16, 8), blue, YV12(16, 8));
  // 16x8 luma is 128 bytes and each 8x4 chroma plane is 32.
  const size_t luma = 16 * 8, chroma = 8 * 4;
  EXPECT_NEAR(i420.data()[0], 41, 2);
  EXPECT_NEAR(i420.data()[luma], 240, 2);           // U first
  EXPECT_NEAR(i420.data()[luma + chroma], 110, 2);  // then V
  EXPECT_NEAR(yv12.data()[luma], 110, 2);           // V first
  EXPECT_NEAR(yv12.data()[luma + chroma], 240, 2);
}

TEST(FrameConverterTest, I420AndYv12OfTheSamePictureGiveTheSameYuy2) {
  std::mt19937 rng(5);
  const int w = 16, h = 8;
  std::vector<BYTE> i420(w * h * 3 / 2);
  for (auto& b : i420) b = BYTE(rng());
  std::vector<BYTE> yv12(i420);
  const size_t luma = w * h, chroma = luma / 4;
  // The YV12 copy swaps the two chroma planes so both buffers hold the same picture.
  std::copy(i420.begin() + luma, i420.begin() + luma + chroma, yv12.begin() + luma + chroma);
  std::copy(i420.begin() + luma + chroma, i420.end(), yv12.begin() + luma);
  Guarded a = ConvertGuarded(I420(w, h), i420, YUY2(w, h));
  Guarded b = ConvertGuarded(YV12(w, h), yv12, YUY2(w, h));
  EXPECT_EQ(Bytes(a), Bytes(b));
  // In YUY2, byte 1 is the U shared by the first pixel pair.
  EXPECT_EQ(a.data()[1], i420[luma]);  // first U sample of row 0
}

// RGB24 rows each of one grey level: row i in memory holds level 10 * (i + 1).
std::vector<BYTE> RowLevels(int w, int h) {
  const int stride = (w * 3 + 3) & ~3;
  std::vector<BYTE> v(size_t(stride) * h, 0);
  // Row r holds level 60 + 20 * r, so four rows hold 60, 80, 100 and 120.
  for (int r = 0; r < h; ++r) std::fill(v.begin() + r * stride, v.begin() + r * stride + w * 3, BYTE(60 + 20 * r));
  return v;
}

TEST(FrameConverterTest, BottomUpSourceGivesItsLastStoredRowFirst) {
  const auto src = RowLevels(4, 4);
  Guarded out = ConvertGuarded(RGB24(4, 4), src, YUY2(4, 4));
  Guarded flipped = ConvertGuarded(RGB24(4, 4), src, YUY2(4, 4), 1);
  // Luma of a grey level L is (28136 * L + 540672) >> 15.
  auto luma = [](int level) { return (28136 * level + 540672) >> 15; };
  for (int r = 0; r < 4; ++r) {
    // Each YUY2 row is 4 pixels * 2 = 8 bytes. Without the flip, RGB is taken bottom-up, so output
    // row 0 gets stored row 3. A flip of 1 keeps the stored order.
    EXPECT_EQ(out.data()[r * 8], luma(60 + 20 * (3 - r))) << r;
    EXPECT_EQ(flipped.data()[r * 8], luma(60 + 20 * r)) << r;
  }
}

TEST(FrameConverterTest, OddHeightLeavesTheLastDestinationRow) {
  const auto src = RowLevels(4, 5);
  Guarded out = ConvertGuarded(RGB24(4, 5), src, YUY2(4, 5), 0, 0x11);
  for (int r = 0; r < 4; ++r) EXPECT_NE(out.data()[r * 8], 0x11) << r;
  // With height 5, only rows 0 to 3 are written; the fifth row of 8 bytes keeps its marker.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out.data()[4 * 8 + i], 0x11);
  EXPECT_TRUE(out.GuardsIntact());
}

TEST(FrameConverterTest, SameFormatCopiesOnlyWhenSizesMatchAndNeverPastTheDestination) {
  const auto src = RandomPicture(YUY2(8, 4), 9);
  Guarded same = ConvertGuarded(YUY2(8, 4), src, YUY2(8, 4));
  EXPECT_EQ(Bytes(same), src);
  // Same format but a different width (8 against 4) copies nothing at all.
  Guarded other = ConvertGuarded(YUY2(8, 4), src, YUY2(4, 4));
  EXPECT_EQ(std::count(other.data(), other.data() + other.size(), 0x11), ptrdiff_t(other.size()));
  std::vector<BYTE> longer(src);
  // A source 100 bytes longer than the picture must not be copied past the destination.
  longer.resize(src.size() + 100, 0x77);
  Guarded clamped = ConvertGuarded(YUY2(8, 4), longer, YUY2(8, 4));
  EXPECT_TRUE(clamped.GuardsIntact());
  // An 8-bit bitmap has no colour space but copies as the same format.
  const auto pal = RandomPicture(Rgb(8, 4, 8), 2);
  // Even though it maps to no colour space, an 8-bit bitmap still copies when both headers match.
  Guarded copied = ConvertGuarded(Rgb(8, 4, 8), pal, Rgb(8, 4, 8));
  EXPECT_EQ(Bytes(copied), pal);
}

TEST(FrameConverterTest, RefusesWhatItCannotConvertSafely) {
  const auto pal = RandomPicture(Rgb(8, 4, 8), 2);
  struct {
    const char* what;
    BITMAPINFOHEADER s, d;
    size_t len;
  } cases[] = {
      {"8-bit source", Rgb(8, 4, 8), YUY2(8, 4), pal.size()},
      {"different size", RGB24(8, 4), YUY2(8, 2), 96},
      {"short source", RGB24(8, 4), YUY2(8, 4), 95},
      {"no route", Header("YUY2", 8, 4, 16), Rgb(8, 4, 8), 64},
  };
  for (const auto& c : cases) {
    std::vector<BYTE> src(c.len, 0x40);
    // 16 spare bytes past the picture also have to stay at the marker.
    Guarded out(HeaderPictureBytes(c.d) + 16, 0x11);
    CFrameConverter conv;
    conv.SetFormat(&c.s, &c.d, 0);
    conv.Convert(src.data(), int(src.size()), out.data());
    EXPECT_EQ(std::count(out.data(), out.data() + out.size(), 0x11), ptrdiff_t(out.size())) << c.what;
  }
}

TEST(FrameConverterTest, UnknownHeaderAfterAKnownOneConvertsNothing) {
  CFrameConverter conv;
  const BITMAPINFOHEADER yuy2 = YUY2(8, 4), rgb = RGB24(8, 4), mjpg = Header("MJPG", 8, 4, 24);
  conv.SetFormat(&yuy2, &rgb, 0);
  EXPECT_EQ(conv.SourceId(), CSP_YUY2);
  conv.SetFormat(&mjpg, &rgb, 0);
  // A header that fails to map resets the source id instead of keeping the one before, so the next
  // Convert does nothing.
  EXPECT_EQ(conv.SourceId(), 0u);
  std::vector<BYTE> src(64, 0x50), dst(96, 0x11);
  conv.Convert(src.data(), 64, dst.data());
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 0x11), 96);
}

TEST(FrameConverterTest, RouteIsPlannedOnceAndKeptForLaterFrames) {
  CFrameConverter conv;
  const BITMAPINFOHEADER s = YUY2(8, 4), d = RGB32(8, 4);
  conv.SetFormat(&s, &d, 0);
  std::vector<BYTE> src(64, 128), dst(128);
  conv.Convert(src.data(), 64, dst.data());
  // The route node exists only after the first Convert.
  ASSERT_NE(conv.Node(), nullptr);
  EXPECT_EQ(conv.Node()->CurrentRoute(), Route::Yuy2ToRgb32);
  EXPECT_EQ(conv.Node()->Height(), 4);
  conv.Convert(src.data(), 64, dst.data());
  // The second frame reuses the planned node. Flat 128 input gives 130 in the blue byte, as in the
  // grey check above.
  EXPECT_EQ(dst[0], 130);
}

TEST(VideoFxEntryLayerTest, ForwardersTolerateNullObjects) {
  const BITMAPINFOHEADER h = YUY2(8, 4);
  BYTE buffer[64] = {};
  VIDEO_RENDER_SETTINGS s{};
  VideoFx_SetTextOverlayFormat(nullptr, &h);
  VideoFx_SetTextOverlayText(nullptr, "x");
  VideoFx_SetTextOverlayTextAt(nullptr, "x", 1, 1);
  VideoFx_DrawTextOverlay(nullptr, buffer, 64);
  // Entries that return a value give 0 for a null object.
  EXPECT_EQ(VideoFx_SetPictureChainFormat(nullptr, &h, 0), 0);
  EXPECT_EQ(VideoFx_SetPictureChainWidth(nullptr, 5), 0);
  EXPECT_EQ(VideoFx_ApplyPictureSettings(nullptr, &s), 0);
  VideoFx_SetConverterFormat(nullptr, &h, &h, 0);
  VideoFx_ConvertFrame(nullptr, buffer, 64, buffer);
  EXPECT_EQ(VideoFx_ConvertColourSpace(nullptr, CSP_YUY2, nullptr, nullptr, CSP_RGB24, nullptr, nullptr), 0);
  EXPECT_EQ(VideoFx_GetDefaultSettings(nullptr), nullptr);
  CFrameConverter* conv = nullptr;
  EXPECT_EQ(VideoFx_DestroyConverter(&conv), 0);
  CVideoEffect** none = nullptr;
  // A null pointer-to-pointer is also accepted and reports 0.
  EXPECT_EQ(VideoFx_DestroyConverter(none), 0);
}

TEST(VideoFxEntryLayerTest, DestroyFreesEveryKindOfEffectAndClearsThePointer) {
  CVideoTextOverlay* overlay = VideoFx_CreateTextOverlay();
  CPictureChain* chain = VideoFx_CreatePictureChain();
  CFrameConverter* conv = VideoFx_CreateConverter();
  ASSERT_NE(overlay, nullptr);
  ASSERT_NE(chain, nullptr);
  ASSERT_NE(conv, nullptr);
  // One destroy entry accepts each object kind, returns nonzero when it frees one, and sets the
  // caller's pointer to null.
  EXPECT_NE(VideoFx_DestroyConverter(&overlay), 0);
  EXPECT_NE(VideoFx_DestroyConverter(&chain), 0);
  EXPECT_NE(VideoFx_DestroyConverter(&conv), 0);
  EXPECT_EQ(overlay, nullptr);
  EXPECT_EQ(chain, nullptr);
  EXPECT_EQ(conv, nullptr);
}

}  // namespace
}  // namespace qv::pixels
