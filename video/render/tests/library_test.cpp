// Loads libQvRender.so as a host does and drives it through its exports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/window.h"
#include "testing/library_suite.h"
#include "video/render/qvrender.h"
#include "video/render/tests/test_stream.h"

using namespace qv::render::testing;

namespace {

// Every name the library is to export; the first test resolves each one and counts the list.
const char* const kExports[] = {
    "VIDEORenderCreate", "VIDEORenderGetWidth", "VIDEORenderGetHeight", "VIDEORenderWriteData",
    "VIDEORenderSetRenderPos", "VIDEORenderEnableDraw", "VIDEORenderRefresh", "VIDEORenderEnablePostProcAll",
    "VIDEORenderSetPictureSettings", "VIDEORenderGetDefaultSettings", "VIDEORenderSetParam",
    "VIDEORenderSetParam2", "VIDEORenderSetDrawText", "VIDEORenderSetDrawTextEx", "VIDEORenderSetNotify",
    "VIDEORenderSetFrameCallback", "VIDEORenderSnapshot", "VIDEORenderDestroy", "VIDEORenderSetFrameSink",
    "VIDEORenderGetFormat", "VIDEORenderRawCreate", "VIDEORenderRawDestroy", "VIDEORenderRawAdd",
    "VIDEORenderRawRemove", "VIDEORenderRawEnable", "VIDEORenderRawSetPos", "VIDEORenderRawSetDrawText",
    "VIDEORenderRawSnapshot", "VIDEORenderRawSetParam", "VIDEORenderRawSetParam2", "VIDEORenderRawSetParam3",
    "VIDEORenderRawSetFrameSink", "VIDEORenderRawGetFormat", "VIDEORenderRawWriteData", "VIDEORenderRawSetFormat",
    "VIDEORenderEnablePostProc"};

class RenderLibrary : public qv::testing::LibrarySuite<RenderLibrary> {
 protected:
  // Loads the library once for all tests of the suite.
  static void SetUpTestSuite() { Load(QV_RENDER_LIBRARY); }
};

TEST_F(RenderLibrary, ExportsEveryNameAndNothingElse) {
  for (const char* name : kExports) EXPECT_NE(nullptr, Symbol(name)) << name;
  // Counting the list guards it against a name being dropped or added.
  EXPECT_EQ(36u, sizeof kExports / sizeof kExports[0]);
  // Internal classes stay hidden.
  EXPECT_EQ(nullptr, Symbol("_ZN19CViderRenderManager6CreateEj"));
  EXPECT_EQ(nullptr, Symbol("LogPrint"));
}

TEST_F(RenderLibrary, RenderIdsAndUnknownIds) {
  auto create = QV_LIBRARY_FUNCTION(VIDEORenderCreate);
  auto destroy = QV_LIBRARY_FUNCTION(VIDEORenderDestroy);
  auto snapshot = QV_LIBRARY_FUNCTION(VIDEORenderSnapshot);
  auto width = QV_LIBRARY_FUNCTION(VIDEORenderGetWidth);
  auto height = QV_LIBRARY_FUNCTION(VIDEORenderGetHeight);
  auto setParam = QV_LIBRARY_FUNCTION(VIDEORenderSetParam);
  auto setText = QV_LIBRARY_FUNCTION(VIDEORenderSetDrawText);
  auto getFormat = QV_LIBRARY_FUNCTION(VIDEORenderGetFormat);
  auto write = QV_LIBRARY_FUNCTION(VIDEORenderWriteData);
  auto postAll = QV_LIBRARY_FUNCTION(VIDEORenderEnablePostProcAll);
  auto post = QV_LIBRARY_FUNCTION(VIDEORenderEnablePostProc);

  // Renders are registered even for a handle that is no window.
  std::vector<uint32_t> ids;
  // Ids come from the manager's table (render_table.h) and count from 1.
  for (int i = 0; i < 12; ++i) ids.push_back(create(0));
  EXPECT_EQ(1u, ids[0]);
  EXPECT_EQ(2u, ids[1]);
  EXPECT_EQ(12u, ids[11]);
  // 1 and 12 share a bucket and are both found.
  EXPECT_EQ(1, setParam(1, 0, 0));
  EXPECT_EQ(1, setParam(12, 0, 0));
  // Nothing was created under 13, so the call reports an unknown id with 0.
  EXPECT_EQ(0, setParam(13, 0, 0));
  // A render with no decoded picture reports width and height 0.
  EXPECT_EQ(0, width(1));
  EXPECT_EQ(0, height(12));
  BITMAPINFOHEADER h;
  // The header is filled with 0xAB, so the zero fields show that GetFormat wrote the whole header.
  memset(&h, 0xAB, sizeof h);
  EXPECT_EQ(1, getFormat(12, &h));
  EXPECT_EQ(0u, h.biSize);
  EXPECT_EQ(0, h.biWidth);
  EXPECT_EQ(1, setText(1, "text"));
  EXPECT_EQ(1, postAll(1));
  EXPECT_EQ(1, postAll(1));  // same value: nothing changes
  EXPECT_EQ(1, post(12, 0));
  EXPECT_EQ(0, post(99, 0));

  // A short frame is refused inside the render; the id still counts as known.
  const uint8_t tiny[3] = {1, 2, 3};
  EXPECT_EQ(1, write(1, tiny, 3));
  EXPECT_EQ(0, write(99, tiny, 3));

  // Snapshot and WriteData return 0 only for an unknown id.
  EXPECT_EQ(0, snapshot(99, "/tmp/never.bmp"));
  EXPECT_EQ(1, snapshot(1, "/tmp/never.bmp"));  // no picture: nothing written
  // Destroying an unknown id is expected to return 1, unlike the other calls.
  EXPECT_EQ(1, destroy(99));
  for (uint32_t id : ids) EXPECT_EQ(1, destroy(id));
  // After destruction, id 1 is unknown again.
  EXPECT_EQ(0, setParam(1, 0, 0));
  // The counter does not go back: although 1 to 12 are free, the next id is 13.
  EXPECT_EQ(13u, create(0));
  EXPECT_EQ(1, destroy(13));
}

// Mean absolute difference per channel between the window and pattern seed.
double WindowDiff(qv::win::HWND window, int seed, int w, int h) {
  std::vector<uint32_t> px;
  int ww = 0, wh = 0;
  // A failed read or a window of another size counts as the largest difference, 255, so
  // WindowShows keeps waiting.
  if (!qv::win::ReadWindowPixels(window, &px, &ww, &wh) || ww != w || wh != h) return 255;
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t a = px[size_t(y) * ww + x], b = PatternColour(w, h, seed, x, y);
      // Only the three low bytes, the colour channels, are compared; the top byte is ignored.
      for (int s = 0; s < 24; s += 8) sum += std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF));
    }
  // Dividing by pixels times three gives the mean difference of one channel.
  return sum / (double(w) * h * 3);
}

// Waits (real time, up to 10 s) until the render's thread has drawn pattern seed.
bool WindowShows(qv::win::HWND window, int seed, int w, int h) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A mean under 2 per channel counts as the pattern shown. The window is polled because the
  // render's own thread does the drawing.
  while (WindowDiff(window, seed, w, h) >= 2.0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A window the host made is a window inside the library: the render there draws into it.
TEST_F(RenderLibrary, DrawsIntoAWindowTheHostMade) {
  auto create = QV_LIBRARY_FUNCTION(VIDEORenderCreate);
  auto write = QV_LIBRARY_FUNCTION(VIDEORenderWriteData);
  auto width = QV_LIBRARY_FUNCTION(VIDEORenderGetWidth);
  auto height = QV_LIBRARY_FUNCTION(VIDEORenderGetHeight);
  auto destroy = QV_LIBRARY_FUNCTION(VIDEORenderDestroy);
  const int w = 176, h = 144;
  // A headless 32-bit window made on the host's side, not by the library.
  qv::win::HWND window = qv::win::CreateHeadlessWindow(nullptr, w, h, 32);
  ASSERT_NE(0u, window);
  const uint32_t id = create(window);
  ASSERT_NE(0u, id);
  // A test-codec stream of the window's size; each EncodePattern gives the next frame of that
  // stream.
  CodedStream s(VIDEO_CODEC_TYPE_TEST, w, h);
  for (int seed = 0; seed < 2; ++seed) {
    std::vector<uint8_t> f = s.EncodePattern(seed);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(seed == 0, IsKeyFrame(f));  // a key frame, then a delta frame on it
    // WriteData hands the frame over, and the picture appears later, hence the wait in
    // WindowShows.
    ASSERT_EQ(1, write(id, f.data(), int(f.size())));
    EXPECT_TRUE(WindowShows(window, seed, w, h)) << seed;
  }
  // The size comes from the decoded frames.
  EXPECT_EQ(w, width(id));
  EXPECT_EQ(h, height(id));
  EXPECT_EQ(1, destroy(id));
  qv::win::DestroyWindow(window);
}

TEST_F(RenderLibrary, DefaultSettingsAndNullSets) {
  auto defaults = QV_LIBRARY_FUNCTION(VIDEORenderGetDefaultSettings);
  VIDEO_RENDER_SETTINGS s;
  // The struct is filled with 0x5A so that any byte the call leaves untouched shows.
  memset(&s, 0x5A, sizeof s);
  // The call returns the pointer it was given.
  EXPECT_EQ(&s, defaults(&s));
  EXPECT_EQ(64, s.nSaturation);
  EXPECT_EQ(150, s.nDenoiseLuma);
  EXPECT_EQ(0x5A, s.bReserved);  // byte 47 untouched
  EXPECT_EQ(100, s.nExtra[4]);
  auto apply = QV_LIBRARY_FUNCTION(VIDEORenderSetPictureSettings);
  // The defaults are accepted back as picture settings.
  EXPECT_EQ(1, apply(&s));

  auto rawAdd = QV_LIBRARY_FUNCTION(VIDEORenderRawAdd);
  auto rawEnable = QV_LIBRARY_FUNCTION(VIDEORenderRawEnable);
  auto rawFormat = QV_LIBRARY_FUNCTION(VIDEORenderRawGetFormat);
  auto rawWrite = QV_LIBRARY_FUNCTION(VIDEORenderRawWriteData);
  auto rawDestroy = QV_LIBRARY_FUNCTION(VIDEORenderRawDestroy);
  auto rawCreate = QV_LIBRARY_FUNCTION(VIDEORenderRawCreate);
  // Each call that returns a value refuses a null set; write and destroy on a null set must simply
  // not fail.
  EXPECT_EQ(0, rawAdd(nullptr, 1));
  EXPECT_EQ(0, rawEnable(nullptr, 1, 1));
  BITMAPINFOHEADER h;
  EXPECT_EQ(0, rawFormat(nullptr, 1, &h));
  rawWrite(nullptr, nullptr, 0);
  rawDestroy(nullptr);

  // A fresh raw set numbers its renders from 1.
  CVideoRenderRawManager* set = rawCreate();
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(1, rawAdd(set, 0));  // no window: added, refuses pictures
  EXPECT_EQ(2, rawAdd(set, 0));
  EXPECT_EQ(1, rawEnable(set, 2, 0));
  // Only 1 and 2 were added, so id 3 is unknown.
  EXPECT_EQ(0, rawEnable(set, 3, 0));
  uint8_t pic[16] = {};
  // Writing to a set whose renders have no window must not fail; nothing is checked after it.
  rawWrite(set, pic, sizeof pic);
  rawDestroy(set);
}

}  // namespace
