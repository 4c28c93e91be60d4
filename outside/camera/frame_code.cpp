// Pattern and code blocks of the virtual camera's pictures, in every uncompressed format.
#include "outside/camera/frame_code.h"

#include <cstring>

#include "outside/camera/media_types.h"

namespace qv::camera {

namespace {

// Returns the absolute row count, because a negative biHeight marks a top-down picture and a
// positive one a bottom-up picture.
int Rows(const BITMAPINFOHEADER& h) { return h.biHeight < 0 ? -h.biHeight : h.biHeight; }

bool Planar(uint32_t c) { return c == FOURCC_I420 || c == FOURCC_IYUV || c == FOURCC_YV12; }

// Sets the luma of the rectangle [x0,x1) x [y0,y1) (display rows, top first) to y.
void FillLuma(const BITMAPINFOHEADER& h, uint8_t* data, int x0, int y0, int x1, int y1, uint8_t luma) {
  const int w = h.biWidth;
  const int rows = Rows(h);
  const uint32_t c = h.biCompression;
  for (int y = y0; y < y1; ++y) {
    if (c == BI_RGB) {
      const int bpp = h.biBitCount / 8;
      // Bottom-up RGB stores the last display row first; with 480 rows, display row 0 sits at
      // stored row 479.
      const int stored = h.biHeight > 0 ? rows - 1 - y : y;
      uint8_t* row = data + size_t(stored) * qv::picture::PaddedRowBytes(w, h.biBitCount);
      // Each byte of an RGB pixel gets the same value, so RGB pictures come out grey.
      for (int x = x0; x < x1; ++x) std::memset(row + size_t(x) * bpp, luma, size_t(bpp));
    } else if (Planar(c)) {
      // The planar luma plane comes first, with one byte per pixel and w bytes per row.
      std::memset(data + size_t(y) * w + x0, luma, size_t(x1 - x0));
    } else {
      uint8_t* row = data + size_t(y) * w * 2;
      // Packed 4:2:2 uses two bytes per pixel; luma is at the even byte for YUY2 and YUYV and at
      // the odd byte for UYVY.
      const int off = c == FOURCC_UYVY ? 1 : 0;
      for (int x = x0; x < x1; ++x) row[x * 2 + off] = luma;
    }
  }
}

}  // namespace

size_t PictureBytes(const BITMAPINFOHEADER& h) {
  const int w = h.biWidth;
  const int rows = Rows(h);
  // Sizes that are zero, negative or over 8192 on either side give 0, so every drawing call does
  // nothing.
  if (w <= 0 || rows <= 0 || w > 8192 || rows > 8192) return 0;
  const uint32_t c = h.biCompression;
  if (c == BI_RGB && (h.biBitCount == 24 || h.biBitCount == 32)) return size_t(qv::picture::PaddedRowBytes(w, h.biBitCount)) * rows;
  // 4:2:0 needs even sides; 640x480 gives 640*480*3/2 = 460800 bytes.
  if (Planar(c)) return (w % 2 || rows % 2) ? 0 : size_t(w) * rows * 3 / 2;
  if (c == FOURCC_YUY2 || c == FOURCC_YUYV || c == FOURCC_UYVY) return w % 2 ? 0 : size_t(w) * rows * 2;
  return 0;
}

void DrawPattern(const BITMAPINFOHEADER& h, uint8_t* data) {
  const size_t bytes = PictureBytes(h);
  if (bytes == 0) return;
  const int w = h.biWidth;
  const int rows = Rows(h);
  // Neutral chroma, then eight grey bars.
  if (Planar(h.biCompression)) {
    // The two chroma planes follow the w*rows luma plane and fill the rest of the picture.
    std::memset(data + size_t(w) * rows, 128, bytes - size_t(w) * rows);
  } else if (h.biCompression != BI_RGB) {
    // Chroma is the byte that is not luma: the odd byte for YUY2 and YUYV, the even byte for UYVY.
    for (size_t i = 0; i < bytes; i += 2) data[i + (h.biCompression == FOURCC_UYVY ? 0 : 1)] = 128;
  }
  for (int bar = 0; bar < 8; ++bar) {
    // With w = 640, bar 0 covers columns [0,80) at luma 40 and bar 7 covers [560,640) at luma 215.
    FillLuma(h, data, w * bar / 8, 0, w * (bar + 1) / 8, rows, uint8_t(40 + bar * 25));
  }
}

void DrawFrameCode(const BITMAPINFOHEADER& h, uint8_t* data, uint32_t frame, uint32_t timeMs) {
  if (PictureBytes(h) == 0) return;
  const int w = h.biWidth;
  const int rows = Rows(h);
  // The frame number fills the high 32 bits and timeMs the low 32 bits.
  const uint64_t bits = uint64_t(frame) << 32 | timeMs;
  for (int i = 0; i < kCodeColumns * kCodeRows; ++i) {
    const int col = i % kCodeColumns;
    const int row = i / kCodeColumns;
    // Block i carries bit 63 - i, so block 0 holds the frame number's top bit and the 64 blocks
    // hold all 64 bits.
    const bool one = (bits >> (63 - i)) & 1;
    // Each block is w/16 wide and rows/12 high; with 480 rows the four block rows cover rows 0 to
    // 160.
    FillLuma(h, data, w * col / kCodeColumns, rows * row / kCodeRowDivisor, w * (col + 1) / kCodeColumns,
             rows * (row + 1) / kCodeRowDivisor, one ? kCodeOne : kCodeZero);
  }
}

}  // namespace qv::camera
