/*
 * Recognises picture formats from their first bytes and dispatches to the BMP, JPEG, GIF and icon
 * readers, turning their results into a Picture of 0xAARRGGBB pixels and a PictureError.
 * LoadPicture first calls GetPictureSize, which reads only headers and refuses sides and pixel
 * counts over the limits, then detects the format again and decodes. LoadPictureFile reads a
 * regular file into memory within a size limit before handing it to LoadPicture. ComposeOverWhite
 * flattens a result into 24-bit rows.
 */
#include "platform/picture/picture_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/picture/bmp_file.h"
#include "platform/picture/gif_read.h"
#include "platform/picture/ico_file.h"
#include "platform/picture/jpeg_file.h"

namespace qv::picture {

namespace {

uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Icon and cursor directories: 0, type 1 or 2, at least one entry.
bool LooksLikeIcon(const uint8_t* data, size_t size) {
  // Reserved word 0, type 1 or 2 with a zero high byte, then a nonzero count in bytes 4 and 5.
  if (size < 6 || data[0] || data[1] || (data[2] != 1 && data[2] != 2) || data[3]) return false;
  return (data[4] | data[5]) != 0;
}

// The first image of an icon or cursor file.
bool FirstIcon(const uint8_t* data, size_t size, IconImage* out) {
  std::vector<IconImage> all;
  // ParseIcon decodes every entry, so one damaged entry fails the file even when the first one is
  // good.
  if (!ParseIcon(data, size, &all)) return false;
  *out = std::move(all.front());
  return true;
}

bool SizeAllowed(int w, int h) {
  return w > 0 && h > 0 && w <= kPictureMaxSide && h <= kPictureMaxSide &&
         uint64_t(w) * uint64_t(h) <= kPictureMaxPixels;
}

// BMP header fields without reading the rows.
bool BmpSize(const uint8_t* data, size_t size, int* w, int* h) {
  // Width and height are the info header words at 18 and 22, 4 and 8 bytes after the 14-byte file
  // header; 26 bytes cover both.
  if (size < 26 || data[0] != 'B' || data[1] != 'M') return false;
  *w = int32_t(U32(data + 18));
  // A top-down picture stores its height negated; INT32_MIN has no positive twin and is refused.
  const int32_t hh = int32_t(U32(data + 22));
  if (hh == INT32_MIN) return false;
  *h = hh < 0 ? -hh : hh;
  return *w > 0 && *h > 0;
}

}  // namespace

const char* PictureErrorText(PictureError e) {
  switch (e) {
    case PictureError::kNone: return "no error";
    case PictureError::kOpen: return "the picture file cannot be read";
    case PictureError::kUnknownFormat: return "not a picture format that can be loaded";
    case PictureError::kMetafile: return "metafile pictures (WMF, EMF) are not supported";
    case PictureError::kTooLarge: return "the picture is too large";
    case PictureError::kCorrupt: return "the picture data is damaged or truncated";
  }
  // Reached only for values outside the enum.
  return "unknown error";
}

PictureFormat DetectPictureFormat(const uint8_t* data, size_t size) {
  if (!data || size < 4) return PictureFormat::kUnknown;
  // The checks run from the most to the least specific signature; the icon test runs last because
  // its 6-byte pattern is the weakest.
  if (data[0] == 'B' && data[1] == 'M') return PictureFormat::kBmp;
  if (data[0] == 0xFF && data[1] == 0xD8) return PictureFormat::kJpeg;
  if (size >= 6 && std::memcmp(data, "GIF8", 4) == 0) return PictureFormat::kGif;
  if (U32(data) == 0x9AC6CDD7u) return PictureFormat::kWmf;  // placeable metafile
  // A plain WMF header: type 1 or 2 and a header size of 9 words.
  if ((data[0] == 1 || data[0] == 2) && data[1] == 0 && data[2] == 9 && data[3] == 0) return PictureFormat::kWmf;
  // EMF data begins with a header record of type 1 whose signature sits at byte 40.
  if (size >= 44 && U32(data) == 1 && std::memcmp(data + 40, " EMF", 4) == 0) return PictureFormat::kEmf;
  if (LooksLikeIcon(data, size)) return PictureFormat::kIcon;
  return PictureFormat::kUnknown;
}

PictureError GetPictureSize(const uint8_t* data, size_t size, int* width, int* height) {
  int w = 0, h = 0;
  bool ok = false;
  switch (DetectPictureFormat(data, size)) {
    case PictureFormat::kBmp: ok = BmpSize(data, size, &w, &h); break;
    case PictureFormat::kJpeg: ok = JpegSize(data, size, &w, &h); break;
    case PictureFormat::kGif: ok = GifSize(data, size, &w, &h); break;
    case PictureFormat::kIcon: {
      IconImage icon;
      // The icon size comes from a full parse of the file, unlike the header-only sizes of the
      // other formats.
      ok = FirstIcon(data, size, &icon);
      w = icon.width, h = icon.height;
      break;
    }
    case PictureFormat::kWmf:
    case PictureFormat::kEmf: return PictureError::kMetafile;
    case PictureFormat::kUnknown: return PictureError::kUnknownFormat;
  }
  // Header failures count as damage; only a readable size over the limits is kTooLarge.
  if (!ok) return PictureError::kCorrupt;
  if (!SizeAllowed(w, h)) return PictureError::kTooLarge;
  *width = w;
  *height = h;
  return PictureError::kNone;
}

PictureError LoadPicture(const uint8_t* data, size_t size, Picture* out) {
  int w = 0, h = 0;
  // Sizes are checked on the headers first, so oversized BMP and icon pictures are refused before
  // they are decoded.
  PictureError e = GetPictureSize(data, size, &w, &h);
  if (e != PictureError::kNone) return e;
  Picture pic;
  bool tooLarge = false, ok = false;
  switch (DetectPictureFormat(data, size)) {
    case PictureFormat::kBmp: {
      BmpPicture bmp;
      // The byte limit allows 4 bytes per pixel, the widest depth the reader takes, and anyDepth
      // lets every depth through; BmpToArgb then gives top-down rows.
      ok = ParseBmp(data, size, &bmp, uint64_t(kPictureMaxPixels) * 4, true);
      if (ok) {
        BmpToArgb(bmp, false, &pic.argb);
        pic.width = bmp.header.biWidth;
        // A negative BMP height marks top-down rows; GetPictureSize has already refused INT32_MIN.
        pic.height = bmp.header.biHeight < 0 ? -bmp.header.biHeight : bmp.header.biHeight;
      }
      break;
    }
    case PictureFormat::kJpeg:
      ok = DecodeJpeg(data, size, kPictureMaxSide, kPictureMaxPixels, &pic.width, &pic.height, &pic.argb, &tooLarge);
      break;
    case PictureFormat::kGif:
      ok = DecodeGif(data, size, kPictureMaxSide, kPictureMaxPixels, &pic.width, &pic.height, &pic.argb, &tooLarge);
      break;
    case PictureFormat::kIcon: {
      IconImage icon;
      ok = FirstIcon(data, size, &icon);
      if (ok) {
        pic.width = icon.width;
        pic.height = icon.height;
        pic.argb = std::move(icon.argb);
      }
      break;
    }
    default: break;
  }
  // tooLarge is checked before the plain failure, so the decoders' own limit checks report
  // kTooLarge.
  if (tooLarge) return PictureError::kTooLarge;
  if (!ok) return PictureError::kCorrupt;
  *out = std::move(pic);
  return PictureError::kNone;
}

PictureError LoadPictureFile(const char* path, Picture* out) {
  if (!path || !*path || !out) return PictureError::kOpen;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PictureError::kOpen;
  struct stat st {};
  // Only regular files are read, since their fstat size is what gets allocated.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return PictureError::kOpen;
  }
  if (uint64_t(st.st_size) > kPictureMaxFileBytes) {
    ::close(fd);
    return PictureError::kTooLarge;
  }
  std::vector<uint8_t> file(size_t(st.st_size));
  size_t done = 0;
  while (done < file.size()) {
    ssize_t n = ::read(fd, file.data() + done, file.size() - done);
    // A read interrupted by a signal is retried; an error or end of file stops the loop, and the
    // bytes read so far are parsed.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  file.resize(done);
  return LoadPicture(file.data(), file.size(), out);
}

std::vector<uint8_t> ComposeOverWhite(const Picture& pic) {
  std::vector<uint8_t> rgb(size_t(pic.width) * size_t(pic.height) * 3);
  // Only as many pixels as both buffers hold are composed; any remaining output stays black.
  const size_t n = rgb.size() / 3 < pic.argb.size() ? rgb.size() / 3 : pic.argb.size();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = pic.argb[i], a = p >> 24;
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = (p >> (16 - 8 * c)) & 0xFF;
      // Blends each channel over 255 with rounding: a = 255 keeps v, a = 0 gives 255, and v = 0 at
      // a = 128 gives (32385 + 127) / 255 = 127.
      rgb[3 * i + size_t(c)] = uint8_t((v * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return rgb;
}

}  // namespace qv::picture
