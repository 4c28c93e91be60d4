// CScreenBuffer: the screen copy (what the display showed when last grabbed) and the reference
// (what was last confirmed and reported), with the block comparison that finds what changed
// and the coarse poll for changes no notice announced. Used on the capture thread only; the
// screen copy is also read by the capture clients.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "screencapture/capture/capture_format.h"
#include "screencapture/capture/region.h"

namespace qv::screencap {

class CDesktopCapture;

class CScreenBuffer {
 public:
  CScreenBuffer() = default;
  virtual ~CScreenBuffer() = default;
  CScreenBuffer(const CScreenBuffer&) = delete;
  CScreenBuffer& operator=(const CScreenBuffer&) = delete;

  int Attach(CDesktopCapture* desktop);
  // Sizes both pictures for the desktop's current format; 0 when memory runs out.
  int Init();
  void GrabRect(const RECT& rect);
  // Grabs the region's bands, merging bands that touch or overlap into one box.
  void GrabRegion(const CRegion& region);
  void DrawCursor();
  void SetRowParts(int n);
  // Compares the region block by block; changed blocks are added to changed and copied into
  // the reference.
  void CompareRegion(const CRegion& region, CRegion& changed);
  void CompareRect(const RECT& rect, CRegion& changed);
  void FillReferenceWithOnes();
  // Grabs rect and adds the rectangles of the windows under sampled differing pixels to region.
  void Poll(CRegion& region, const RECT& rect);
  uint32_t ReadPixel(const uint8_t* buffer, int x, int y) const;

  const uint8_t* ScreenCopy() const { return copy_.empty() ? nullptr : copy_.data(); }
  uint8_t* ScreenCopy() { return copy_.empty() ? nullptr : copy_.data(); }
  const uint8_t* Reference() const { return reference_.empty() ? nullptr : reference_.data(); }
  const CaptureFormat& Format() const { return format_; }
  int RowBytes() const { return rowBytes_; }

 private:
  // Re-sizes after a display re-initialisation changed the desktop's format; false while the
  // pictures are missing.
  bool Refresh();

  int rowBytes_ = 0;
  CaptureFormat format_;
  int rowParts_ = 4;
  int partIndex_ = 0;
  std::vector<uint8_t> copy_;
  std::vector<uint8_t> reference_;
  size_t size_ = 0;
  CDesktopCapture* desktop_ = nullptr;
};

}  // namespace qv::screencap
