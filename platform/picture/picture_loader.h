// The picture loader: pixel size and decoding into 32-bit pixels with transparency for BMP,
// JPEG, GIF and icon/cursor files, told apart by their first bytes, and composition over white.
// Metafiles (WMF, EMF) are recognised and refused: nothing here draws them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::picture {

enum class PictureFormat { kUnknown, kBmp, kJpeg, kGif, kIcon, kWmf, kEmf };

enum class PictureError { kNone, kOpen, kUnknownFormat, kMetafile, kTooLarge, kCorrupt };

// A text for each error, for log lines.
const char* PictureErrorText(PictureError e);

// Largest side and pixel count a picture may have; larger ones are refused before their pixels
// are allocated.
constexpr int kPictureMaxSide = 16384;
constexpr uint64_t kPictureMaxPixels = 50000000;
// Largest picture file read from disk.
constexpr size_t kPictureMaxFileBytes = size_t(256) << 20;

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;  // top-down rows, 0xAARRGGBB
};

PictureFormat DetectPictureFormat(const uint8_t* data, size_t size);

// Pixel size from the headers only.
PictureError GetPictureSize(const uint8_t* data, size_t size, int* width, int* height);

PictureError LoadPicture(const uint8_t* data, size_t size, Picture* out);
PictureError LoadPictureFile(const char* path, Picture* out);

// Rows of 24-bit red, green, blue, top row first, width * 3 bytes each: the picture drawn over
// white (alpha blended).
std::vector<uint8_t> ComposeOverWhite(const Picture& pic);

}  // namespace qv::picture
