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
  std::vector<uint8_t> image(outBytes);

  if (format.biCompression == BI_RGB && format.biBitCount == 24) {
    // Already 24 bits: only the rows are laid out again.
    if (bytes < DrawnRowBytes(format) * size_t(height < 0 ? -height : height)) return false;
    PadRgbRows(image.data(), picture, format);
    return qv::picture::WriteBmp24File(path, width, height, image.data(), image.size());
  }

  // The converter reads RGB rows padded to 4 bytes.
  std::vector<uint8_t> padded;
  const uint8_t* source = picture;
  BITMAPINFOHEADER in = format;
  if (IsRgb(format)) {
    if (bytes < DrawnRowBytes(format) * size_t(height < 0 ? -height : height)) return false;
    if (RowsNeedPacking(format)) {
      padded.resize(PaddedRgbBytes(format));
      PadRgbRows(padded.data(), picture, format);
      source = padded.data();
      bytes = padded.size();
    }
    in.biSizeImage = uint32_t(PaddedRgbBytes(format));
  }
  size_t need = PictureBytesOf(in);
  if (need == 0 || bytes < need) return false;
  ConverterPtr converter = MakeConverter();
  if (!converter) return false;
  SetConverterFormat(converter, &in, &out);
  ConvertFrame(converter, source, int(bytes), image.data());
  return qv::picture::WriteBmp24File(path, width, height, image.data(), image.size());
}

}  // namespace qv::render
