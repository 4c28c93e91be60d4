// Reads arbitrary bytes as a BMP file; a picture it accepts is written back as a 24-bit file and
// must read again with the same size.
#include <cstdint>
#include <cstring>

#include "platform/picture/bmp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::picture::BmpPicture pic;
  if (!qv::picture::ParseBmp(data, size, &pic, size_t(1) << 22)) return 0;
  const BITMAPINFOHEADER& h = pic.header;
  if (pic.pixels.size() != h.biSizeImage) __builtin_trap();
  // Touch every byte, so a short buffer shows under the address sanitizer.
  uint32_t sum = 0;
  for (uint8_t b : pic.pixels) sum += b;
  if (h.biBitCount != 24) return int(sum & 0);
  std::vector<uint8_t> file = qv::picture::Bmp24Headers(h.biWidth, h.biHeight);
  file.insert(file.end(), pic.pixels.begin(), pic.pixels.end());
  qv::picture::BmpPicture again;
  if (!qv::picture::ParseBmp(file.data(), file.size(), &again, size_t(1) << 22) || again.pixels != pic.pixels)
    __builtin_trap();
  return 0;
}
