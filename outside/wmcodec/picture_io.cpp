/*
 * Maps video subtypes to picture formats and moves pictures between them and libavcodec's YUV420P
 * frames. Setup of PictureIn or PictureOut records the format and size and computes the picture's
 * byte count. For packed or RGB formats, Setup also builds a frame converter to or from I420 with
 * a scratch I420 buffer; the three planar formats skip the converter. Fill copies the planes into
 * an AVFrame padded to even sides, and Write cuts the frame's top-left corner back into planes,
 * converting afterwards when needed. Fill and Write return false until a Setup has set the format.
 */
#include "outside/wmcodec/picture_io.h"

#include <cstring>

#include "outside/wmcodec/media_types.h"

namespace qv::wmcodec {
namespace {

constexpr uint32_t kI420 = MakeFourCC("I420");
constexpr uint32_t kIYUV = MakeFourCC("IYUV");
constexpr uint32_t kYV12 = MakeFourCC("YV12");

// The order matters: OutputFormats hands this table out as the decoder's offered output types, so
// index 0 is I420 and index 7 is RGB24.
const PictureFormat kFormats[] = {
    {FourCCSubtype(kI420), kI420, 12, kI420},
    {FourCCSubtype(kIYUV), kIYUV, 12, kIYUV},
    {FourCCSubtype(kYV12), kYV12, 12, kYV12},
    {FourCCSubtype(MakeFourCC("YUY2")), MakeFourCC("YUY2"), 16, MakeFourCC("YUY2")},
    {FourCCSubtype(MakeFourCC("UYVY")), MakeFourCC("UYVY"), 16, MakeFourCC("UYVY")},
    {FourCCSubtype(MakeFourCC("YUYV")), MakeFourCC("YUYV"), 16, MakeFourCC("YUYV")},
    {MEDIASUBTYPE_RGB32, BI_RGB, 32, BI_RGB},
    {MEDIASUBTYPE_RGB24, BI_RGB, 24, BI_RGB},
    // 16-bit RGB is BI_RGB in an encoder's input and BI_BITFIELDS in a decoder's output; the
    // converter names 5-6-5 by BI_RGB and 5-5-5 by "RGB5".
    {MEDIASUBTYPE_RGB565, BI_BITFIELDS, 16, BI_RGB},
    {MEDIASUBTYPE_RGB555, BI_BITFIELDS, 16, MakeFourCC("RGB5")},
};

// Only these three go to or from the codec without the converter; YV12 differs from I420 only in
// its chroma order.
bool IsPlanar(const PictureFormat& f) {
  return f.converterCompression == kI420 || f.converterCompression == kIYUV || f.converterCompression == kYV12;
}

BITMAPINFOHEADER ConverterHeader(uint32_t compression, uint16_t bits, int width, int height) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bits;
  h.biCompression = compression;
  h.biSizeImage = uint32_t(qv::pixels::HeaderPictureBytes(h));
  return h;
}

// The picture code's planar 4:2:0 layout: Y, then two chroma planes of (w / 2) x (h / 2).
struct Planes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int cw, ch;
};
Planes PlanesOf(uint8_t* base, int w, int h, bool swapChroma) {
  Planes p;
  // Odd sides round down. For 321 x 241 the chroma planes are 160 x 120, and the first chroma
  // plane starts 321 * 241 = 77361 bytes in.
  p.cw = w / 2;
  p.ch = h / 2;
  p.y = base;
  uint8_t* first = base + size_t(w) * h;
  uint8_t* second = first + size_t(p.cw) * p.ch;
  // YV12 stores V before U, so swapChroma exchanges the two chroma pointers.
  p.u = swapChroma ? second : first;
  p.v = swapChroma ? first : second;
  return p;
}

// Copies a w x h plane into a (dw x dh) one, repeating the last column and row; an empty source
// gives mid-grey.
void PadPlane(const uint8_t* src, int w, int h, uint8_t* dst, int stride, int dw, int dh) {
  for (int y = 0; y < dh; ++y) {
    uint8_t* row = dst + size_t(y) * stride;
    // A zero width or height is possible for the chroma of a one-pixel side; such a plane fills
    // every row with 128 instead of reading an empty source.
    if (w == 0 || h == 0) {
      std::memset(row, 128, size_t(dw));
      continue;
    }
    // Rows past the source repeat its last row. For example, h = 241 padded to dh = 242 copies row
    // 240 twice.
    const uint8_t* s = src + size_t(y < h ? y : h - 1) * w;
    std::memcpy(row, s, size_t(w));
    if (dw > w) std::memset(row + w, s[w - 1], size_t(dw - w));
  }
}

void CutPlane(const uint8_t* src, int stride, uint8_t* dst, int w, int h) {
  for (int y = 0; y < h; ++y) std::memcpy(dst + size_t(y) * w, src + size_t(y) * stride, size_t(w));
}

}  // namespace

const PictureFormat* FindPictureFormat(const GUID& subtype) {
  for (const PictureFormat& f : kFormats)
    if (f.subtype == subtype) return &f;
  return nullptr;
}

const PictureFormat* OutputFormats(size_t* count) {
  *count = sizeof kFormats / sizeof kFormats[0];
  return kFormats;
}

size_t PictureBytes(const PictureFormat& f, int width, int height) {
  return qv::pixels::HeaderPictureBytes(ConverterHeader(f.converterCompression, f.bits, width, height));
}

bool PictureIn::Setup(const PictureFormat& format, int width, int height) {
  if (!PictureSizeOk(width, height)) return false;
  format_ = &format;
  width_ = width;
  height_ = height;
  bytes_ = PictureBytes(format, width, height);
  converter_.reset();
  if (!IsPlanar(format)) {
    converter_ = std::make_unique<qv::pixels::CFrameConverter>();
    const BITMAPINFOHEADER src = ConverterHeader(format.converterCompression, format.bits, width, height);
    const BITMAPINFOHEADER dst = ConverterHeader(kI420, 12, width, height);
    converter_->SetFormat(&src, &dst, 0);
    if (converter_->SourceId() == 0 || converter_->DestinationId() == 0) return false;
    // The scratch I420 picture the converter writes into and Fill reads from.
    i420_.assign(PictureBytes(*FindPictureFormat(FourCCSubtype(kI420)), width, height), 0);
  }
  return bytes_ > 0;
}

bool PictureIn::Fill(const uint8_t* picture, AVFrame* frame) {
  if (format_ == nullptr) return false;
  const uint8_t* planar = picture;
  // YV12 passes straight through with its chroma pointers swapped; converted input is already in
  // I420 order, so the swap is cleared below.
  bool swap = format_->converterCompression == kYV12;
  if (converter_) {
    converter_->Convert(picture, int(bytes_), i420_.data());
    planar = i420_.data();
    swap = false;
  }
  const int dw = EvenUp(width_), dh = EvenUp(height_);
  // The frame is reallocated only when its size or format changes or it has no buffer, so repeated
  // Fills reuse one allocation.
  if (frame->width != dw || frame->height != dh || frame->format != AV_PIX_FMT_YUV420P || !frame->data[0]) {
    av_frame_unref(frame);
    frame->width = dw;
    frame->height = dh;
    frame->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(frame, 0) < 0) return false;
  }
  // av_frame_make_writable copies the buffer when it is shared, so a frame still referenced
  // elsewhere is not overwritten.
  if (av_frame_make_writable(frame) < 0) return false;
  const Planes p = PlanesOf(const_cast<uint8_t*>(planar), width_, height_, swap);
  PadPlane(p.y, width_, height_, frame->data[0], frame->linesize[0], dw, dh);
  PadPlane(p.u, p.cw, p.ch, frame->data[1], frame->linesize[1], dw / 2, dh / 2);
  PadPlane(p.v, p.cw, p.ch, frame->data[2], frame->linesize[2], dw / 2, dh / 2);
  return true;
}

bool PictureOut::Setup(const PictureFormat& format, int width, int height) {
  if (!PictureSizeOk(width, height)) return false;
  format_ = &format;
  width_ = width;
  height_ = height;
  bytes_ = PictureBytes(format, width, height);
  converter_.reset();
  if (!IsPlanar(format)) {
    converter_ = std::make_unique<qv::pixels::CFrameConverter>();
    const BITMAPINFOHEADER src = ConverterHeader(kI420, 12, width, height);
    const BITMAPINFOHEADER dst = ConverterHeader(format.converterCompression, format.bits, width, height);
    converter_->SetFormat(&src, &dst, 0);
    if (converter_->SourceId() == 0 || converter_->DestinationId() == 0) return false;
    i420_.assign(PictureBytes(*FindPictureFormat(FourCCSubtype(kI420)), width, height), 0);
  }
  return bytes_ > 0;
}

bool PictureOut::Write(const AVFrame& frame, uint8_t* out) {
  // The frame must cover at least the announced size; any extra even-rounded row or column is left
  // behind by the cut.
  if (format_ == nullptr || frame.format != AV_PIX_FMT_YUV420P || frame.width < width_ || frame.height < height_)
    return false;
  // Without a converter the planes are cut straight into the caller's buffer; with one, they go to
  // the scratch I420 picture and are converted into out afterwards.
  uint8_t* planar = converter_ ? i420_.data() : out;
  const Planes p = PlanesOf(planar, width_, height_, !converter_ && format_->converterCompression == kYV12);
  CutPlane(frame.data[0], frame.linesize[0], p.y, width_, height_);
  CutPlane(frame.data[1], frame.linesize[1], p.u, p.cw, p.ch);
  CutPlane(frame.data[2], frame.linesize[2], p.v, p.cw, p.ch);
  if (converter_) converter_->Convert(i420_.data(), int(i420_.size()), out);
  return true;
}

}  // namespace qv::wmcodec
