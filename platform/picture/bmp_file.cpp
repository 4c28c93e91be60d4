/*
 * Writes 24-bit BMP files and reads BMP data into a BmpPicture, then expands pictures to ARGB.
 * Bmp24Headers builds the file and info headers that WriteBmp24File puts before the pixel rows.
 * Reading runs ReadBmpFile, then ParseBmp, then ParseInfo, which checks offsets and sizes against
 * the buffer before copying rows, palette and masks. BmpToArgb takes a picture as ParseInfo leaves
 * it: rows padded to 4 bytes, bottom-up unless the height is negative, and zero masks standing for
 * the default layouts. All multi-byte fields are little-endian.
 */
#include "platform/picture/bmp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace qv::picture {

namespace {

// Appends little-endian: PutU32(0x12345678) pushes 78 56 34 12.
void PutU16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  PutU16(v, x & 0xFFFF);
  PutU16(v, x >> 16);
}
// Reads little-endian fields; the caller has already checked that the bytes lie inside the buffer.
uint32_t GetU16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t GetU32(const uint8_t* p) { return GetU16(p) | GetU16(p + 2) << 16; }

// File header and the smallest info header.
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
// Slack a file may carry beyond its picture and headers (palettes, colour profiles).
constexpr size_t kFileSlack = size_t(1) << 20;

}  // namespace

uint32_t Bmp24RowBytes(int width) { return PaddedRowBytes(width, 24); }

// Rows are padded per row, e.g. width 3 gives (72 + 31) / 32 * 4 = 12 bytes, and height -2 gives
// 24 bytes. Zero means empty or too large to fit a signed 32-bit file size along with the headers.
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
  // Writes the 14-byte file header ('BM', total size, reserved words, pixel offset), then the
  // 40-byte info header, so pixels start right after it.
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
  // Uses Bmp24ImageBytes rather than h.biSizeImage, so the size field matches the bytes actually
  // appended.
  PutU32(w, image);
  for (int i = 0; i < 4; ++i) PutU32(w, 0);  // resolution and palette fields
  return w;
}

bool WriteBmp24File(const char* path, int width, int height, const uint8_t* pixels, size_t size) {
  uint32_t image = Bmp24ImageBytes(width, height);
  // Only the first `image` bytes of pixels are written; a larger buffer is allowed.
  if (!path || !*path || !pixels || image == 0 || size < image) return false;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<uint8_t> file = Bmp24Headers(width, height);
  file.insert(file.end(), pixels, pixels + image);
  size_t done = 0;
  // Retries writes cut short by a signal; a zero or failed write stops the loop and the size check
  // below reports it.
  while (done < file.size()) {
    ssize_t n = ::write(fd, file.data() + done, file.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  bool ok = done == file.size();
  // A failing close also counts as a failed write.
  if (::close(fd) != 0) ok = false;
  return ok;
}

namespace {

// A contiguous, nonzero colour mask of at most 8 bits... or wider (scaled down): its shift and
// bit count.
bool MaskShape(uint32_t mask, int* shift, int* bits) {
  // Example: 0x3E0 gives shift 5 and m = 0x1F; 0x1F & 0x20 is 0, so it is contiguous with 5 bits.
  // 0x5 gives m = 5, and 5 & 6 is nonzero, so it is rejected.
  if (mask == 0) return false;
  int s = __builtin_ctz(mask);
  uint32_t m = mask >> s;
  if ((m & (m + 1)) != 0) return false;  // not contiguous
  *shift = s;
  *bits = __builtin_popcount(m);
  return true;
}

// Scales a field to 0..255: with mask 0x1F, value 31 gives 255 and value 16 gives 16 * 255 / 31 =
// 131. A bad mask yields 0.
uint32_t Channel(uint32_t v, uint32_t mask) {
  int shift = 0, bits = 0;
  if (!MaskShape(mask, &shift, &bits)) return 0;
  uint64_t x = (v & mask) >> shift;
  uint64_t maxv = (uint64_t(1) << bits) - 1;
  return uint32_t(x * 255 / maxv);
}

// Reads the info header at infoAt. pixelOffset: where the rows start (a file's data offset), or
// SIZE_MAX for right after the colour table (icons).
bool ParseInfo(const uint8_t* data, size_t size, size_t infoAt, size_t pixelOffset, int heightDivisor,
               bool anyDepth, size_t maxImageBytes, BmpPicture* out, size_t* consumed) {
  // Compared by subtraction so infoAt + 40 cannot overflow.
  if (infoAt > size || size - infoAt < kInfoHeaderSize) return false;
  const uint8_t* info = data + infoAt;
  const uint32_t infoSize = GetU32(info);
  // Longer header versions are accepted; anything after the first 40 bytes is skipped.
  if (infoSize < kInfoHeaderSize || infoSize > size - infoAt) return false;

  const int32_t width = int32_t(GetU32(info + 4));
  int32_t height = int32_t(GetU32(info + 8));
  const uint32_t planes = GetU16(info + 12), bits = GetU16(info + 14), compression = GetU32(info + 16);
  // A positive height is divided, e.g. 64 with divisor 2 gives 32 rows; a top-down height is
  // refused then.
  if (heightDivisor > 1) {
    if (height <= 0) return false;
    height /= heightDivisor;
  }
  if (width < 1 || width > kBmpMaxSide || height == 0 || height < -kBmpMaxSide || height > kBmpMaxSide) return false;
  if (planes != 1) return false;
  // Only anyDepth admits palette depths and 16 bits; otherwise 24 and 32 bits alone pass.
  if (anyDepth) {
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  } else if (bits != 24 && bits != 32) {
    return false;
  }

  size_t tableAt = infoAt + infoSize;
  uint32_t masks[3] = {0, 0, 0};
  if (compression == BI_BITFIELDS) {
    // The masks follow a 40-byte header, or sit inside the longer header versions.
    if (bits != 32 && !(anyDepth && bits == 16)) return false;
    // The masks always sit right after the first 40 bytes; with a bare 40-byte header they come
    // after it, so the palette moves past them and a file's pixel offset may not point into them.
    const size_t at = infoAt + kInfoHeaderSize;
    if (at + 12 > size) return false;
    if (infoSize == kInfoHeaderSize) {
      if (pixelOffset != SIZE_MAX && pixelOffset < at + 12) return false;
      tableAt = at + 12;
    }
    for (int i = 0; i < 3; ++i) masks[i] = GetU32(data + at + 4 * i);
    // Without anyDepth only the standard 8-8-8 layout is accepted, so the picture can be stored as
    // plain RGB.
    if (!anyDepth) {
      if (masks[0] != 0xFF0000 || masks[1] != 0xFF00 || masks[2] != 0xFF) return false;
    } else {
      int s = 0, b = 0;
      for (uint32_t m : masks)
        if (!MaskShape(m, &s, &b) || (bits == 16 && m > 0xFFFF)) return false;
    }
  } else if (compression != BI_RGB) {
    return false;
  } else if (bits == 16) {
    // Plain 16-bit pictures use 5-5-5 channels; plain 32-bit ones use 8-8-8.
    masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
  } else if (bits == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }

  std::vector<uint32_t> palette;
  if (bits <= 8) {
    const uint32_t used = GetU32(info + 32);
    // A zero colour count means the full table, e.g. 4 bits give 16 entries (64 bytes). The
    // division keeps the size check free of overflow.
    const uint32_t entries = used ? used : (1u << bits);
    if (entries > 256) return false;
    if (tableAt > size || (size - tableAt) / 4 < entries) return false;
    palette.resize(entries);
    for (uint32_t i = 0; i < entries; ++i) palette[i] = GetU32(data + tableAt + 4 * i);
    tableAt += size_t(entries) * 4;
  }

  // Without anyDepth the header is recorded as BI_RGB even for bit-field input, which has passed
  // the standard-mask check above. The size counts padded rows, e.g. 1 bit and width 10 give 4
  // bytes per row; zero means a size that does not fit in 32 bits.
  const BITMAPINFOHEADER header = MakeBitmapHeader(width, height, int(bits), anyDepth ? compression : BI_RGB);
  const size_t image = header.biSizeImage;
  if (image == 0 || image > maxImageBytes) return false;
  size_t start = pixelOffset;
  if (start == SIZE_MAX) {
    start = tableAt;
  } else if (start < infoAt + infoSize) {
    return false;
  }
  if (start > size || size - start < image) return false;

  out->header = header;
  out->pixels.assign(data + start, data + start + image);
  out->palette = std::move(palette);
  // Masks are zeroed without anyDepth; BmpToArgb then falls back to the default layouts.
  for (int i = 0; i < 3; ++i) out->masks[i] = anyDepth ? masks[i] : 0;
  // consumed marks the first byte after the picture.
  if (consumed) *consumed = start + image;
  return true;
}

}  // namespace

bool ParseBmp(const uint8_t* data, size_t size, BmpPicture* out, size_t maxImageBytes, bool anyDepth) {
  // The 14-byte file header and a 40-byte info header must both be present before any field is
  // read.
  if (!data || !out || size < kFileHeaderSize + kInfoHeaderSize) return false;
  if (data[0] != 'B' || data[1] != 'M') return false;
  // The file header's pixel offset is at byte 10; the info header starts at byte 14.
  const uint32_t offset = GetU32(data + 10);
  return ParseInfo(data, size, kFileHeaderSize, offset, 1, anyDepth, maxImageBytes, out, nullptr);
}

void BmpToArgb(const BmpPicture& pic, bool useAlpha, std::vector<uint32_t>* argb) {
  const int width = pic.header.biWidth;
  const int rows = pic.header.biHeight < 0 ? -pic.header.biHeight : pic.header.biHeight;
  const int bits = pic.header.biBitCount;
  const size_t stride = PaddedRowBytes(width, bits);
  // The output starts opaque white; a picture shorter than its padded rows is left that way.
  argb->assign(size_t(width) * size_t(rows), 0xFFFFFFFFu);
  if (pic.pixels.size() < stride * size_t(rows)) return;
  uint32_t masks[3] = {pic.masks[0], pic.masks[1], pic.masks[2]};
  // Zero masks come from BI_RGB input or from parsing without anyDepth; they get the 5-5-5 or
  // 8-8-8 defaults.
  if (masks[0] == 0 && bits >= 16) {
    masks[0] = bits == 16 ? 0x7C00 : 0xFF0000;
    masks[1] = bits == 16 ? 0x3E0 : 0xFF00;
    masks[2] = bits == 16 ? 0x1F : 0xFF;
  }
  for (int y = 0; y < rows; ++y) {
    // Output rows are top-down: for a bottom-up picture, output row 0 reads the last stored row.
    const uint8_t* src = pic.pixels.data() + stride * size_t(pic.header.biHeight < 0 ? y : rows - 1 - y);
    uint32_t* dst = argb->data() + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) {
      uint32_t c = 0xFF000000u;
      if (bits <= 8) {
        const int perByte = 8 / bits;
        // The leftmost pixel sits in the high bits: with 4 bits, x = 2 reads the high nibble of
        // byte 1 and x = 3 the low nibble.
        const uint32_t idx = (src[x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1u << bits) - 1);
        // An index past the palette gives opaque black, and the palette's top byte is dropped.
        const uint32_t q = idx < pic.palette.size() ? pic.palette[idx] : 0;
        c |= q & 0xFFFFFF;
      } else if (bits == 24) {
        // Stored order is blue, green, red, packed into 0xRRGGBB.
        c |= uint32_t(src[3 * x]) | uint32_t(src[3 * x + 1]) << 8 | uint32_t(src[3 * x + 2]) << 16;
      } else {
        const uint32_t v = bits == 16 ? GetU16(src + 2 * x) : GetU32(src + 4 * x);
        c |= Channel(v, masks[0]) << 16 | Channel(v, masks[1]) << 8 | Channel(v, masks[2]);
        // With useAlpha, the raw top byte of a 32-bit pixel becomes the alpha without scaling;
        // otherwise alpha stays 0xFF.
        if (bits == 32 && useAlpha) c = (c & 0xFFFFFF) | (v & 0xFF000000u);
      }
      dst[x] = c;
    }
  }
}

bool ReadBmpFile(const char* path, BmpPicture* out, size_t maxImageBytes) {
  if (!path || !*path || !out) return false;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::vector<uint8_t> file;
  // Only non-empty regular files no larger than the picture limit plus kFileSlack are read.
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
    // A short read shrinks the buffer, so ParseBmp's bounds checks refuse a truncated file.
    file.resize(done);
  }
  ::close(fd);
  // The descriptor is closed on every path before parsing, which works on the in-memory copy.
  return ok && ParseBmp(file.data(), file.size(), out, maxImageBytes);
}

}  // namespace qv::picture
