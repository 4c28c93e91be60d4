/*
 * Writes one picture as a 24-bit BMP file. A picture already 24-bit BI_RGB is copied row by row
 * with its padding cleared. Any other format is first checked for length against the bytes its
 * header needs, then converted with a converter set from that header to a 24-bit BI_RGB header of
 * the same size.
 */
#include "video/render/snapshot.h"

#include <vector>

#include "platform/picture/bmp_file.h"
#include "video/render/fx.h"
#include "video/render/row_layout.h"

namespace qv::render {

namespace {
bool IsRgb(const BITMAPINFOHEADER& h) { return h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS; }
}  // namespace

bool WriteSnapshot(const char* path, const uint8_t* picture, size_t bytes, const BITMAPINFOHEADER& format) {
  if (!path || !*path || !picture) return false;
  const int width = format.biWidth, height = format.biHeight;
  const uint32_t outBytes = qv::picture::Bmp24ImageBytes(width, height);
  if (outBytes == 0) return false;

  BITMAPINFOHEADER out = qv::picture::MakeBitmapHeader(width, height, 24, BI_RGB);
  out.biSizeImage = outBytes;

  if (format.biCompression == BI_RGB && format.biBitCount == 24) {
    // Already the file's layout: the rows are copied with their padding cleared.
    if (bytes < outBytes) return false;
    std::vector<uint8_t> image(outBytes);
    const size_t stride = PaddedRowBytes(format);
    // The row count is outBytes divided by the padded 24-bit stride, the same stride
    // Bmp24ImageBytes was built on.
    CopyRows(image.data(), stride, picture, stride, PixelRowBytes(format), outBytes / stride);
    return qv::picture::WriteBmp24File(path, width, height, image.data(), image.size());
  }

  BITMAPINFOHEADER in = format;
  // For RGB input, biSizeImage is replaced by the padded size of its rows, so the length check and
  // the converter see the layout of row_layout.h, whatever the header held.
  if (IsRgb(format)) in.biSizeImage = uint32_t(PaddedRgbBytes(format));
  size_t need = PictureBytesOf(in);
  if (need == 0 || bytes < need) return false;
  ConverterPtr converter = MakeConverter();
  if (!converter) return false;
  std::vector<uint8_t> image(outBytes);
  SetConverterFormat(converter, &in, &out);
  ConvertFrame(converter, picture, int(bytes), image.data());
  return qv::picture::WriteBmp24File(path, width, height, image.data(), image.size());
}

}  // namespace qv::render
