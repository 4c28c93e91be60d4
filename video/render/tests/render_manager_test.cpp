/*
 * Drives a render manager against a headless 176x144 window. Each test creates a render for the
 * window, places it and hooks a CountingSink. It then writes coded frames from CodedStream by
 * render id and checks what reached the sink, the window's pixels and snapshot files. Pictures may
 * arrive after WriteData returns, so every check first waits on the sink.
 */
#include "video/render/render_manager.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "video/render/tests/test_stream.h"

using namespace qv::win;
using namespace qv::render::testing;

namespace {

class RenderManager : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateHeadlessWindow(nullptr, 176, 144, 32);
    ASSERT_NE(0u, window_);
  }
  void TearDown() override {
    // The manager is released before the window it draws on, so no render outlives its window.
    manager_.reset();
    DestroyWindow(window_);
  }
  HWND window_ = 0;
  std::unique_ptr<CViderRenderManager> manager_ = std::make_unique<CViderRenderManager>();
};

TEST_F(RenderManager, FramesWrittenByIdAreQueuedDecodedAndDrawn) {
  uint32_t id = manager_->Create(window_);
  // The first render the manager creates gets id 1.
  ASSERT_EQ(1u, id);
  RECT rc = {0, 0, 176, 144};
  EXPECT_EQ(1, manager_->SetRenderPos(id, &rc));
  CountingSink sink;
  EXPECT_EQ(1, manager_->SetFrameSink(id, nullptr, &sink));
  // Width stays 0 until a frame has been decoded.
  EXPECT_EQ(0, manager_->GetWidth(id));
  CodedStream s(VIDEO_CODEC_TYPE_H264, 176, 144);
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> f = s.EncodePattern(i);
    ASSERT_EQ(1, manager_->WriteData(id, f.data(), int(f.size())));
    // Waiting after each write makes the sink count 1, 2, 3 and 4 pictures in turn, one per frame.
    ASSERT_TRUE(sink.WaitFor(i + 1));
  }
  EXPECT_EQ(176, manager_->GetWidth(id));
  EXPECT_EQ(144, manager_->GetHeight(id));
  BITMAPINFOHEADER h;
  EXPECT_EQ(1, manager_->GetFormat(id, &h));
  EXPECT_EQ(176, h.biWidth);
  // The window shows the last picture (H.264 is lossy: compare loosely).
  std::vector<uint32_t> px;
  int w = 0, ht = 0;
  ASSERT_TRUE(ReadWindowPixels(window_, &px, &w, &ht));
  // Pixel 88,72 of the window is compared with the seed-3 pattern, which was the last frame
  // written. Each channel may differ by up to 16.
  uint32_t want = PatternColour(176, 144, 3, 88, 72), got = px[size_t(72) * w + 88];
  for (int sh = 0; sh < 24; sh += 8) EXPECT_NEAR(int((want >> sh) & 0xFF), int((got >> sh) & 0xFF), 16);

  qv::testing::TempDir dir;
  EXPECT_EQ(1, manager_->Snapshot(id, dir.File("m.bmp").c_str()));
  // 76086 is 54 header bytes plus 144 rows of 528 bytes (176 × 3, already a multiple of four).
  EXPECT_EQ(76086u, qv::testing::ReadFile(dir.File("m.bmp")).size());
  EXPECT_EQ(1, manager_->Destroy(id));
  // After Destroy the id is unknown, so Snapshot refuses it with 0.
  EXPECT_EQ(0, manager_->Snapshot(id, dir.File("n.bmp").c_str()));
}

TEST_F(RenderManager, SettingsAndPostProcessingChangeNoPicture) {
  uint32_t id = manager_->Create(window_);
  RECT rc = {0, 0, 176, 144};
  manager_->SetRenderPos(id, &rc);
  VIDEO_RENDER_SETTINGS s;
  qv::render::GetDefaultRenderSettings(&s);
  // These values are set far from the defaults, so any effect on the picture would show.
  s.nHue = 90, s.nSaturation = 0, s.nGain = 256, s.nOffset = 50, s.nGamma = 300, s.bDenoise = 0;
  EXPECT_EQ(1, manager_->SetPictureSettings(&s));
  EXPECT_EQ(1, manager_->EnablePostProcAll(1));
  CountingSink sink;
  manager_->SetFrameSink(id, nullptr, &sink);
  CodedStream stream(VIDEO_CODEC_TYPE_TEST, 176, 144);
  std::vector<uint8_t> f = stream.EncodePattern(6);
  manager_->WriteData(id, f.data(), int(f.size()));
  ASSERT_TRUE(sink.WaitFor(1));
  std::vector<uint8_t> want = Pattern32(176, 144, 6), got = sink.Last();
  ASSERT_EQ(want.size(), got.size());
  // Only the three colour bytes of each 4-byte pixel must match. With these settings and
  // post-processing on, the sink's picture still equals the source.
  for (size_t i = 0; i < want.size(); i += 4) ASSERT_EQ(0, memcmp(&want[i], &got[i], 3)) << i;
}

TEST_F(RenderManager, DrawingCanBeSwitchedOffPerRender) {
  uint32_t a = manager_->Create(window_);
  RECT rc = {0, 0, 176, 144};
  manager_->SetRenderPos(a, &rc);
  EXPECT_EQ(1, manager_->EnableDraw(a, 0));
  // An id that was never created is refused with 0.
  EXPECT_EQ(0, manager_->EnableDraw(99, 0));
  CountingSink sink;
  manager_->SetFrameSink(a, nullptr, &sink);
  CodedStream stream(VIDEO_CODEC_TYPE_TEST, 176, 144);
  std::vector<uint8_t> f = stream.EncodePattern(1);
  manager_->WriteData(a, f.data(), int(f.size()));
  ASSERT_TRUE(sink.WaitFor(1));
  EXPECT_EQ(1, manager_->Refresh(a));
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadWindowPixels(window_, &px, &w, &h));
  // With drawing off, Refresh leaves the pixel black even though the sink received the picture.
  EXPECT_EQ(0u, px[size_t(72) * w + 88]);
  EXPECT_EQ(1, manager_->EnableDraw(a, 1));
  EXPECT_EQ(1, manager_->Refresh(a));
  ASSERT_TRUE(ReadWindowPixels(window_, &px, &w, &h));
  // Once drawing is switched back on, Refresh shows the seed-1 pattern exactly.
  EXPECT_EQ(PatternColour(176, 144, 1, 88, 72), px[size_t(72) * w + 88]);
}

}  // namespace
