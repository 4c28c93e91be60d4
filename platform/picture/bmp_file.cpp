#include "platform/picture/bmp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qv::picture {

namespace {

void PutU16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  PutU16(v, x & 0xFFFF);
  PutU16(v, x >> 16);
}
uint32_t GetU16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t GetU32(const uint8_t* p) { return GetU16(p) | GetU16(p + 2) << 16; }

// File header and the smallest info header.
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
// Slack a file may carry beyond its picture and headers (palettes, colour profiles).
constexpr size_t kFileSlack = size_t(1) << 20;

}  // namespace

uint32_t Bmp24RowBytes(int width) { return PaddedRowBytes(width, 24); }

uint32_t Bmp24ImageBytes(int width, int height) {
  uint64_t rows = uint64_t(std::llabs(int64_t(height)));
  uint64_t bytes = uint64_t(Bmp24RowBytes(width)) * rows;
  if (bytes == 0 || bytes > 0x7FFFFFFFull - kBmpHeadersSize) return 0;
  return uint32_t(bytes);
}

std::vector<uint8_t> Bmp24Headers(int width, int height) {
  const BITMAPINFOHEADER h = MakeBitmapHeader(width, height, 24, BI_RGB);
  const uint32_t image = Bmp24ImageBytes(width, height);
  std::vector<uint8_t> w;
  w.reserve(kBmpHeadersSize);
  w.push_back('B');
  w.push_back('M');
  PutU32(w, image + kBmpHeadersSize);
  PutU32(w, 0);  // two reserved words
  PutU32(w, kBmpHeadersSize);
  PutU32(w, h.biSize);
  PutU32(w, uint32_t(h.biWidth));
  PutU32(w, uint32_t(h.biHeight));
  PutU16(w, h.biPlanes);
  PutU16(w, h.biBitCount);
  PutU32(w, h.biCompression);
  PutU32(w, image);
  for (int i = 0; i < 4; ++i) PutU32(w, 0);  // resolution and palette fields
  return w;
}

bool WriteBmp24File(const char* path, int width, int height, const uint8_t* pixels, size_t size) {
  uint32_t image = Bmp24ImageBytes(width, height);
  if (!path || !*path || !pixels || image == 0 || size < image) return false;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<uint8_t> file = Bmp24Headers(width, height);
  file.insert(file.end(), pixels, pixels + image);
  size_t done = 0;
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

bool ParseBmp(const uint8_t* data, size_t size, BmpPicture* out, size_t maxImageBytes) {
  if (!data || !out || size < kFileHeaderSize + kInfoHeaderSize) return false;
  if (data[0] != 'B' || data[1] != 'M') return false;
  const uint32_t offset = GetU32(data + 10);
  const uint8_t* info = data + kFileHeaderSize;
  const uint32_t infoSize = GetU32(info);
  if (infoSize < kInfoHeaderSize || infoSize > size - kFileHeaderSize) return false;

  const int32_t width = int32_t(GetU32(info + 4));
  const int32_t height = int32_t(GetU32(info + 8));
  const uint32_t planes = GetU16(info + 12), bits = GetU16(info + 14), compression = GetU32(info + 16);
  if (width < 1 || width > kBmpMaxSide || height == 0 || height < -kBmpMaxSide || height > kBmpMaxSide) return false;
  if (planes != 1 || (bits != 24 && bits != 32)) return false;

  if (compression == BI_BITFIELDS) {
    // The masks follow a 40-byte header, or sit inside the longer header versions.
    if (bits != 32) return false;
    const size_t at = kFileHeaderSize + kInfoHeaderSize;
    if (at + 12 > size || (infoSize == kInfoHeaderSize && offset < at + 12)) return false;
    if (GetU32(data + at) != 0xFF0000 || GetU32(data + at + 4) != 0xFF00 || GetU32(data + at + 8) != 0xFF) return false;
  } else if (compression != BI_RGB) {
    return false;
  }

  const BITMAPINFOHEADER header = MakeBitmapHeader(width, height, int(bits), BI_RGB);
  const size_t image = header.biSizeImage;
  if (image == 0 || image > maxImageBytes) return false;
  if (offset < kFileHeaderSize + infoSize || offset > size || size - offset < image) return false;

  out->header = header;
  out->pixels.assign(data + offset, data + offset + image);
  return true;
}

bool ReadBmpFile(const char* path, BmpPicture* out, size_t maxImageBytes) {
  if (!path || !*path || !out) return false;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::vector<uint8_t> file;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            uint64_t(st.st_size) <= uint64_t(maxImageBytes) + kFileSlack;
  if (ok) {
    file.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < file.size()) {
      ssize_t n = ::read(fd, file.data() + done, file.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    file.resize(done);
  }
  ::close(fd);
  return ok && ParseBmp(file.data(), file.size(), out, maxImageBytes);
}

}  // namespace qv::picture
