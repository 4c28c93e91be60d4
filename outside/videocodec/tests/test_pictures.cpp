/*
 * Builds the synthetic test frames and moves them between layouts. MakePicture renders frame n as
 * top-down 0x00RRGGBB words. ToDib and FromDib pack and unpack those words as bottom-up rows of
 * 16, 24 or 32 bits, padded to 4 bytes. ToYuv converts them through libswscale into I420, YV12,
 * NV12 or YUY2. InputHeader and OutputFormat build the matching bitmap headers, and Psnr compares
 * two word pictures channel by channel. ToDib and FromDib share Stride, so a picture packed by one
 * reads back with the other.
 */
#include "outside/videocodec/tests/test_pictures.h"

extern "C" {
#include <libswscale/swscale.h>
}
#include <cmath>
#include <cstring>

namespace qv::codec::testing {

namespace {

// Row length in bytes, rounded up to a multiple of 4: width 175 at 24 bits gives (4200 + 31) / 32
// * 4 = 528 bytes, three more than the 525 the pixels need.
uint32_t Stride(int width, int bits) { return (uint32_t(width) * bits + 31) / 32 * 4; }

// 0..255..0 over a period of 512.
int Triangle(int v) {
  // Masking folds the input into one period, so 300 gives 511 - 300 = 211.
  v &= 511;
  return v < 256 ? v : 511 - v;
}

}  // namespace

std::vector<uint32_t> MakePicture(int width, int height, int n) {
  std::vector<uint32_t> out(size_t(width) * height);
  // The box moves in steps of 2 pixels, so its edges stay on the 4:2:0 chroma grid.
  const int boxX = (n * 8) % std::max(2, width - width / 4) & ~1, boxY = (n * 4) % std::max(2, height - height / 4) & ~1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Red sweeps one full triangle period across the width and shifts by 4 per frame, green
      // sweeps down the height and stays fixed, and blue runs diagonally and shifts by 2 per
      // frame.
      int r = Triangle(x * 512 / width + n * 4), g = Triangle(y * 512 / height), b = Triangle(x * 256 / width + y * 256 / height + n * 2);
      if (x >= boxX && x < boxX + width / 4 && y >= boxY && y < boxY + height / 4) {
        r = 230;
        g = 40;
        b = 40;
      }
      out[size_t(y) * width + x] = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    }
  return out;
}

std::vector<uint8_t> ToDib(const std::vector<uint32_t>& rgb, int width, int height, int bits) {
  const uint32_t stride = Stride(width, bits);
  std::vector<uint8_t> dib(size_t(stride) * height, 0);
  for (int y = 0; y < height; ++y) {
    // Top-down row y lands at DIB row height - 1 - y, so the bottom scan line comes first; padding
    // bytes keep the zeros from the initializer.
    uint8_t* row = dib.data() + size_t(height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      const uint32_t p = rgb[size_t(y) * width + x];
      if (bits == 16) {
        // Keeps the top 5, 6 and 5 bits of red, green and blue: the box colour (230, 40, 40)
        // becomes 0xE000 | 0x140 | 0x5 = 0xE145.
        const uint16_t v = uint16_t(((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x1F));
        std::memcpy(row + x * 2, &v, 2);
      } else {
        std::memcpy(row + x * (bits / 8), &p, size_t(bits / 8));  // B, G, R (, 0)
      }
    }
  }
  return dib;
}

std::vector<uint32_t> FromDib(const uint8_t* dib, int width, int height, int bits) {
  const uint32_t stride = Stride(width, bits);
  std::vector<uint32_t> out(size_t(width) * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = dib + size_t(height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      uint32_t p = 0;
      if (bits == 16) {
        uint16_t v;
        std::memcpy(&v, row + x * 2, 2);
        // Each field scales back to 0..255 with truncating division, so red 28 reads as 28 * 255 /
        // 31 = 230 and green 10 as 10 * 255 / 63 = 40, recovering the box colour.
        const uint32_t r = (v >> 11) * 255 / 31, g = ((v >> 5) & 63) * 255 / 63, b = (v & 31) * 255 / 31;
        p = r << 16 | g << 8 | b;
      } else {
        // Only the first three bytes of a pixel are read, so the fourth byte of a 32-bit pixel is
        // ignored and the word's top byte is 0.
        p = uint32_t(row[x * (bits / 8)]) | uint32_t(row[x * (bits / 8) + 1]) << 8 | uint32_t(row[x * (bits / 8) + 2]) << 16;
      }
      out[size_t(y) * width + x] = p;
    }
  }
  return out;
}

std::vector<uint8_t> ToYuv(const std::vector<uint32_t>& rgb, int width, int height, uint32_t fourcc) {
  AVPixelFormat format = AV_PIX_FMT_YUV420P;
  if (fourcc == FourCc('N', 'V', '1', '2')) format = AV_PIX_FMT_NV12;
  if (fourcc == FourCc('Y', 'U', 'Y', '2')) format = AV_PIX_FMT_YUYV422;
  // Chroma dimensions round up, so a 175 x 143 picture gets 88 x 72 chroma samples.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  // YUY2 rows hold the width rounded up to even at 2 bytes per pixel; the planar layouts hold the
  // luma plane plus two quarter-size chroma planes, and NV12 keeps the same total in one
  // interleaved plane.
  std::vector<uint8_t> out(format == AV_PIX_FMT_YUYV422 ? size_t(cw) * 4 * height : size_t(width) * height + 2 * size_t(cw) * ch);
  uint8_t* planes[4] = {out.data()};
  int strides[4] = {width};
  if (format == AV_PIX_FMT_YUV420P) {
    const bool yv12 = fourcc == FourCc('Y', 'V', '1', '2');
    uint8_t* second = out.data() + size_t(width) * height;
    uint8_t* third = second + size_t(cw) * ch;
    // YV12 stores V before U, so libswscale's U pointer goes to the third block.
    planes[1] = yv12 ? third : second;
    planes[2] = yv12 ? second : third;
    strides[1] = strides[2] = cw;
  } else if (format == AV_PIX_FMT_NV12) {
    planes[1] = out.data() + size_t(width) * height;
    strides[1] = cw * 2;
  } else {
    strides[0] = cw * 4;
  }
  // The sizes are equal, so nothing is scaled; the source words are read as BGR0 bytes.
  SwsContext* ctx = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, format, SWS_POINT | SWS_ACCURATE_RND,
                                   nullptr, nullptr, nullptr);
  const uint8_t* src[4] = {reinterpret_cast<const uint8_t*>(rgb.data())};
  const int srcStride[4] = {width * 4};
  sws_scale(ctx, src, srcStride, 0, height, planes, strides);
  sws_freeContext(ctx);
  return out;
}

BITMAPINFOHEADER InputHeader(int width, int height, int bits, uint32_t compression) {
  return qv::picture::MakeBitmapHeader(width, height, bits, compression);
}

BITMAPINFO OutputFormat(int width, int height, int bits) {
  BITMAPINFO f{};
  f.bmiHeader = InputHeader(width, height, bits, bits == 16 ? BI_BITFIELDS : BI_RGB);
  f.bmiHeader.biSize = bits == 16 ? 40 : 52;
  if (bits == 16) {
    // Red, green and blue masks of the 5-6-5 layout.
    f.bmiColors[0] = 0xF800;
    f.bmiColors[1] = 0x07E0;
    f.bmiColors[2] = 0x001F;
  }
  return f;
}

double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // Mismatched or empty pictures give 0 instead of a ratio.
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8) {
      const double d = double(int((a[i] >> shift) & 255) - int((b[i] >> shift) & 255));
      sum += d * d;
    }
  const double mse = sum / (double(a.size()) * 3);
  // Identical pictures would put a zero error into the logarithm, so they report 99 dB; a mean
  // squared error of 6.5 gives 10 * log10(65025 / 6.5), about 40 dB.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace qv::codec::testing
