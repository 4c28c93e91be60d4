// ICO and CUR reading with every length checked before it is read.
#include "platform/picture/ico_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <png.h>

namespace qv::picture {

namespace {

// Little-endian readers; the caller must already have checked that 2 or 4 bytes are there.
uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

// Data above 16 MiB is refused by ParseIcon, and ReadIconFile stops reading once past it.
constexpr size_t kMaxFile = size_t(16) << 20;

// Decodes one uncompressed bitmap entry of elen bytes into img, checking that its header matches
// the directory's width and twice its height (colour rows plus mask rows) and that palette, colour
// rows and mask all fit before any pixel is read.
bool ParseEntry(const uint8_t* e, size_t elen, int width, int height, IconImage* img) {
  if (elen < 40) return false;
  const uint32_t hsize = U32(e);
  const int32_t bw = int32_t(U32(e + 4)), bh = int32_t(U32(e + 8));
  const uint32_t planes = U16(e + 12), bits = U16(e + 14), compression = U32(e + 16);
  uint32_t colours = U32(e + 32);
  if (hsize < 40 || hsize > elen || planes != 1 || compression != 0) return false;
  if (bw != width || bh != 2 * height) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  if (bits <= 8) {
    // A colour count of 0 means the full table for the depth, e.g. 16 entries at 4 bits.
    if (colours == 0) colours = 1u << bits;
    if (colours > (1u << bits)) return false;
  } else {
    colours = 0;
  }
  const uint64_t palette = uint64_t(colours) * 4;
  // Rows are padded to 4 bytes: a 16-wide 4-bit entry has colourRow (64 + 31) / 32 * 4 = 8 bytes
  // and maskRow (16 + 31) / 32 * 4 = 4 bytes.
  const uint64_t colourRow = (uint64_t(width) * bits + 31) / 32 * 4;
  const uint64_t maskRow = (uint64_t(width) + 31) / 32 * 4;
  const uint64_t need = hsize + palette + colourRow * height + maskRow * height;
  if (need > elen) return false;
  const uint8_t* pal = e + hsize;
  const uint8_t* rows = pal + palette;
  const uint8_t* mask = rows + colourRow * height;
  img->width = width;
  img->height = height;
  img->bitCount = int(bits);
  img->argb.assign(size_t(width) * height, 0);
  bool anyAlpha = false;
  for (int y = 0; y < height; ++y) {
    // Stored rows run bottom first, so output row y reads stored row height - 1 - y.
    const uint8_t* row = rows + colourRow * uint64_t(height - 1 - y);
    const uint8_t* mrow = mask + maskRow * uint64_t(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      uint32_t rgb = 0, a = 255;
      if (bits == 32) {
        const uint8_t* p = row + size_t(x) * 4;
        rgb = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        a = p[3];
        anyAlpha = anyAlpha || a != 0;
      } else if (bits == 24) {
        const uint8_t* p = row + size_t(x) * 3;
        rgb = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      } else {
        // Pixels pack from the high bits down: at 4 bits, x = 2 takes the high nibble of byte 1
        // (shift 8 - 4 - 0 = 4) and x = 3 its low nibble (shift 0).
        const uint32_t idx = (row[(size_t(x) * bits) / 8] >> (8 - bits - (size_t(x) * bits) % 8)) & ((1u << bits) - 1);
        // An index past the colour table fails the whole entry rather than reading beyond the
        // palette bytes.
        if (idx >= colours) return false;
        const uint8_t* q = pal + idx * 4;
        rgb = uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
      }
      const bool transparent = (mrow[x / 8] >> (7 - x % 8)) & 1;
      // 32-bit pixels keep their own alpha here; the mask is applied to them only in the pass
      // below.
      if (bits != 32 && transparent) a = 0;
      img->argb[size_t(y) * width + x] = (a << 24) | rgb;
    }
  }
  if (bits == 32 && !anyAlpha) {
    // An old 32-bit entry without alpha: the mask decides.
    for (int y = 0; y < height; ++y) {
      const uint8_t* mrow = mask + maskRow * uint64_t(height - 1 - y);
      for (int x = 0; x < width; ++x) {
        const bool transparent = (mrow[x / 8] >> (7 - x % 8)) & 1;
        uint32_t& p = img->argb[size_t(y) * width + x];
        p = (transparent ? 0u : 0xFF000000u) | (p & 0xFFFFFF);
      }
    }
  }
  return true;
}

// A PNG entry: decoded whole into 0xAARRGGBB words (libpng's BGRA byte order).
bool ParsePngEntry(const uint8_t* e, size_t elen, IconImage* img) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  // The header read fails on anything that is not a PNG, and the side check comes before the pixel
  // buffer is allocated.
  if (!png_image_begin_read_from_memory(&png, e, elen)) return false;
  if (png.width == 0 || png.height == 0 || png.width > uint32_t(kIconPngMaxSide) ||
      png.height > uint32_t(kIconPngMaxSide)) {
    png_image_free(&png);
    return false;
  }
  png.format = PNG_FORMAT_BGRA;
  img->width = int(png.width);
  img->height = int(png.height);
  img->bitCount = 32;
  img->argb.assign(size_t(png.width) * png.height, 0);
  // A row stride of 0 asks libpng for tightly packed rows of width * 4 bytes, matching the argb
  // buffer.
  if (!png_image_finish_read(&png, nullptr, img->argb.data(), 0, nullptr)) {
    png_image_free(&png);
    img->argb.clear();
    return false;
  }
  return true;
}

}  // namespace

// Checks the 6-byte head and that all count 16-byte entries fit, then decodes each entry in order;
// the first bad entry fails the whole file, and out and isCursor are written only on success.
bool ParseIcon(const uint8_t* data, size_t size, std::vector<IconImage>* out, bool* isCursor) {
  if (!data || !out || size < 6 || size > kMaxFile) return false;
  const uint32_t type = U16(data + 2), count = U16(data + 4);
  if (U16(data) != 0 || (type != 1 && type != 2) || count == 0) return false;
  if (6 + uint64_t(count) * 16 > size) return false;
  std::vector<IconImage> images;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* d = data + 6 + size_t(i) * 16;
    // A directory width or height byte of 0 stands for 256.
    const int width = d[0] ? d[0] : 256, height = d[1] ? d[1] : 256;
    const uint32_t bytes = U32(d + 8), offset = U32(d + 12);
    // The entry must start after the directory and end inside the data, and hold at least the 8
    // bytes compared against the PNG signature.
    if (offset < 6 + uint64_t(count) * 16 || uint64_t(offset) + bytes > size || bytes < 8) return false;
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    IconImage img;
    if (std::memcmp(data + offset, kPng, 8) == 0) {
      if (!ParsePngEntry(data + offset, bytes, &img)) return false;
    } else if (!ParseEntry(data + offset, bytes, width, height, &img)) {
      return false;
    }
    // In cursor files the two directory words that icons use for planes and bits hold the hotspot.
    if (type == 2) {
      img.hotspotX = int(U16(d + 4));
      img.hotspotY = int(U16(d + 6));
      if (img.hotspotX >= img.width || img.hotspotY >= img.height) return false;
    }
    images.push_back(std::move(img));
  }
  if (images.empty()) return false;
  *out = std::move(images);
  if (isCursor) *isCursor = type == 2;
  return true;
}

bool ParseIconBest(const uint8_t* data, size_t size, int wantSize, IconImage* out, bool* isCursor) {
  std::vector<IconImage> all;
  if (!out || !ParseIcon(data, size, &all, isCursor)) return false;
  size_t best = 0;
  // Each pixel of width distance counts 64, more than any bit depth, so depth only breaks ties:
  // wanting 32, a 32-wide 8-bit image scores -8 and a 48-wide 32-bit one 16 * 64 - 32 = 992. With
  // wantSize 0 the widest wins; equal scores keep the earlier entry.
  auto score = [wantSize](const IconImage& i) {
    const int d = wantSize > 0 ? std::abs(i.width - wantSize) : -i.width;
    return int64_t(d) * 64 - i.bitCount;
  };
  for (size_t i = 1; i < all.size(); ++i)
    if (score(all[i]) < score(all[best])) best = i;
  *out = std::move(all[best]);
  return true;
}

bool ReadIconFile(const char* path, int wantSize, IconImage* out, bool* isCursor) {
  if (!path) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    data.insert(data.end(), buf, buf + n);
    // Reading stops one chunk past the limit; ParseIcon then refuses the oversized data without
    // the file being read whole.
    if (data.size() > kMaxFile) break;
  }
  std::fclose(f);
  return ParseIconBest(data.data(), data.size(), wantSize, out, isCursor);
}

}  // namespace qv::picture
