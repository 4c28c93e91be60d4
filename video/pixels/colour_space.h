// Colour-space ids, their table, the mapping from a bitmap header, and mark resolution.
//
// An id is 32 bits: the low 21 bits hold exactly one colour-space bit of the table below, the
// high 11 bits are marks that travel with it (bottom-up rows, interlaced, planes in one buffer,
// chroma planes exchanged).
#pragma once
#include <cstddef>
#include <cstdint>

#include "video/pixels/bitmap_header.h"

namespace qv::pixels {

enum : uint32_t {
  CSP_YV12 = 0x1,
  CSP_422P = 0x2,
  CSP_444P = 0x4,
  CSP_411P = 0x8,
  CSP_410P = 0x10,
  CSP_YUY2 = 0x20,  // Y0 U Y1 V
  CSP_UYVY = 0x40,  // U Y0 V Y1
  CSP_YVYU = 0x80,  // Y0 V Y1 U
  CSP_ABGR = 0x100,
  CSP_RGBA = 0x200,
  CSP_BGR32 = 0x400,
  CSP_BGR24 = 0x800,
  CSP_BGR15 = 0x1000,
  CSP_BGR16 = 0x2000,
  CSP_RGB32 = 0x4000,  // Windows DIB layout: B, G, R, X in memory
  CSP_RGB24 = 0x8000,  // B, G, R in memory
  CSP_RGB15 = 0x10000,  // 5-5-5 word, blue in the low bits
  CSP_RGB16 = 0x20000,  // 5-6-5 word, blue in the low bits
  CSP_PAL8 = 0x40000,
  CSP_CLJR = 0x80000,
};

constexpr uint32_t CSP_FLAG_BOTTOM_UP = 0x80000000;   // rows stored bottom-up
constexpr uint32_t CSP_FLAG_INTERLACED = 0x40000000;  // field-wise kernels
constexpr uint32_t CSP_FLAG_ONE_BUFFER = 0x20000000;  // planar: plane 0, then 2, then 1 in one buffer
constexpr uint32_t CSP_FLAG_SWAP_CHROMA = 0x10000000;  // planar: planes 1 and 2 exchanged
constexpr uint32_t CSP_MARK_MASK = 0xFFE00000;
constexpr uint32_t CSP_SPACE_MASK = 0x001FFFFF;
constexpr uint32_t CSP_GROUP_PLANAR = 0x1F;
constexpr uint32_t CSP_GROUP_PACKED_YUV = 0xE0;
constexpr uint32_t CSP_GROUP_PACKED_RGB = 0x3FF00;  // rows padded to 4 bytes

// One row of the colour-space table.
struct ColourSpaceInfo {
  uint32_t space;       // the colour-space bit
  const char* name;     // "YV12", "RGB24", ...
  int bytesPerPixel;    // of plane 0
  int planes;
  int widthShift;       // of planes 1 and 2
  int heightShift;      // of planes 1 and 2
};

// The table row of an id's colour-space bit (lowest one set), or nullptr when it has none.
const ColourSpaceInfo* ColourSpaceRow(uint32_t id);

// Maps a header to an id and plane strides (plane 0 only; the others are 0 and derived during
// conversion). Returns false, writing nothing, for an unknown format or a width or height
// outside 1..kMaxPictureSide (a negative height is refused rather than misread).
bool VideoFx_ColourSpaceFromHeader(uint32_t* id, int strides[4], const BITMAPINFOHEADER* h);

// A picture as plane pointers and signed row strides in bytes.
struct PlaneSet {
  BYTE* planes[4];
  int strides[4];
};

// Resolves the marks of id on p for a w x h picture, in this order: one buffer (plane 2 after
// plane 0, plane 1 after plane 2, chroma strides derived from stride 0), swapped chroma, bottom-up
// (each plane starts at its last row with a negated stride). Afterwards planar pictures present
// plane 1 = U and plane 2 = V, top row first. Returns id without those three marks.
uint32_t ResolveMarks(uint32_t id, int w, int h, PlaneSet& p);

// Bytes a picture of this id occupies in one buffer with the given plane-0 stride, or 0 when the
// id has no table row.
size_t PictureBytes(uint32_t id, int stride0, int w, int h);

}  // namespace qv::pixels
