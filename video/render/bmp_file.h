// Writing of 24-bit bottom-up BMP files, the format of render snapshots: a 14-byte file header
// ("BM", file size, two reserved words, data offset 54), a 40-byte info header, then the rows
// (width * 3 bytes rounded up to a multiple of 4), bottom row first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::render {

constexpr uint32_t kBmpHeadersSize = 54;

// Bytes of one 24-bit row: width * 3 rounded up to a multiple of 4.
uint32_t Bmp24RowBytes(int width);
// Bytes of a 24-bit picture of width x |height| in that row layout; 0 for an empty or
// oversized picture.
uint32_t Bmp24ImageBytes(int width, int height);

// The 54 header bytes of a 24-bit BI_RGB file of the given size.
std::vector<uint8_t> Bmp24Headers(int width, int height);

// Creates (or replaces) path and writes the headers and Bmp24ImageBytes(width, height) bytes of
// pixels. False when the file cannot be written or pixels holds fewer bytes than that.
bool WriteBmp24File(const char* path, int width, int height, const uint8_t* pixels, size_t size);

}  // namespace qv::render
