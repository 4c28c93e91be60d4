// The planar-to-packed route takes libyuv only where its output is xvidcore's to within one
// level: the converter's "YV12" to "UYVY" output against xvidcore's own conversion of the same
// picture.
#include <gtest/gtest.h>
#include <xvid.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "video/pixels/frame_converter.h"
#include "video/pixels/tests/pixels_test_util.h"

namespace qv::pixels {
namespace {

TEST(XvidRoute, UyvyThroughLibyuvStaysWithinOneLevelOfXvidcore) {
  const int w = 64, h = 48;
  const BITMAPINFOHEADER yv12 = test::Header("YV12", w, h, 12), uyvy = test::Header("UYVY", w, h, 16);
  std::vector<BYTE> source(HeaderPictureBytes(yv12));
  std::mt19937 random(7);
  for (size_t i = 0; i < source.size(); ++i) source[i] = BYTE(16 + (i * 7 + random() % 40) % 220);

  std::vector<BYTE> ours(HeaderPictureBytes(uyvy)), xvid(ours.size());
  CFrameConverter converter;
  converter.SetFormat(&yv12, &uyvy, 0);
  converter.Convert(source.data(), int(source.size()), ours.data());

  xvid_gbl_init_t init;
  std::memset(&init, 0, sizeof init);
  init.version = XVID_VERSION;
  xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
  xvid_gbl_convert_t c;
  std::memset(&c, 0, sizeof c);
  c.version = XVID_VERSION;
  c.input.csp = XVID_CSP_YV12;
  c.input.plane[0] = source.data();
  c.input.stride[0] = w;
  c.output.csp = XVID_CSP_UYVY;
  c.output.plane[0] = xvid.data();
  c.output.stride[0] = w * 2;
  c.width = w;
  c.height = h;
  ASSERT_GE(xvid_global(nullptr, XVID_GBL_CONVERT, &c, nullptr), 0);

  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(xvid[i])));
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace qv::pixels
