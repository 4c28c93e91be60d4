// Test pictures for the video codec tests and benchmarks: a smooth moving scene, its packing
// into the callers' layouts, and the picture quality measure.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/picture/bitmap.h"

namespace qv::codec::testing {

// Frame number n of a moving scene, as 0x00RRGGBB words, top row first.
std::vector<uint32_t> MakePicture(int width, int height, int n);
// Bottom-up DIB rows of 16 (5-6-5), 24 or 32 bits, padded to 4 bytes.
std::vector<uint8_t> ToDib(const std::vector<uint32_t>& rgb, int width, int height, int bits);
std::vector<uint32_t> FromDib(const uint8_t* dib, int width, int height, int bits);
// Planar or packed YUV layout of the picture: fourcc I420, YV12, NV12 or YUY2.
std::vector<uint8_t> ToYuv(const std::vector<uint32_t>& rgb, int width, int height, uint32_t fourcc);

BITMAPINFOHEADER InputHeader(int width, int height, int bits, uint32_t compression = BI_RGB);
// The drawing format of a render: bottom-up, 16 bits as 5-6-5 bit fields.
BITMAPINFO OutputFormat(int width, int height, int bits);

// Peak signal-to-noise ratio over the three colour channels, in dB.
double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

constexpr uint32_t FourCc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

}  // namespace qv::codec::testing
