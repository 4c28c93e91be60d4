// JPEG reading and writing on libjpeg-turbo: the one JPEG writer of the project (baseline
// files of 24-bit RGB rows) and a bounded reader into 32-bit pixels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::picture {

// Writes rows of width x 3 bytes (red, green, blue), top row first, `stride` bytes apart, as a
// baseline JPEG of the given quality (1..100). False when the file cannot be created (error
// empty) or the library fails (error gets its message; the partial file is removed).
bool WriteJpegFile(const char* path, int width, int height, const uint8_t* rgb, size_t stride, int quality,
                   std::string* error);

// Pixel size of a JPEG held in memory, from its header only.
bool JpegSize(const uint8_t* data, size_t size, int* width, int* height);

// Decodes a JPEG held in memory into top-down opaque 0xAARRGGBB pixels. Pictures over maxSide
// on a side or over maxPixels are refused before any pixel is allocated (*tooLarge set).
bool DecodeJpeg(const uint8_t* data, size_t size, int maxSide, uint64_t maxPixels, int* width, int* height,
                std::vector<uint32_t>* argb, bool* tooLarge);

}  // namespace qv::picture
