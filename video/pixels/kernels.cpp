/*
 * Fixed-point kernels for planar 4:2:0 to and from YUY2, RGB to YUY2 and packed YUV to RGB. Each
 * frame routine is a template over an averaging policy, ExtAvg or PlainAvg, whose bytes match; row
 * helpers do the pixel work and offsets are formed in ptrdiff_t so signed strides work. The Select
 * functions return one of four instantiations.
 */
#include "video/pixels/kernels.h"

#include <algorithm>
#include <cstddef>

#include "video/pixels/cpu.h"

namespace qv::pixels {
namespace {

// The two ways of forming the rounding average; they give the same bytes.
struct ExtAvg {
  static inline BYTE Of(BYTE a, BYTE b) { return BYTE((a + b + 1) >> 1); }
};
struct PlainAvg {
  // Rounds like ExtAvg without a wider sum: for 3 and 4, 7 - (6 >> 1) = 4.
  static inline BYTE Of(BYTE a, BYTE b) { return BYTE((a | b) - (((a ^ b) & 0xFE) >> 1)); }
};

// The inner average is lowered by one (not below 0) against double rounding. For n = 100, f = 200:
// m = 150, then Of(100, 149) = 125.
template <class A>
inline BYTE BlendOf(BYTE n, BYTE f) {
  BYTE m = A::Of(f, n);
  return A::Of(n, m == 0 ? 0 : BYTE(m - 1));
}

// One YUY2 row from a luma row and the chosen chroma rows (far rows null: unblended).
template <class A>
void Yuy2Row(const BYTE* y, const BYTE* uN, const BYTE* uF, const BYTE* vN, const BYTE* vF, BYTE* d, int width) {
  const int pairs = width >> 1;
  if (uF == nullptr) {
    for (int j = 0; j < pairs; ++j) {
      d[4 * j] = y[2 * j];
      d[4 * j + 1] = uN[j];
      d[4 * j + 2] = y[2 * j + 1];
      d[4 * j + 3] = vN[j];
    }
  } else {
    for (int j = 0; j < pairs; ++j) {
      d[4 * j] = y[2 * j];
      d[4 * j + 1] = BlendOf<A>(uN[j], uF[j]);
      d[4 * j + 2] = y[2 * j + 1];
      d[4 * j + 3] = BlendOf<A>(vN[j], vF[j]);
    }
  }
  // An odd last pixel gets only its Y and U bytes; with width 1 there is no earlier pair, so U is
  // 128.
  if (width & 1) {
    d[4 * pairs] = y[2 * pairs];
    BYTE u = 128;
    if (pairs > 0) u = uF ? BlendOf<A>(uN[pairs - 1], uF[pairs - 1]) : uN[pairs - 1];
    d[4 * pairs + 1] = u;
  }
}

// An equal near and far row passes null far pointers, which Yuy2Row treats as unblended chroma.
struct Planar420 {
  const BYTE* y;
  const BYTE* u;
  const BYTE* v;
  int yStride, uvStride;
  BYTE* dst;
  int dstStride, width;

  template <class A>
  void Row(int r, int nearRow, int farRow) const {
    const BYTE* uN = u + ptrdiff_t(nearRow) * uvStride;
    const BYTE* vN = v + ptrdiff_t(nearRow) * uvStride;
    const BYTE* uF = farRow == nearRow ? nullptr : u + ptrdiff_t(farRow) * uvStride;
    const BYTE* vF = farRow == nearRow ? nullptr : v + ptrdiff_t(farRow) * uvStride;
    Yuy2Row<A>(y + ptrdiff_t(r) * yStride, uN, uF, vN, vF, dst + ptrdiff_t(r) * dstStride, width);
  }
};

template <class A>
void Yv12ToYuy2Progressive(const BYTE* y, const BYTE* u, const BYTE* v, int width, int yStride, int uvStride,
                           BYTE* dst, int dstStride, int height) {
  const int h = height & ~1;
  if (h < 2 || width <= 0) return;
  const Planar420 p{y, u, v, yStride, uvStride, dst, dstStride, width};
  const int last = h / 2 - 1;
  // The top two and bottom two luma rows take their chroma row unblended; with h = 2 both pairs of
  // calls write rows 0 and 1.
  p.Row<A>(0, 0, 0);
  p.Row<A>(1, 0, 0);
  p.Row<A>(h - 2, last, last);
  p.Row<A>(h - 1, last, last);
  // h is even, so this means h >= 6; at h = 4 the edge rows already cover every row.
  if (h >= 5) {
    for (int k = 1; k <= last - 1; ++k) {
      // The upper row of a pair leans toward the chroma row above, the lower toward the one below:
      // for h = 6, row 2 blends chroma 1 with 0, row 3 chroma 1 with 2.
      p.Row<A>(2 * k, k, k - 1);
      p.Row<A>(2 * k + 1, k, k + 1);
    }
  }
}

template <class A>
void Yv12ToYuy2Interlaced(const BYTE* y, const BYTE* u, const BYTE* v, int width, int yStride, int uvStride,
                          BYTE* dst, int dstStride, int height) {
  const int h = height & ~1;
  if (h < 2 || width <= 0) return;
  const Planar420 p{y, u, v, yStride, uvStride, dst, dstStride, width};
  const int lastChroma = h / 2 - 1;
  auto clampRow = [&](int c) { return std::clamp(c, 0, lastChroma); };
  // Edge rows, each field with its own chroma rows.
  const int top[4] = {0, 1, 0, 1};
  // Rows 0 and 2 take chroma row 0, rows 1 and 3 chroma row 1; at h = 2 the clamp turns 1 into 0
  // and r < h stops after row 1.
  for (int r = 0; r < 4 && r < h; ++r) p.Row<A>(r, clampRow(top[r]), clampRow(top[r]));
  const int bottom[4] = {lastChroma - 1, lastChroma, lastChroma - 1, lastChroma};
  for (int i = 0; i < 4; ++i) {
    int r = h - 4 + i;
    if (r >= 0) p.Row<A>(r, clampRow(bottom[i]), clampRow(bottom[i]));
  }
  // With h even, interior rows exist only from h = 10; up to 8 the edge groups cover everything.
  if (h < 9) return;
  // Interior groups of four rows; a far chroma row past the picture falls back to the near one.
  for (int m = 1; 4 * m < h - 4; ++m) {
    // Rows 4m and 4m + 2 use chroma 2m, rows 4m + 1 and 4m + 3 use 2m + 1, each blended toward the
    // same-parity row two away. For h = 10, m = 1: row 4 blends chroma 2 with 0, row 5 chroma 3
    // with 1.
    const int nearRows[4] = {2 * m, 2 * m + 1, 2 * m, 2 * m + 1};
    const int farRows[4] = {2 * m - 2, 2 * m - 1, 2 * m + 2, 2 * m + 3};
    for (int i = 0; i < 4; ++i) {
      int r = 4 * m + i;
      if (r >= h - 4) break;
      int f = farRows[i] > lastChroma ? nearRows[i] : farRows[i];
      p.Row<A>(r, nearRows[i], f);
    }
  }
}

inline void LumaRow(const BYTE* s, BYTE* y, int width) {
  for (int x = 0; x < width; ++x) y[x] = s[2 * x];
}

template <class A>
void ChromaAverageRow(const BYTE* a, const BYTE* b, BYTE* u, BYTE* v, int pairs) {
  for (int j = 0; j < pairs; ++j) {
    u[j] = A::Of(a[4 * j + 1], b[4 * j + 1]);
    v[j] = A::Of(a[4 * j + 3], b[4 * j + 3]);
  }
}

// Three quarters of row a, one quarter of row b, as avg(a, max(avg(a, b) - 1, 0)).
template <class A>
void ChromaBlendRow(const BYTE* a, const BYTE* b, BYTE* u, BYTE* v, int pairs) {
  for (int j = 0; j < pairs; ++j) {
    u[j] = BlendOf<A>(a[4 * j + 1], b[4 * j + 1]);
    v[j] = BlendOf<A>(a[4 * j + 3], b[4 * j + 3]);
  }
}

template <class A>
void Yuy2ToYv12Progressive(const BYTE* src, int rowBytes, int srcStride, BYTE* y, BYTE* u, BYTE* v, int yStride,
                           int uvStride, int height) {
  const int h = height & ~1;
  const int width = rowBytes / 2;
  // Chroma planes get width / 2 samples, so an odd last pixel's U and V are dropped.
  const int pairs = width / 2;
  for (int k = 0; 2 * k < h; ++k) {
    const BYTE* r0 = src + ptrdiff_t(2 * k) * srcStride;
    const BYTE* r1 = r0 + srcStride;
    LumaRow(r0, y + ptrdiff_t(2 * k) * yStride, width);
    LumaRow(r1, y + ptrdiff_t(2 * k + 1) * yStride, width);
    ChromaAverageRow<A>(r0, r1, u + ptrdiff_t(k) * uvStride, v + ptrdiff_t(k) * uvStride, pairs);
  }
}

template <class A>
void Yuy2ToYv12Interlaced(const BYTE* src, int rowBytes, int srcStride, BYTE* y, BYTE* u, BYTE* v, int yStride,
                          int uvStride, int height) {
  const int h = height & ~1;
  const int width = rowBytes / 2;
  const int pairs = width / 2;
  auto row = [&](int r) { return src + ptrdiff_t(r) * srcStride; };
  for (int r = 0; r < h; ++r) LumaRow(row(r), y + ptrdiff_t(r) * yStride, width);
  int m = 0;
  for (; 4 * m + 3 < h; ++m) {
    // Chroma row 2m weights row 4m by 3/4 and 4m + 2 by 1/4; row 2m + 1 weights 4m + 3 and 4m + 1,
    // so each draws on one field only.
    ChromaBlendRow<A>(row(4 * m), row(4 * m + 2), u + ptrdiff_t(2 * m) * uvStride, v + ptrdiff_t(2 * m) * uvStride,
                      pairs);
    ChromaBlendRow<A>(row(4 * m + 3), row(4 * m + 1), u + ptrdiff_t(2 * m + 1) * uvStride,
                      v + ptrdiff_t(2 * m + 1) * uvStride, pairs);
  }
  // A height of 4n + 2 leaves one pair of rows: its chroma row is their plain average.
  if (4 * m < h)
    ChromaAverageRow<A>(row(4 * m), row(4 * m + 1), u + ptrdiff_t(2 * m) * uvStride, v + ptrdiff_t(2 * m) * uvStride,
                        pairs);
}

// Scaled by 32768: black gives 540672 >> 15 = 16, white gives 7716627 >> 15 = 235.
inline int LumaOf(int b, int g, int r) { return (8414 * r + 16519 * g + 3208 * b + 540672) >> 15; }

inline BYTE Sat(int x) { return BYTE(x < 0 ? 0 : (x > 255 ? 255 : x)); }

// U and V of a pixel pair from its summed blue and red and its two lumas.
inline void PairChroma(int b01, int r01, int y0, int y1, BYTE& u, BYTE& v) {
  // For mid grey (all channels 128, both lumas 126), dB = -1 and U = (-16244 + 8421376) >> 16 =
  // 128.
  const int s = (y0 + y1 - 32) * 19077;
  const int dB = (b01 * 16384 - s) >> 14;
  const int dR = (r01 * 16384 - s) >> 14;
  u = Sat((dB * 16244 + 8421376) >> 16);
  v = Sat((dR * 20531 + 8421376) >> 16);
}

template <int BPP>
void RgbRowToYuy2(const BYTE* s, BYTE* d, int width) {
  const int pairs = width >> 1;
  for (int j = 0; j < pairs; ++j) {
    const BYTE* p0 = s + 2 * j * BPP;
    const BYTE* p1 = p0 + BPP;
    const int y0 = LumaOf(p0[0], p0[1], p0[2]);
    const int y1 = LumaOf(p1[0], p1[1], p1[2]);
    BYTE u, v;
    PairChroma(p0[0] + p1[0], p0[2] + p1[2], y0, y1, u, v);
    d[4 * j] = BYTE(y0);
    d[4 * j + 1] = u;
    d[4 * j + 2] = BYTE(y1);
    d[4 * j + 3] = v;
  }
  if (width & 1) {  // a lone last pixel pairs with itself
    const BYTE* p0 = s + 2 * pairs * BPP;
    const int y0 = LumaOf(p0[0], p0[1], p0[2]);
    BYTE u, v;
    PairChroma(2 * p0[0], 2 * p0[2], y0, y0, u, v);
    d[4 * pairs] = BYTE(y0);
    d[4 * pairs + 1] = u;
  }
}

inline void StorePixel(BYTE* d, int bpp, int y, int cu, int cv) {
  // cu and cv are twice the offset from 128, so a pixel may pass one sample doubled or two summed.
  // With y = 235 and no chroma all three channels reach 255; with y = 16, 0.
  const int t = 19077 * (y - 16) + 8192;
  const int r = (t + 13075 * cv) >> 14;
  const int g = (t - 3209 * cu - 6660 * cv) >> 14;
  const int b = (t + 16525 * cu) >> 14;
  d[0] = Sat(b);
  d[1] = Sat(g);
  d[2] = Sat(r);
  if (bpp == 4) d[3] = 0xFF;
}

template <bool UYVY, int BPP>
void PackedRowToRgb(const BYTE* s, BYTE* d, int width) {
  constexpr int kY0 = UYVY ? 1 : 0, kU = UYVY ? 0 : 1, kY1 = UYVY ? 3 : 2, kV = UYVY ? 2 : 3;
  const int pairs = width >> 1;
  for (int j = 0; j < pairs; ++j) {
    const BYTE* g = s + 4 * j;
    const int u = g[kU], v = g[kV];
    int u2 = u, v2 = v;
    // The second pixel averages this pair's chroma with the next pair's; the last pair uses its
    // own twice.
    if (j + 1 < pairs) {
      u2 = g[4 + kU];
      v2 = g[4 + kV];
    }
    StorePixel(d + 2 * j * BPP, BPP, g[kY0], 2 * (u - 128), 2 * (v - 128));
    StorePixel(d + (2 * j + 1) * BPP, BPP, g[kY1], u + u2 - 256, v + v2 - 256);
  }
  if (width & 1) {  // a lone last pixel takes the chroma of the pair before it
    const BYTE* g = s + 4 * pairs;
    int cu = 0, cv = 0;
    if (pairs > 0) {
      // kU - 4 and kV - 4 reach back into the previous group; with width 1 the chroma stays 0 and
      // the pixel is grey.
      cu = 2 * (g[kU - 4] - 128);
      cv = 2 * (g[kV - 4] - 128);
    }
    StorePixel(d + 2 * pairs * BPP, BPP, g[UYVY ? 1 : 0], cu, cv);
  }
}

}  // namespace

Yv12ToYuy2Fn SelectYV12ToYUY2(bool interlaced, bool ext) {
  if (interlaced) return ext ? Yv12ToYuy2Interlaced<ExtAvg> : Yv12ToYuy2Interlaced<PlainAvg>;
  return ext ? Yv12ToYuy2Progressive<ExtAvg> : Yv12ToYuy2Progressive<PlainAvg>;
}

Yuy2ToYv12Fn SelectYUY2ToYV12(bool interlaced, bool ext) {
  if (interlaced) return ext ? Yuy2ToYv12Interlaced<ExtAvg> : Yuy2ToYv12Interlaced<PlainAvg>;
  return ext ? Yuy2ToYv12Progressive<ExtAvg> : Yuy2ToYv12Progressive<PlainAvg>;
}

void VideoFx_YV12ToYUY2(const BYTE* y, const BYTE* u, const BYTE* v, int width, int yStride, int uvStride, BYTE* dst,
                        int dstStride, int height) {
  Yv12ToYuy2Progressive<ExtAvg>(y, u, v, width, yStride, uvStride, dst, dstStride, height);
}

void VideoFx_YUY2ToYV12(const BYTE* src, int rowBytes, int srcStride, BYTE* y, BYTE* u, BYTE* v, int yStride,
                        int uvStride, int height) {
  Yuy2ToYv12Progressive<ExtAvg>(src, rowBytes, srcStride, y, u, v, yStride, uvStride, height);
}

void RgbToYuy2(const BYTE* src, int srcStride, int bytesPerPixel, BYTE* dst, int dstStride, int width, int height,
               BYTE* staging) {
  // Staging must hold rowBytes: width 5 at 3 bytes is 15, of which 8 go through the chosen routine
  // and 7 byte by byte.
  const unsigned rowBytes = unsigned(width * bytesPerPixel);
  for (int r = 0; r < height; ++r) {
    VideoFx_FastCopy(staging, src + ptrdiff_t(r) * srcStride, rowBytes);
    BYTE* d = dst + ptrdiff_t(r) * dstStride;
    if (bytesPerPixel == 4)
      RgbRowToYuy2<4>(staging, d, width);
    else
      RgbRowToYuy2<3>(staging, d, width);
  }
}

void PackedYuvToRgb(const BYTE* src, int srcStride, bool uyvy, BYTE* dst, int dstStride, int bytesPerPixel, int width,
                    int height) {
  using RowFn = void (*)(const BYTE*, BYTE*, int);
  RowFn fn = uyvy ? (bytesPerPixel == 4 ? PackedRowToRgb<true, 4> : PackedRowToRgb<true, 3>)
                  : (bytesPerPixel == 4 ? PackedRowToRgb<false, 4> : PackedRowToRgb<false, 3>);
  for (int r = 0; r < height; ++r) fn(src + ptrdiff_t(r) * srcStride, dst + ptrdiff_t(r) * dstStride, width);
}

}  // namespace qv::pixels
