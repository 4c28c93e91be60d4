/*
 * Builds and writes 24-bit BMP files. The row and image sizes are computed first and the 54 header
 * bytes are built from them; WriteBmp24File then joins headers and pixel bytes in one buffer and
 * writes it. A size of 0 from Bmp24ImageBytes marks a picture that cannot be written.
 */
#include "video/render/bmp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "foundation/byte_io.h"

namespace qv::render {

uint32_t Bmp24RowBytes(int width) {
  if (width <= 0) return 0;
  // Adding 3 and clearing the low two bits rounds up to 4: width 13 gives 39 + 3 = 42, which
  // becomes 40.
  return (uint32_t(width) * 3 + 3) & ~3u;
}

uint32_t Bmp24ImageBytes(int width, int height) {
  // A negative height (top-down rows) takes as many bytes as the same positive height.
  uint64_t rows = uint64_t(std::llabs(int64_t(height)));
  uint64_t bytes = uint64_t(Bmp24RowBytes(width)) * rows;
  // The limit keeps the image plus the 54 header bytes within a signed 32-bit file size.
  if (bytes == 0 || bytes > 0x7FFFFFFFull - kBmpHeadersSize) return 0;
  return uint32_t(bytes);
}

std::vector<uint8_t> Bmp24Headers(int width, int height) {
  uint32_t image = Bmp24ImageBytes(width, height);
  ByteWriter w(kBmpHeadersSize);
  w.U8('B').U8('M').U32(image + kBmpHeadersSize).U16(0).U16(0).U32(kBmpHeadersSize);
  // BITMAPINFOHEADER: size, width, height, planes, bit count, compression (BI_RGB), image
  // size, then resolution and palette fields, all 0.
  w.U32(40).I32(width).I32(height).U16(1).U16(24).U32(0).U32(image).Zeros(16);
  return w.Take();
}

bool WriteBmp24File(const char* path, int width, int height, const uint8_t* pixels, size_t size) {
  uint32_t image = Bmp24ImageBytes(width, height);
  if (!path || !*path || !pixels || image == 0 || size < image) return false;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<uint8_t> file = Bmp24Headers(width, height);
  // Only the first image bytes of pixels are copied, so a larger size is accepted.
  file.insert(file.end(), pixels, pixels + image);
  size_t done = 0;
  // write may store fewer bytes than asked, so the loop resumes at done. EINTR retries, while an
  // error or a zero-byte write ends the loop short of the full size.
  while (done < file.size()) {
    ssize_t n = ::write(fd, file.data() + done, file.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  bool ok = done == file.size();
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace qv::render
