#include "video/render/render_raw.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "video/render/tests/test_stream.h"

using namespace qv::win;
using namespace qv::render::testing;

namespace {

BITMAPINFOHEADER Format(int w, int h, int bits, uint32_t compression) {
  BITMAPINFOHEADER b = qv::picture::MakeBitmapHeader(w, h, bits, compression);
  b.biSizeImage = uint32_t(w * h * bits / 8);
  return b;
}

// A YUY2 camera picture of one flat colour (top-down, as cameras give it).
std::vector<uint8_t> FlatYuy2(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> p(size_t(w) * h * 2);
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
  set_->SetFrameSink(1, reinterpret_cast<void*>(intptr_t(1)), &sink);
  set_->SetFrameSink(2, reinterpret_cast<void*>(intptr_t(2)), &sink);
  // Pure grey (Y 128, no chroma) in both windows.
  std::vector<uint8_t> grey = FlatYuy2(64, 48, 128, 128, 128);
  set_->WriteData(grey.data(), int(grey.size()));
  EXPECT_EQ((std::vector<int>{1, 2}), sink.order);
  for (HWND w : {a_, b_}) {
    uint32_t p = Pixel(w, 10, 10);
    for (int s = 0; s < 24; s += 8) EXPECT_NEAR(130, int((p >> s) & 0xFF), 4) << std::hex << p;
  }
  BITMAPINFOHEADER drawn;
  EXPECT_EQ(1, set_->GetFormat(1, &drawn));
  EXPECT_EQ(32, drawn.biBitCount);
  EXPECT_EQ(64, drawn.biWidth);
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
  set_->WriteData(pic.data(), int(pic.size()) - 1);
  EXPECT_TRUE(sink.order.empty());
  EXPECT_EQ(0u, Pixel(a_, 5, 5));
  std::vector<uint8_t> longer(pic);
  longer.push_back(0);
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
  set_->WriteData(pic.data(), int(pic.size()));
  EXPECT_TRUE(sink.order.empty());
  BITMAPINFOHEADER rgb = Format(64, 48, 32, BI_RGB);
  set_->SetFormat(&rgb);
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
  EXPECT_EQ(before, pic);
  // The text reached the window (red by default, at the top left).
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadWindowPixels(a_, &px, &w, &h));
  int red = 0;
  for (uint32_t p : px) red += p == 0xFF0000u ? 1 : 0;
  EXPECT_GT(red, 0);
}

TEST_F(RawPreviewSet, SnapshotIsWrittenAfterTheNextPictureOnlyWhileDrawing) {
  qv::testing::TempDir dir;
  BITMAPINFOHEADER rgb = Format(64, 48, 32, BI_RGB);
  set_->SetFormat(&rgb);
  set_->Add(a_);
  EXPECT_EQ(1, set_->Snapshot(1, dir.File("s.bmp").c_str()));
  EXPECT_FALSE(qv::testing::FileExists(dir.File("s.bmp")));
  EXPECT_EQ(1, set_->Enable(1, 0));
  std::vector<uint8_t> pic = Pattern32(64, 48, 3);
  set_->WriteData(pic.data(), int(pic.size()));
  EXPECT_FALSE(qv::testing::FileExists(dir.File("s.bmp")));
  set_->Enable(1, 1);
  set_->WriteData(pic.data(), int(pic.size()));
  EXPECT_EQ(54u + 64 * 48 * 3, qv::testing::ReadFile(dir.File("s.bmp")).size());
  EXPECT_EQ(0, set_->Snapshot(7, dir.File("x.bmp").c_str()));
}

TEST_F(RawPreviewSet, OddWidthsAreDrawnRowAligned) {
  // 16-bit 5-6-5 rows of 63 pixels are padded to 128 bytes in the camera's picture.
  HWND w = CreateHeadlessWindow(nullptr, 63, 4, 16);
  BITMAPINFOHEADER in = Format(63, 4, 16, BI_BITFIELDS);
  in.biSizeImage = 128 * 4;
  set_->SetFormat(&in);
  set_->Add(w);
  qv::win::RECT rc = {0, 0, 63, 4};
  set_->SetPos(1, &rc);
  std::vector<uint8_t> pic(in.biSizeImage, 0);
  for (int row = 0; row < 4; ++row)
    for (int x = 0; x < 63; ++x) {
      uint16_t v = row == 3 ? 0xF800 : 0x001F;  // top row (last in memory) red, others blue
      pic[size_t(row) * 128 + x * 2] = uint8_t(v), pic[size_t(row) * 128 + x * 2 + 1] = uint8_t(v >> 8);
    }
  set_->WriteData(pic.data(), int(pic.size()));
  std::vector<uint32_t> px;
  int ww = 0, wh = 0;
  ASSERT_TRUE(ReadWindowPixels(w, &px, &ww, &wh));
  for (int x = 0; x < 63; ++x) {
    EXPECT_EQ(0xF80000u, px[x] & 0xF8F8F8) << x;
    EXPECT_EQ(0x0000F8u, px[size_t(3) * 63 + x] & 0xF8F8F8) << x;
  }
  set_.reset();
  DestroyWindow(w);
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
  EXPECT_EQ(3, set_->Add(a_));
}

}  // namespace
