/*
 * Exercises the raw preview set, which takes pictures that are already decoded (YUY2, or RGB at
 * 16, 24 or 32 bits). SetFormat gives one input format for the whole set. Add creates entries per
 * window, numbered from 1. Each WriteData draws the picture in every entry's window and hands the
 * picture as drawn, in the format GetFormat reports, to that entry's sink. The tests cover sink
 * order, window pixels, length checks, the text overlay, pending snapshots, odd row widths and
 * removal. The fixture owns two 64x48 32-bit headless windows and frees the set before them.
 */
#include "video/render/render_raw.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "video/render/tests/test_stream.h"

using namespace qv::win;
using namespace qv::render::testing;

namespace {

BITMAPINFOHEADER Format(int w, int h, int bits, uint32_t compression) {
  BITMAPINFOHEADER b = qv::picture::MakeBitmapHeader(w, h, bits, compression);
  // The image size carries no row padding: w * h * bits / 8, so 64 × 48 × 16 / 8 = 6144. The
  // widths used with this helper already give rows that are a multiple of four bytes.
  b.biSizeImage = uint32_t(w * h * bits / 8);
  return b;
}

// A YUY2 camera picture of one flat colour (top-down, as cameras give it).
std::vector<uint8_t> FlatYuy2(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> p(size_t(w) * h * 2);
  // Each 4 bytes (Y, U, Y, V) hold two pixels that share one U and one V, which is why the picture
  // is w * h * 2 bytes.
  for (size_t i = 0; i < p.size(); i += 4) p[i] = y, p[i + 1] = u, p[i + 2] = y, p[i + 3] = v;
  return p;
}

class RawPreviewSet : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = CreateHeadlessWindow(nullptr, 64, 48, 32);
    b_ = CreateHeadlessWindow(nullptr, 64, 48, 32);
    ASSERT_NE(0u, a_);
    ASSERT_NE(0u, b_);
  }
  void TearDown() override {
    set_.reset();
    DestroyWindow(a_);
    DestroyWindow(b_);
  }
  uint32_t Pixel(HWND w, int x, int y) {
    std::vector<uint32_t> px;
    int ww = 0, wh = 0;
    EXPECT_TRUE(ReadWindowPixels(w, &px, &ww, &wh));
    return px[size_t(y) * ww + x];
  }
  HWND a_ = 0, b_ = 0;
  std::unique_ptr<CVideoRenderRawManager> set_ = std::make_unique<CVideoRenderRawManager>();
};

// Records which windows had been drawn when each sink call came.
struct OrderSink : IVideoFrameSink {
  void OnFrame(void* user, int, int, const uint8_t*, int bytes) override {
    // The user pointer is turned back into the small integer the test passed in, so order lists
    // the entries in the order their sinks were called.
    order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(user)));
    lastBytes = bytes;
  }
  std::vector<int> order;
  int lastBytes = 0;
};

TEST_F(RawPreviewSet, TwoWindowsShowTheConvertedCameraPictureInOrder) {
  BITMAPINFOHEADER yuy2 = Format(64, 48, 16, 0x32595559);  // "YUY2"
  set_->SetFormat(&yuy2);
  EXPECT_EQ(1, set_->Add(a_));
  EXPECT_EQ(2, set_->Add(b_));
  qv::win::RECT rc = {0, 0, 64, 48};
  EXPECT_EQ(1, set_->SetPos(1, &rc));
  EXPECT_EQ(1, set_->SetPos(2, &rc));
  OrderSink sink;
  // User values 1 and 2 let OrderSink tell the two entries apart.
  set_->SetFrameSink(1, reinterpret_cast<void*>(intptr_t(1)), &sink);
  set_->SetFrameSink(2, reinterpret_cast<void*>(intptr_t(2)), &sink);
  // Pure grey (Y 128, no chroma) in both windows.
  std::vector<uint8_t> grey = FlatYuy2(64, 48, 128, 128, 128);
  set_->WriteData(grey.data(), int(grey.size()));
  // Entry 1 is served before entry 2, the order in which they were added.
  EXPECT_EQ((std::vector<int>{1, 2}), sink.order);
  for (HWND w : {a_, b_}) {
    uint32_t p = Pixel(w, 10, 10);
    // Each channel of the drawn grey must lie within 4 of 130.
    for (int s = 0; s < 24; s += 8) EXPECT_NEAR(130, int((p >> s) & 0xFF), 4) << std::hex << p;
  }
  BITMAPINFOHEADER drawn;
  EXPECT_EQ(1, set_->GetFormat(1, &drawn));
  EXPECT_EQ(32, drawn.biBitCount);
  EXPECT_EQ(64, drawn.biWidth);
  // The sink receives exactly biSizeImage bytes of the 32-bit drawn picture.
  EXPECT_EQ(int(drawn.biSizeImage), sink.lastBytes);
}

TEST_F(RawPreviewSet, AWrongLengthIsRefused) {
  BITMAPINFOHEADER rgb = Format(64, 48, 32, BI_RGB);
  set_->SetFormat(&rgb);
  set_->Add(a_);
  qv::win::RECT rc = {0, 0, 64, 48};
  set_->SetPos(1, &rc);
  OrderSink sink;
  set_->SetFrameSink(1, nullptr, &sink);
  std::vector<uint8_t> pic = Pattern32(64, 48, 1);
  // A picture one byte short is refused: no sink call, and the window stays black.
  set_->WriteData(pic.data(), int(pic.size()) - 1);
  EXPECT_TRUE(sink.order.empty());
  EXPECT_EQ(0u, Pixel(a_, 5, 5));
  std::vector<uint8_t> longer(pic);
  longer.push_back(0);
  // A picture one byte too long is refused as well, so the length must match exactly.
  set_->WriteData(longer.data(), int(longer.size()));
  EXPECT_TRUE(sink.order.empty());
  set_->WriteData(pic.data(), int(pic.size()));
  EXPECT_EQ(1u, sink.order.size());
  EXPECT_EQ(PatternColour(64, 48, 1, 5, 5), Pixel(a_, 5, 5));
}

TEST_F(RawPreviewSet, AnEntryAddedBeforeTheFormatRefusesUntilRestarted) {
  set_->Add(a_);
  OrderSink sink;
  set_->SetFrameSink(1, nullptr, &sink);
  std::vector<uint8_t> pic = Pattern32(64, 48, 2);
  // Before any SetFormat, a picture reaches no sink.
  set_->WriteData(pic.data(), int(pic.size()));
  EXPECT_TRUE(sink.order.empty());
  BITMAPINFOHEADER rgb = Format(64, 48, 32, BI_RGB);
  set_->SetFormat(&rgb);
  // After SetFormat, the entry added earlier delivers the next picture.
  set_->WriteData(pic.data(), int(pic.size()));
  EXPECT_EQ(1u, sink.order.size());
}

TEST_F(RawPreviewSet, TheCallersPictureIsNotChangedByTheOverlay) {
  BITMAPINFOHEADER rgb = Format(64, 48, 32, BI_RGB);
  set_->SetFormat(&rgb);
  set_->Add(a_);
  qv::win::RECT rc = {0, 0, 64, 48};
  set_->SetPos(1, &rc);
  EXPECT_EQ(1, set_->SetDrawText(1, "AB"));
  std::vector<uint8_t> pic(64 * 48 * 4, 0);
  const std::vector<uint8_t> before = pic;
  set_->WriteData(pic.data(), int(pic.size()));
  // The caller's buffer is unchanged byte for byte, so the overlay text is not drawn into it.
  EXPECT_EQ(before, pic);
  // The text reached the window (red by default, at the top left).
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadWindowPixels(a_, &px, &w, &h));
  int red = 0;
  // The picture is all black, so any pure red pixel can only come from the text.
  for (uint32_t p : px) red += p == 0xFF0000u ? 1 : 0;
  EXPECT_GT(red, 0);
}

TEST_F(RawPreviewSet, SnapshotIsWrittenAfterTheNextPictureOnlyWhileDrawing) {
  qv::testing::TempDir dir;
  BITMAPINFOHEADER rgb = Format(64, 48, 32, BI_RGB);
  set_->SetFormat(&rgb);
  set_->Add(a_);
  // Snapshot accepts the request with 1, but the file is written only when a later picture is
  // drawn.
  EXPECT_EQ(1, set_->Snapshot(1, dir.File("s.bmp").c_str()));
  EXPECT_FALSE(qv::testing::FileExists(dir.File("s.bmp")));
  EXPECT_EQ(1, set_->Enable(1, 0));
  std::vector<uint8_t> pic = Pattern32(64, 48, 3);
  // A disabled entry does not write the pending snapshot.
  set_->WriteData(pic.data(), int(pic.size()));
  EXPECT_FALSE(qv::testing::FileExists(dir.File("s.bmp")));
  set_->Enable(1, 1);
  set_->WriteData(pic.data(), int(pic.size()));
  // The file is 54 + 64 × 48 × 3 = 9270 bytes: a 24-bit BMP whose 192-byte rows need no padding.
  EXPECT_EQ(54u + 64 * 48 * 3, qv::testing::ReadFile(dir.File("s.bmp")).size());
  // Id 7 does not exist, so Snapshot returns 0.
  EXPECT_EQ(0, set_->Snapshot(7, dir.File("x.bmp").c_str()));
}

// Odd widths whose colours vary along each row land row for row on 16- and 32-bit windows,
// whatever the camera's layout: converted, drawn in place, or with rows of another length laid
// out again. A row read at the wrong length shears the picture and fails at once.
TEST(RawPreviewOddWidths, PicturesWithVariedRowsDrawExactly) {
  struct Case {
    int windowBits, inputBits;
    uint32_t compression;
    bool packedRows;  // the camera's rows are exactly width * bytes per pixel
    int tolerance;    // per channel, against the colour as the window's layout keeps it
  } cases[] = {
      {16, 16, BI_BITFIELDS, false, 0}, {16, 16, BI_BITFIELDS, true, 0}, {16, 32, BI_RGB, false, 0},
      {16, 24, BI_RGB, false, 0},       {32, 32, BI_RGB, false, 0},      {32, 24, BI_RGB, false, 0},
      {32, 16, BI_BITFIELDS, false, 4},
  };
  for (const Case& c : cases)
    for (int width : {63, 177}) {
      SCOPED_TRACE(::testing::Message() << "window " << c.windowBits << " input " << c.inputBits
                                        << (c.packedRows ? " packed" : "") << " width " << width);
      const int height = 6;
      HWND w = CreateHeadlessWindow(nullptr, width, height, c.windowBits);
      ASSERT_NE(0u, w);
      CVideoRenderRawManager set;
      // A rowBytes of 0 lets VariedPicture pad rows to four bytes. Packed rows at width 63 and 16
      // bits are 126 bytes instead of 128.
      const size_t rowBytes = c.packedRows ? size_t(width) * c.inputBits / 8 : 0;
      std::vector<uint8_t> pic = VariedPicture(width, height, c.inputBits, rowBytes);
      BITMAPINFOHEADER in = qv::picture::MakeBitmapHeader(width, height, c.inputBits, c.compression);
      in.biSizeImage = uint32_t(pic.size());
      set.SetFormat(&in);
      ASSERT_EQ(1, set.Add(w));
      qv::win::RECT rc = {0, 0, width, height};
      set.SetPos(1, &rc);
      OrderSink sink;
      // The user pointer is &sink here, so only the number of entries in order is checked, not
      // their values.
      set.SetFrameSink(1, &sink, &sink);
      BITMAPINFOHEADER drawn{};
      set.GetFormat(1, &drawn);
      // The drawn format follows the window's depth, not the input's.
      ASSERT_EQ(c.windowBits, drawn.biBitCount);
      set.WriteData(pic.data(), int(pic.size()));
      ASSERT_EQ(1u, sink.order.size());
      // The sink must get at least the padded window rows. For width 63 on a 16-bit window that is
      // 128 × 6 = 768 bytes.
      EXPECT_GE(sink.lastBytes, int(qv::picture::PaddedRowBytes(width, c.windowBits) * height));

      std::vector<uint32_t> px;
      int ww = 0, wh = 0;
      ASSERT_TRUE(ReadWindowPixels(w, &px, &ww, &wh));
      int wrong = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          uint32_t want = VariedColour(x, y);
          // A 16-bit side on either end drops the low bits of each channel, so the expected colour
          // goes through Through565 too.
          if (c.windowBits == 16 || c.inputBits == 16) want = Through565(want);
          const uint32_t got = px[size_t(y) * ww + x];
          for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int(got >> shift & 255) - int(want >> shift & 255)) > c.tolerance) {
              ++wrong;
              break;
            }
        }
      EXPECT_EQ(0, wrong) << "of " << width * height;
      DestroyWindow(w);
    }
}

TEST_F(RawPreviewSet, RemovedEntriesAreGone) {
  BITMAPINFOHEADER rgb = Format(64, 48, 32, BI_RGB);
  set_->SetFormat(&rgb);
  set_->Add(a_);
  set_->Add(b_);
  set_->Remove(1);
  EXPECT_EQ(0, set_->Enable(1, 1));
  EXPECT_EQ(1, set_->Enable(2, 1));
  EXPECT_EQ(1, set_->Count());
  // Ids are not reused: after entry 1 of 2 is removed, the next Add returns 3.
  EXPECT_EQ(3, set_->Add(a_));
}

}  // namespace
