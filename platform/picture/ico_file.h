// ICO and CUR files: a 6-byte directory head (0, type 1 icon or 2 cursor, count), 16-byte
// entries (width, height (0 = 256), colours, 0, planes or hotspot x, bits or hotspot y, bytes,
// offset), each pointing at a bitmap entry: an info header whose height counts the colour rows
// and the mask rows, a colour table for 1, 4 and 8 bits, the colour rows and the 1-bit AND mask
// (a set bit is transparent), rows bottom first and padded to 4 bytes; or a whole PNG file
// (kept with its alpha, up to kIconPngMaxSide a side).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::picture {

constexpr int kIconPngMaxSide = 4096;

struct IconImage {
  int width = 0, height = 0;
  int hotspotX = 0, hotspotY = 0;  // cursors; icons: 0
  int bitCount = 0;
  // 0xAARRGGBB, top row first: 32-bit entries keep their alpha (the mask decides when every
  // alpha is 0); other depths take alpha 255 or 0 from the mask.
  std::vector<uint32_t> argb;
};

// Reads every bitmap entry. False (out untouched) when the directory or any entry it keeps is
// truncated or inconsistent, or when no bitmap entry is left.
bool ParseIcon(const uint8_t* data, size_t size, std::vector<IconImage>* out, bool* isCursor = nullptr);
// The entry closest to size x size (the largest when size is 0), preferring more bits.
bool ParseIconBest(const uint8_t* data, size_t size, int wantSize, IconImage* out, bool* isCursor = nullptr);
bool ReadIconFile(const char* path, int wantSize, IconImage* out, bool* isCursor = nullptr);

}  // namespace qv::picture
