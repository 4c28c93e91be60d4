// Fitting pictures into rectangles.
#include <gtest/gtest.h>

#include "mediashare/picture/picture_fit.h"

namespace {

using qv::mediashare::FitPicture;
using qv::win::RECT;

TEST(PictureFit, Table) {
  struct Case {
    int w, h;
    RECT in, out;
  } cases[] = {
      {1024, 768, {0, 0, 400, 400}, {0, 50, 400, 350}},     // landscape: full width, top 50, height 300
      {768, 1024, {0, 0, 400, 400}, {50, 0, 350, 400}},     // portrait: full height, centred across
      {480, 640, {10, 20, 330, 260}, {80, 20, 260, 260}},  // portrait into a wide rectangle
      {640, 480, {0, 0, 640, 480}, {0, 0, 640, 480}},       // exact fit
      {0, 480, {1, 2, 3, 4}, {1, 2, 3, 4}},                 // a side of 0 leaves it
      {640, -1, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {640, 480, {5, 5, 5, 50}, {5, 5, 5, 50}},             // an empty rectangle too
  };
  for (const Case& c : cases) {
    RECT r = c.in;
    FitPicture(c.w, c.h, &r);
    EXPECT_EQ(c.out.left, r.left) << c.w << "x" << c.h;
    EXPECT_EQ(c.out.top, r.top) << c.w << "x" << c.h;
    EXPECT_EQ(c.out.right, r.right) << c.w << "x" << c.h;
    EXPECT_EQ(c.out.bottom, r.bottom) << c.w << "x" << c.h;
  }
}

}  // namespace
