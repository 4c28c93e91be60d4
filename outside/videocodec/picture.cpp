/*
 * Maps a caller's bitmap header to a libav pixel format, picture size and plane pointers, and
 * converts pictures from one layout to another. InputLayout checks an encoder's input header and
 * gives its byte count; DescribeInput then lays the same layout over the caller's buffer.
 * CheckOutput and DescribeOutput do the same for a decoder's output format, refusing one whose
 * biSizeImage cannot hold the picture. Converter::Convert first tries libyuv for same-size pairs,
 * then falls back to a cached libswscale context, copying an unpadded source into its own padded
 * buffer before handing it over.
 */
#include "outside/videocodec/picture.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <libyuv.h>

#include <cstring>

namespace qv::codec {

namespace {

// Packs the first character into the lowest byte, so the value's bytes in little-endian memory
// spell the code in order, matching biCompression values.
constexpr uint32_t FourCc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kIYUV = FourCc('I', 'Y', 'U', 'V');
constexpr uint32_t kYV12 = FourCc('Y', 'V', '1', '2');
constexpr uint32_t kNV12 = FourCc('N', 'V', '1', '2');
constexpr uint32_t kYUY2 = FourCc('Y', 'U', 'Y', '2');
constexpr uint32_t kYUYV = FourCc('Y', 'U', 'Y', 'V');
constexpr uint32_t kUYVY = FourCc('U', 'Y', 'V', 'Y');

// Rows of a DIB are padded to whole 32-bit words; for example 33 pixels at 24 bits give 33 * 24 +
// 31 = 823, / 32 = 25 words, * 4 = 100 bytes, one more than the 99 the pixels need.
uint32_t DibStride(int width, int bits) { return (uint32_t(width) * uint32_t(bits) + 31) / 32 * 4; }

bool IsRgb(const BITMAPINFOHEADER& h) { return h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS; }

}  // namespace

bool InputLayout(const BITMAPINFOHEADER& h, AVPixelFormat* format, int* width, int* height, uint32_t* bytes) {
  const int w = h.biWidth;
  const int64_t signedHeight = h.biHeight;
  // A negative biHeight marks a top-down picture; the magnitude is taken in 64 bits so that
  // negating the lowest int cannot overflow before the range check.
  const int ht = int(signedHeight < 0 ? -signedHeight : signedHeight);
  if (w < 1 || w > kMaxSide || ht < 1 || ht > kMaxSide) return false;
  // Chroma sides are rounded up, so an odd width such as 33 still gets 17 chroma columns.
  const uint32_t cw = uint32_t(w + 1) / 2, ch = uint32_t(ht + 1) / 2;
  AVPixelFormat f = AV_PIX_FMT_NONE;
  uint32_t size = 0;
  if (IsRgb(h)) {
    // 24 bits is taken only with BI_RGB, while 32 bits takes either compression.
    if (h.biBitCount == 24 && h.biCompression == BI_RGB) f = AV_PIX_FMT_BGR24;
    if (h.biBitCount == 32) f = AV_PIX_FMT_BGR0;
    // For 16 bits, BI_RGB means 5-5-5 and BI_BITFIELDS is taken as 5-6-5.
    if (h.biBitCount == 16) f = h.biCompression == BI_RGB ? AV_PIX_FMT_RGB555LE : AV_PIX_FMT_RGB565LE;
    // For example 176 x 144 at 24 bits: a stride of 528 bytes times 144 rows is 76032 bytes.
    size = DibStride(w, h.biBitCount) * uint32_t(ht);
  } else if (h.biCompression == BI_I420 || h.biCompression == kIYUV || h.biCompression == kYV12) {
    f = AV_PIX_FMT_YUV420P;
    // The Y plane plus two quarter-size chroma planes; for 34 x 6 this is 204 + 2 * 17 * 3 = 306
    // bytes.
    size = uint32_t(w) * ht + 2 * cw * ch;
  } else if (h.biCompression == kNV12) {
    f = AV_PIX_FMT_NV12;
    size = uint32_t(w) * ht + 2 * cw * ch;
  } else if (h.biCompression == kYUY2 || h.biCompression == kYUYV || h.biCompression == kUYVY) {
    f = h.biCompression == kUYVY ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_YUYV422;
    // Packed 4:2:2 uses 4 bytes for each pair of pixels, so 34 and 33 pixels wide both give 17 * 4
    // = 68 bytes a row.
    size = cw * 4 * uint32_t(ht);
  }
  // Any other depth or compression (8-bit RGB, for one) is refused, and the output arguments are
  // left untouched.
  if (f == AV_PIX_FMT_NONE) return false;
  *format = f;
  *width = w;
  *height = ht;
  *bytes = size;
  return true;
}

Picture DescribeInput(const BITMAPINFOHEADER& h, const uint8_t* buffer) {
  Picture p;
  uint32_t bytes = 0;
  // On an unsupported header the picture comes back with format AV_PIX_FMT_NONE and no planes.
  if (!InputLayout(h, &p.format, &p.width, &p.height, &bytes)) return p;
  uint8_t* b = const_cast<uint8_t*>(buffer);  // read only; swscale's plane type is not const
  const int w = p.width, ht = p.height, cw = (w + 1) / 2, ch = (ht + 1) / 2;
  if (IsRgb(h)) {
    const int stride = int(DibStride(w, h.biBitCount));
    // For example 7 rows at a stride of 100 start at b + 600 with stride -100, so row 0 of the
    // picture is the top row of the image.
    if (h.biHeight > 0) {  // bottom-up: start at the last row in memory
      p.data[0] = b + ptrdiff_t(ht - 1) * stride;
      p.stride[0] = -stride;
    } else {
      p.data[0] = b;
      p.stride[0] = stride;
    }
  } else if (p.format == AV_PIX_FMT_YUV420P) {
    uint8_t* second = b + ptrdiff_t(w) * ht;
    uint8_t* third = second + ptrdiff_t(cw) * ch;
    // YV12 keeps the same plane sizes as I420 but stores V before U, so only the two chroma
    // pointers swap.
    const bool yv12 = h.biCompression == kYV12;  // V plane first
    p.data[0] = b;
    p.data[1] = yv12 ? third : second;
    p.data[2] = yv12 ? second : third;
    p.stride[0] = w;
    p.stride[1] = p.stride[2] = cw;
  } else if (p.format == AV_PIX_FMT_NV12) {
    p.data[0] = b;
    p.data[1] = b + ptrdiff_t(w) * ht;
    p.stride[0] = w;
    // NV12's second plane interleaves U and V, so each chroma row holds cw pairs.
    p.stride[1] = cw * 2;
  } else {
    p.data[0] = b;
    // YUYV and UYVY are a single packed plane of 4 bytes for each two pixels.
    p.stride[0] = cw * 4;
  }
  return p;
}

// Fills out only when the format is one the decoder writes and fits in biSizeImage; otherwise
// returns false with out untouched.
bool CheckOutput(const BITMAPINFO& f, OutputLayout* out) {
  const BITMAPINFOHEADER& h = f.bmiHeader;
  const int w = h.biWidth;
  const int64_t signedHeight = h.biHeight;
  const int ht = int(signedHeight < 0 ? -signedHeight : signedHeight);
  if (w < 1 || w > kMaxSide || ht < 1 || ht > kMaxSide || h.biPlanes != 1) return false;
  AVPixelFormat fmt = AV_PIX_FMT_NONE;
  // 32-bit output is written as BGRA and 16-bit BI_RGB as 5-5-5.
  if (h.biCompression == BI_RGB) {
    if (h.biBitCount == 32) fmt = AV_PIX_FMT_BGRA;
    if (h.biBitCount == 24) fmt = AV_PIX_FMT_BGR24;
    if (h.biBitCount == 16) fmt = AV_PIX_FMT_RGB555LE;
  } else if (h.biCompression == BI_BITFIELDS && h.biBitCount == 16 && f.bmiColors[0] == 0xF800 &&
             f.bmiColors[1] == 0x07E0 && f.bmiColors[2] == 0x001F) {
    fmt = AV_PIX_FMT_RGB565LE;
  }
  if (fmt == AV_PIX_FMT_NONE) return false;
  const uint32_t stride = DibStride(w, h.biBitCount);
  // For example 176 x 144 at 32 bits needs 704 * 144 = 101376 bytes; a biSizeImage one byte
  // smaller is refused.
  const uint64_t bytes = uint64_t(stride) * uint32_t(ht);
  if (bytes > h.biSizeImage) return false;  // never write past what the caller sized
  *out = OutputLayout{fmt, w, ht, h.biHeight > 0, int(stride), uint32_t(bytes)};
  return true;
}

// Mirrors the RGB case of DescribeInput: a bottom-up output starts at its last row in memory and
// walks with a negative stride.
Picture DescribeOutput(const OutputLayout& l, uint8_t* buffer) {
  Picture p;
  p.format = l.format;
  p.width = l.width;
  p.height = l.height;
  p.data[0] = l.bottomUp ? buffer + ptrdiff_t(l.height - 1) * l.stride : buffer;
  p.stride[0] = l.bottomUp ? -l.stride : l.stride;
  return p;
}

// sws_freeContext accepts a null context, so a Converter that never converted can be destroyed.
Converter::~Converter() { sws_freeContext(ctx_); }

namespace {

// The conversions libyuv has a routine for, at the same size: decoder pictures (I420) and the
// test codec's B,G,R rows into the drawing's layouts. libyuv's "ARGB" is B,G,R,A in memory (the
// 32-bit bitmap layout) and its "RGB24" is B,G,R. Reads nothing past a row, so the caller's
// planes need no padding. False when libyuv has no route for the pair.
bool ConvertWithLibyuv(const Picture& f, const Picture& t) {
  // None of the libyuv routines used here scale, so a size change always falls through to
  // libswscale.
  if (f.width != t.width || f.height != t.height) return false;
  const int w = f.width, h = f.height;
  if (f.format == AV_PIX_FMT_YUV420P) {
    const uint8_t *y = f.data[0], *u = f.data[1], *v = f.data[2];
    const int ys = f.stride[0], us = f.stride[1], vs = f.stride[2];
    switch (t.format) {
      // BGRA and BGR0 share one byte order in memory, so both take the same routine.
      case AV_PIX_FMT_BGRA:
      case AV_PIX_FMT_BGR0:
        return libyuv::I420ToARGB(y, ys, u, us, v, vs, t.data[0], t.stride[0], w, h) == 0;
      case AV_PIX_FMT_BGR24:
        return libyuv::I420ToRGB24(y, ys, u, us, v, vs, t.data[0], t.stride[0], w, h) == 0;
      case AV_PIX_FMT_RGB565LE:
        return libyuv::I420ToRGB565(y, ys, u, us, v, vs, t.data[0], t.stride[0], w, h) == 0;
      default:
        return false;
    }
  }
  if (f.format == AV_PIX_FMT_BGR24) {
    switch (t.format) {
      case AV_PIX_FMT_BGRA:
      case AV_PIX_FMT_BGR0:
        return libyuv::RGB24ToARGB(f.data[0], f.stride[0], t.data[0], t.stride[0], w, h) == 0;
      // Same format and size: rows are copied one by one, w * 3 bytes each, so the padding bytes
      // and either stride sign are respected.
      case AV_PIX_FMT_BGR24:
        for (int r = 0; r < h; ++r)
          std::memcpy(t.data[0] + ptrdiff_t(r) * t.stride[0], f.data[0] + ptrdiff_t(r) * f.stride[0], size_t(w) * 3);
        return true;
      default:
        return false;
    }
  }
  // Any other source format has no libyuv route here.
  return false;
}

}  // namespace

bool Converter::Convert(const Picture& from, const Picture& to) {
  if (ConvertWithLibyuv(from, to)) return true;
  // Sizes differ when a decoder's picture is drawn into an output format of another size.
  const bool scaled = from.width != to.width || from.height != to.height;
  // 16-bit outputs lack full chroma interpolation, which libswscale would otherwise pick (and
  // warn about) for unsubsampled sources. No accurate rounding: its cost is several times the
  // conversion's for at most a level of difference.
  const bool sixteen = to.format == AV_PIX_FMT_RGB565LE || to.format == AV_PIX_FMT_RGB555LE;
  // For example a 16-bit output always gets fast bilinear; a 24-bit output of the same size gets
  // point sampling, since no pixel needs interpolating.
  const int flags = sixteen ? SWS_FAST_BILINEAR : (scaled ? SWS_BILINEAR : SWS_POINT);
  // The cached context is reused while the sizes, formats and flags stay the same, and is rebuilt
  // when any of them changes.
  ctx_ = sws_getCachedContext(ctx_, from.width, from.height, from.format, to.width, to.height, to.format, flags,
                              nullptr, nullptr, nullptr);
  if (!ctx_) return false;
  if (from.padded) return sws_scale(ctx_, from.data, from.stride, 0, from.height, to.data, to.stride) == to.height;
  // The caller's planes end where its buffer ends: convert from a padded copy.
  const int bytes = av_image_get_buffer_size(from.format, from.width, from.height, 32);
  if (bytes <= 0) return false;
  // The copy's planes are 32-byte aligned and kSourcePadding bytes follow the last one, so reads
  // past a row's end stay in copy_.
  copy_.resize(size_t(bytes) + kSourcePadding);
  uint8_t* data[4] = {};
  int stride[4] = {};
  if (av_image_fill_arrays(data, stride, copy_.data(), from.format, from.width, from.height, 32) < 0) return false;
  const uint8_t* planes[4] = {from.data[0], from.data[1], from.data[2], from.data[3]};
  // The copy's strides are positive, so a bottom-up source walked with a negative stride lands top
  // row first.
  av_image_copy(data, stride, planes, from.stride, from.format, from.width, from.height);
  // Success means libswscale wrote every row of the output.
  return sws_scale(ctx_, data, stride, 0, from.height, to.data, to.stride) == to.height;
}

}  // namespace qv::codec
