// The library's own conversion kernels, bit-exact by their fixed integer arithmetic:
// planar 4:2:0 <-> YUY2, RGB32/RGB24 -> YUY2, YUY2/UYVY -> RGB32/RGB24.
// Every routine reads and writes rows top to bottom through the given pointers and signed
// strides, and touches nothing beyond `width` pixels of each row (odd widths included).
#pragma once
#include "video/pixels/bitmap_header.h"

namespace qv::pixels {

// avg(a, b) = (a + b + 1) >> 1, the rounding byte average.
constexpr int Avg(int a, int b) { return (a + b + 1) >> 1; }
// Three quarters of the near chroma row n, one quarter of the far row f.
constexpr int Blend(int n, int f) { return Avg(n, (Avg(f, n) - 1) < 0 ? 0 : Avg(f, n) - 1); }

// Planar 4:2:0 (U = plane 1, V = plane 2) to YUY2 with vertical chroma interpolation; height is
// taken down to an even number. Chroma planes hold width / 2 samples per row; an odd last pixel
// takes the chroma of the pair before it.
using Yv12ToYuy2Fn = void (*)(const BYTE* y, const BYTE* u, const BYTE* v, int width, int yStride, int uvStride,
                              BYTE* dst, int dstStride, int height);
// YUY2 to planar 4:2:0; rowBytes is twice the width; height is taken down to an even number.
using Yuy2ToYv12Fn = void (*)(const BYTE* src, int rowBytes, int srcStride, BYTE* y, BYTE* u, BYTE* v, int yStride,
                              int uvStride, int height);

// The four variants of each: progressive or interlaced, each with the byte-average instruction
// form (ext) or the or/xor/mask form; both forms give identical bytes.
Yv12ToYuy2Fn SelectYV12ToYUY2(bool interlaced, bool ext);
Yuy2ToYv12Fn SelectYUY2ToYV12(bool interlaced, bool ext);

// The progressive ext variants.
void VideoFx_YV12ToYUY2(const BYTE* y, const BYTE* u, const BYTE* v, int width, int yStride, int uvStride, BYTE* dst,
                        int dstStride, int height);
void VideoFx_YUY2ToYV12(const BYTE* src, int rowBytes, int srcStride, BYTE* y, BYTE* u, BYTE* v, int yStride,
                        int uvStride, int height);

// RGB (B, G, R[, X] pixels, bytesPerPixel 3 or 4) to YUY2. Each source row is first copied into
// `staging` (at least width * bytesPerPixel bytes) with the fast copy.
void RgbToYuy2(const BYTE* src, int srcStride, int bytesPerPixel, BYTE* dst, int dstStride, int width, int height,
               BYTE* staging);

// YUY2 (uyvy false) or UYVY (uyvy true) to RGB24 or RGB32 (alpha byte 0xFF), BT.601 limited range.
void PackedYuvToRgb(const BYTE* src, int srcStride, bool uyvy, BYTE* dst, int dstStride, int bytesPerPixel, int width,
                    int height);

}  // namespace qv::pixels
