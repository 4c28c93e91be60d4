// The conversion node: one cached route between two colour spaces for one picture size.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "video/pixels/colour_space.h"
#include "video/pixels/kernels.h"
#include "video/pixels/picture_scaler.h"

namespace qv::pixels {

// Routes, chosen by source and destination colour space (first match wins):
//  1 YV12 -> YUY2 (own kernel)          2 YV12 -> YV12, UYVY, YVYU, ABGR, RGBA, RGB32/24/15/16 (xvidcore)
//  3 YUY2 -> YV12 (own kernel)          4 RGB32 -> YUY2, 5 RGB24 -> YUY2 (own kernel)
//  6 YUY2 -> RGB32, 7 YUY2 -> RGB24, 8 UYVY -> RGB32, 9 UYVY -> RGB24 (own kernel)
// 12 UYVY, YVYU, ABGR, RGBA, RGB32/24/15/16 -> YV12 (libyuv; YVYU through libswscale)
// 13 any other pair among the planar YUV, packed YUV, BGR and RGB spaces (libswscale)
//  0 none
enum class Route : int { None = 0, Yv12ToYuy2 = 1, Xvid = 2, Yuy2ToYv12 = 3, Rgb32ToYuy2 = 4, Rgb24ToYuy2 = 5,
  Yuy2ToRgb32 = 6, Yuy2ToRgb24 = 7, UyvyToRgb32 = 8, UyvyToRgb24 = 9, ToYv12 = 12, Scaler = 13 };

// The route for a pair of ids (marks other than the colour space are ignored).
Route PlanRoute(uint32_t srcId, uint32_t dstId);

class CColourConvert {
 public:
  // The height is taken down to an even number.
  CColourConvert(int width, int height);
  CColourConvert(const CColourConvert&) = delete;
  CColourConvert& operator=(const CColourConvert&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  Route CurrentRoute() const { return route_; }

  // Converts one picture of the node's size (see VideoFx_ConvertColourSpace).
  int Convert(uint32_t srcId, const BYTE* const srcPlanes[4], const int srcStrides[4], uint32_t dstId,
              BYTE* const dstPlanes[4], const int dstStrides[4]);

 private:
  void Plan(uint32_t srcId, uint32_t dstId);
  void RunXvid(const PlaneSet& s, const PlaneSet& d, uint32_t dstId);
  void RunToYv12(const PlaneSet& s, uint32_t srcId, const PlaneSet& d);
  void RunScaler(const PlaneSet& s, const PlaneSet& d);

  std::unique_ptr<CPictureScaler> scaler_;
  uint32_t lastSrcId_ = 0xFFFFFFFF;
  uint32_t lastDstId_ = 0xFFFFFFFF;
  const ColourSpaceInfo* srcRow_ = nullptr;
  const ColourSpaceInfo* dstRow_ = nullptr;
  int width_;
  int height_;
  Route route_ = Route::None;
  bool scalerReady_ = false;
  Yv12ToYuy2Fn toYuy2_ = nullptr;
  Yuy2ToYv12Fn toYv12_ = nullptr;
  std::vector<BYTE> scratch_;  // staging row, or the packed YV12 picture handed to xvidcore
};

// Converts one picture of the node's size from the source planes to the destination planes
// (the caller's arrays are not changed). Returns the node's height, or 0 when the node is null,
// the destination has no colour space or there is no route.
int VideoFx_ConvertColourSpace(CColourConvert* node, uint32_t srcId, const BYTE* const srcPlanes[4],
                               const int srcStrides[4], uint32_t dstId, BYTE* const dstPlanes[4],
                               const int dstStrides[4]);

}  // namespace qv::pixels
