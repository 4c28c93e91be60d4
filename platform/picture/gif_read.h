// GIF reading on giflib: the first image of a file, placed on its logical screen, with the
// transparent colour index of its graphic control block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::picture {

// Pixel size of the GIF's logical screen.
bool GifSize(const uint8_t* data, size_t size, int* width, int* height);

// Decodes the first image into top-down 0xAARRGGBB pixels of the logical screen size; pixels
// outside the image and of the transparent index get alpha 0. Screens over maxSide or
// maxPixels are refused before any pixel is allocated (*tooLarge set).
bool DecodeGif(const uint8_t* data, size_t size, int maxSide, uint64_t maxPixels, int* width, int* height,
               std::vector<uint32_t>* argb, bool* tooLarge);

}  // namespace qv::picture
