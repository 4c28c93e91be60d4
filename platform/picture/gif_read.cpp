/*
 * Decodes GIF data held in memory through giflib, feeding it from a cursor over the caller's
 * buffer instead of a file. GifSize opens the stream only far enough to read the logical screen.
 * DecodeGif walks the records in order, remembering the transparent index of the latest graphic
 * control block, and paints the first image descriptor it meets onto a screen-sized canvas. Both
 * wrap the giflib handle in a scope guard, so every early return closes it.
 */
#include "platform/picture/gif_read.h"

#include <cstring>

#include <gif_lib.h>

namespace qv::picture {

namespace {

// Read cursor handed to giflib as UserData; pos only grows and never passes size, so size - pos is
// the number of bytes left.
struct MemoryInput {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int ReadMemory(GifFileType* gif, GifByteType* out, int n) {
  MemoryInput* in = static_cast<MemoryInput*>(gif->UserData);
  if (n < 0) return 0;
  // The request is clamped to what remains, so a short count tells giflib the data ran out instead
  // of the copy reading past the buffer.
  size_t take = in->size - in->pos < size_t(n) ? in->size - in->pos : size_t(n);
  std::memcpy(out, in->data + in->pos, take);
  in->pos += take;
  return int(take);
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int err = 0;
    if (gif) DGifCloseFile(gif, &err);
  }
};

}  // namespace

bool GifSize(const uint8_t* data, size_t size, int* width, int* height) {
  // 13 bytes are the 6-byte signature plus the 7-byte logical screen descriptor that DGifOpen
  // reads.
  if (!data || size < 13) return false;
  MemoryInput in{data, size, 0};
  int err = 0;
  GifCloser g{DGifOpen(&in, ReadMemory, &err)};
  if (!g.gif || g.gif->SWidth <= 0 || g.gif->SHeight <= 0) return false;
  *width = g.gif->SWidth;
  *height = g.gif->SHeight;
  return true;
}

bool DecodeGif(const uint8_t* data, size_t size, int maxSide, uint64_t maxPixels, int* width, int* height,
               std::vector<uint32_t>* argb, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  if (!data || size < 13 || !argb) return false;
  MemoryInput in{data, size, 0};
  int err = 0;
  GifCloser g{DGifOpen(&in, ReadMemory, &err)};
  if (!g.gif) return false;
  GifFileType* gif = g.gif;
  const int sw = gif->SWidth, sh = gif->SHeight;
  if (sw <= 0 || sh <= 0) return false;
  if (sw > maxSide || sh > maxSide || uint64_t(sw) * uint64_t(sh) > maxPixels) {
    if (tooLarge) *tooLarge = true;
    return false;
  }
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
    if (type == TERMINATE_RECORD_TYPE) return false;  // no image at all
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
      while (ext) {
        // In a graphic control block ext[0] is the block length, bit 0 of ext[1] flags
        // transparency and ext[4] is the index; a later block replaces an earlier one, and a
        // cleared flag turns transparency off again.
        if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || d.Width <= 0 || d.Height <= 0 || d.Width > maxSide || d.Height > maxSide) return false;
    std::vector<GifPixelType> line(size_t(d.Width));
    // Pixels the image does not cover stay white with alpha 0.
    argb->assign(size_t(sw) * size_t(sh), 0x00FFFFFFu);
    // Interlaced images arrive in four passes of rows.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int p = 0; p < passes; ++p) {
      const int first = d.Interlace ? kStart[p] : 0, step = d.Interlace ? kStep[p] : 1;
      // With Interlace set, a 10-row image is read as rows 0, 8, then 4, then 2, 6, then 1, 3, 5,
      // 7, 9; each row is written at its own y, so no reordering is needed afterwards.
      for (int r = first; r < d.Height; r += step) {
        // Rows are read even when they fall off the screen, so the decoder stays in step for the
        // next row.
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return false;
        const int y = d.Top + r;
        if (y < 0 || y >= sh) continue;
        for (int x = 0; x < d.Width; ++x) {
          const int sx = d.Left + x;
          if (sx < 0 || sx >= sw) continue;
          const int idx = line[size_t(x)];
          // Indexes past the colour map are left as transparent background, like the transparent
          // index itself.
          if (idx == transparent || idx >= map->ColorCount) continue;
          const GifColorType& c = map->Colors[idx];
          (*argb)[size_t(y) * size_t(sw) + size_t(sx)] =
              0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
        }
      }
    }
    *width = sw;
    *height = sh;
    // Only the first image is decoded; the records after it are never read.
    return true;
  }
}

}  // namespace qv::picture
