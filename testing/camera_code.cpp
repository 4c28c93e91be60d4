// Block-code reader: the mean luma of the middle half of each block, against mid grey.
#include "testing/camera_code.h"

#include <algorithm>

#include "outside/camera/frame_code.h"
#include "outside/camera/media_types.h"

namespace qv::testing {

namespace {

using namespace qv::camera;

// The picture's width, positive row count, compression code and bit count, gathered once for
// LumaAt.
struct Layout {
  int w, rows;
  uint32_t c;
  int bits;
};

// Returns the 0..255 luma of pixel (x, y). Planar formats store one Y byte per pixel at the start
// of the buffer. Packed 4:2:2 formats use two bytes per pixel, with Y at the odd byte for UYVY and
// at the even byte otherwise.
int LumaAt(const Layout& l, const uint8_t* data, const BITMAPINFOHEADER& h, int x, int y) {
  if (l.c == BI_RGB) {
    const int bpp = l.bits / 8;
    // A positive biHeight means bottom-up storage, so with 480 rows, y 0 is stored in row 479.
    const int stored = h.biHeight > 0 ? l.rows - 1 - y : y;
    const uint8_t* p = data + size_t(stored) * qv::picture::PaddedRowBytes(l.w, l.bits) + size_t(x) * bpp;
    // The weights sum to 256, so shifting right by 8 keeps the result within 0..255.
    return (p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8;  // B, G, R
  }
  if (l.c == FOURCC_I420 || l.c == FOURCC_IYUV || l.c == FOURCC_YV12) return data[size_t(y) * l.w + x];
  return data[size_t(y) * l.w * 2 + size_t(x) * 2 + (l.c == FOURCC_UYVY ? 1 : 0)];
}

// Returns the byte size the format needs, or 0 when the format is not readable: a non-positive
// size, a side over 8192, another compression, or BI_RGB at a depth other than 24 or 32.
size_t PictureSize(const BITMAPINFOHEADER& h) {
  const int w = h.biWidth;
  const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (w <= 0 || rows <= 0 || w > 8192 || rows > 8192) return 0;
  const uint32_t c = h.biCompression;
  if (c == BI_RGB && (h.biBitCount == 24 || h.biBitCount == 32)) return size_t(qv::picture::PaddedRowBytes(w, h.biBitCount)) * rows;
  // A full luma plane plus two quarter-size chroma planes, e.g. 640x480 gives 460800 bytes.
  if (c == FOURCC_I420 || c == FOURCC_IYUV || c == FOURCC_YV12) return size_t(w) * rows * 3 / 2;
  if (c == FOURCC_YUY2 || c == FOURCC_YUYV || c == FOURCC_UYVY) return size_t(w) * rows * 2;
  return 0;
}

}  // namespace

// Fails before reading anything unless data holds at least PictureSize bytes.
bool ReadCameraCode(const BITMAPINFOHEADER& format, const uint8_t* data, size_t length, CameraCode* out) {
  const size_t need = PictureSize(format);
  if (need == 0 || data == nullptr || length < need || out == nullptr) return false;
  const Layout l{format.biWidth, format.biHeight < 0 ? -format.biHeight : format.biHeight, format.biCompression,
                 format.biBitCount};
  uint64_t bits = 0;
  for (int i = 0; i < kCodeColumns * kCodeRows; ++i) {
    const int col = i % kCodeColumns;
    const int row = i / kCodeColumns;
    const int x0 = l.w * col / kCodeColumns, x1 = l.w * (col + 1) / kCodeColumns;
    // Rows use kCodeRowDivisor rather than kCodeRows as the divisor for block height.
    const int y0 = l.rows * row / kCodeRowDivisor, y1 = l.rows * (row + 1) / kCodeRowDivisor;
    // Trims a quarter from each side, e.g. block 0..40 is sampled over 10..30. std::max gives an
    // empty block one pixel, and the loop bounds keep that pixel inside the picture.
    const int mx0 = x0 + (x1 - x0) / 4, mx1 = std::max(mx0 + 1, x1 - (x1 - x0) / 4);
    const int my0 = y0 + (y1 - y0) / 4, my1 = std::max(my0 + 1, y1 - (y1 - y0) / 4);
    int64_t sum = 0, n = 0;
    for (int y = my0; y < my1 && y < l.rows; ++y) {
      for (int x = mx0; x < mx1 && x < l.w; ++x) {
        sum += LumaAt(l, data, format, x, y);
        ++n;
      }
    }
    // The first block becomes the most significant bit, and a block with no samples reads 0.
    bits = bits << 1 | (n > 0 && sum / n >= 128 ? 1u : 0u);
  }
  // The high 32 bits give the frame number and the low 32 bits the time.
  out->frame = uint32_t(bits >> 32);
  out->timeMs = uint32_t(bits);
  return true;
}

}  // namespace qv::testing
