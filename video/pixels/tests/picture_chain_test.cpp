/*
 * Tests the picture chain's settings record and format handling: the default record's exact byte
 * layout, that applying settings copies only the first kAppliedSettingsBytes bytes, and that
 * SetFormat maps known headers to a colour space and stride. Objects are made and freed through
 * the entry layer or used as locals.
 */
#include "video/pixels/picture_chain.h"

#include <gtest/gtest.h>

#include <cstring>

#include "video/pixels/colour_space.h"
#include "video/pixels/tests/pixels_test_util.h"
#include "video/pixels/video_fx.h"

namespace qv::pixels {
namespace {

TEST(VideoFxDefaultSettingsTest, WritesTheDefaultsAndLeavesTheReservedByte) {
  BYTE raw[68];
  // Pre-filling with 0xCC shows which bytes the defaults write.
  std::memset(raw, 0xCC, sizeof(raw));
  auto* s = reinterpret_cast<VIDEO_RENDER_SETTINGS*>(raw);
  EXPECT_EQ(VideoFx_GetDefaultSettings(s), s);
  const int32_t ints[11] = {0, 64, 150, 300, 600, 40, 128, 0, 100, 256, 6};
  for (int i = 0; i < 11; ++i) {
    int32_t v;
    std::memcpy(&v, raw + 4 * i, 4);
    EXPECT_EQ(v, ints[i]) << "offset " << 4 * i;
  }
  // Bytes 44 to 46 are set to 1. Byte 47 keeps its fill.
  EXPECT_EQ(raw[44], 1);
  EXPECT_EQ(raw[45], 1);
  EXPECT_EQ(raw[46], 1);
  EXPECT_EQ(raw[47], 0xCC);
  // The five ints at offsets 48 to 67 complete the 68-byte record.
  const int32_t tail[5] = {0, 64, 128, 0, 100};
  EXPECT_EQ(std::memcmp(raw + 48, tail, 20), 0);
}

TEST(PictureChainTest, StartsWithDefaultsAndAppliesOnlyTheFirst47Bytes) {
  CPictureChain* chain = VideoFx_CreatePictureChain();
  ASSERT_NE(chain, nullptr);
  VIDEO_RENDER_SETTINGS defaults{};
  VideoFx_GetDefaultSettings(&defaults);
  EXPECT_EQ(std::memcmp(&chain->Settings(), &defaults, kAppliedSettingsBytes), 0);
  // A new chain reports width 0 until it is set.
  EXPECT_EQ(chain->Width(), 0);

  VIDEO_RENDER_SETTINGS changed;
  std::memset(&changed, 0x5A, sizeof(changed));
  EXPECT_EQ(VideoFx_SetPictureChainWidth(chain, 320), 320);
  // Applying settings returns the chain's current width.
  EXPECT_EQ(VideoFx_ApplyPictureSettings(chain, &changed), 320);
  EXPECT_EQ(std::memcmp(&chain->Settings(), &changed, kAppliedSettingsBytes), 0);
  // The trailing ints are carried, not applied: records differing only there apply alike.
  VIDEO_RENDER_SETTINGS sameButTail = changed;
  for (auto& v : sameButTail.nExtra) v = 7;
  CPictureChain* other = VideoFx_CreatePictureChain();
  VideoFx_ApplyPictureSettings(other, &sameButTail);
  EXPECT_EQ(std::memcmp(&chain->Settings(), &other->Settings(), kAppliedSettingsBytes), 0);
  VideoFx_DestroyConverter(&chain);
  VideoFx_DestroyConverter(&other);
}

TEST(PictureChainTest, FormatMapsKnownHeadersAndKeepsTheIdForUnknownOnes) {
  CPictureChain chain;
  const BITMAPINFOHEADER rgb = test::Rgb(10, 4, 24), mjpg = test::Header("MJPG", 10, 4, 24);
  EXPECT_NE(chain.SetFormat(&rgb, 0), 0);
  EXPECT_EQ(chain.ColourSpace(), 0x80008000u);
  EXPECT_EQ(chain.Strides()[0], 32);
  // An unknown header returns 0 and keeps the previous colour-space id, but its header is still
  // stored.
  EXPECT_EQ(chain.SetFormat(&mjpg, 0), 0);
  EXPECT_EQ(chain.ColourSpace(), 0x80008000u);
  EXPECT_EQ(chain.Format().biCompression, mjpg.biCompression);
}

}  // namespace
}  // namespace qv::pixels
