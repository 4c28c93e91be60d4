/*
 * Describes each colour space by a table row found from the position of the id's lowest space bit,
 * maps bitmap headers to ids and plane-0 strides, and turns an id's layout marks into plane
 * pointers and signed strides before conversion. PictureBytes gives the size of such a picture
 * held in one buffer.
 */
#include "video/pixels/colour_space.h"

#include <bit>
#include <utility>

namespace qv::pixels {
namespace {

// Row k describes the space bit 1 << k, so the order must follow the enum. After the name come
// plane-0 bytes per pixel, planes, and chroma width and height shifts; YV12's 1, 1 halves both
// chroma sides, 410P's 2, 2 quarters them.
constexpr ColourSpaceInfo kTable[] = {
    {CSP_YV12, "YV12", 1, 3, 1, 1},  {CSP_422P, "422P", 1, 3, 1, 0},  {CSP_444P, "444P", 1, 3, 0, 0},
    {CSP_411P, "411P", 1, 3, 2, 0},  {CSP_410P, "410P", 1, 3, 2, 2},  {CSP_YUY2, "YUY2", 2, 1, 0, 0},
    {CSP_UYVY, "UYVY", 2, 1, 0, 0},  {CSP_YVYU, "YVYU", 2, 1, 0, 0},  {CSP_ABGR, "ABGR", 4, 1, 0, 0},
    {CSP_RGBA, "RGBA", 4, 1, 0, 0},  {CSP_BGR32, "BGR32", 4, 1, 0, 0}, {CSP_BGR24, "BGR24", 3, 1, 0, 0},
    {CSP_BGR15, "BGR15", 2, 1, 0, 0}, {CSP_BGR16, "BGR16", 2, 1, 0, 0}, {CSP_RGB32, "RGB32", 4, 1, 0, 0},
    {CSP_RGB24, "RGB24", 3, 1, 0, 0}, {CSP_RGB15, "RGB15", 2, 1, 0, 0}, {CSP_RGB16, "RGB16", 2, 1, 0, 0},
    {CSP_PAL8, "pal8", 1, 1, 0, 0},  {CSP_CLJR, "cljr", 1, 1, 0, 0},
};

int HeightShift(const ColourSpaceInfo& row, int plane) { return (plane == 1 || plane == 2) ? row.heightShift : 0; }
int WidthShift(const ColourSpaceInfo& row, int plane) { return (plane == 1 || plane == 2) ? row.widthShift : 0; }

}  // namespace

// Marks are cleared first, so any marked id finds its bare space's row; bit 20, inside the space
// mask but past the table's 20 rows, gives nullptr.
const ColourSpaceInfo* ColourSpaceRow(uint32_t id) {
  uint32_t space = id & CSP_SPACE_MASK;
  if (space == 0) return nullptr;
  int bit = std::countr_zero(space);
  if (bit >= int(sizeof(kTable) / sizeof(kTable[0]))) return nullptr;
  return &kTable[bit];
}

bool VideoFx_ColourSpaceFromHeader(uint32_t* id, int strides[4], const BITMAPINFOHEADER* h) {
  if (id == nullptr || strides == nullptr || h == nullptr) return false;
  uint32_t result = 0;
  const uint32_t c = h->biCompression;
  // BI_BITFIELDS is mapped by depth alone, whatever its masks; every RGB result is marked
  // bottom-up, while the YUV ones are read top-down.
  if (c == BI_RGB || c == BI_BITFIELDS) {
    switch (h->biBitCount) {
      case 15: result = CSP_RGB15 | CSP_FLAG_BOTTOM_UP; break;
      case 16: result = CSP_RGB16 | CSP_FLAG_BOTTOM_UP; break;
      case 24: result = CSP_RGB24 | CSP_FLAG_BOTTOM_UP; break;
      case 32: result = CSP_RGB32 | CSP_FLAG_BOTTOM_UP; break;
      default: return false;
    }
  } else if (c == MakeFourCC("RGB5")) {
    result = CSP_RGB15 | CSP_FLAG_BOTTOM_UP;
  } else if (c == MakeFourCC("RGB6")) {
    result = CSP_RGB16 | CSP_FLAG_BOTTOM_UP;
  } else if (c == MakeFourCC("I420") || c == MakeFourCC("IYUV")) {
    // I420 lies Y, U, V: one-buffer resolution puts plane 1 on the V data, so the swap mark brings
    // U back to plane 1.
    result = CSP_YV12 | CSP_FLAG_ONE_BUFFER | CSP_FLAG_SWAP_CHROMA;
  } else if (c == MakeFourCC("YV12")) {
    result = CSP_YV12 | CSP_FLAG_ONE_BUFFER;
  } else if (c == MakeFourCC("YUY2") || c == MakeFourCC("YUYV") || c == MakeFourCC("V422")) {
    result = CSP_YUY2;
  } else if (c == MakeFourCC("YVYU")) {
    result = CSP_YVYU;
  } else if (c == MakeFourCC("UYVY")) {
    result = CSP_UYVY;
  } else {
    return false;
  }
  // A size the picture code cannot hold is refused like an unknown format.
  if (h->biWidth <= 0 || h->biWidth > kMaxPictureSide || h->biHeight <= 0 || h->biHeight > kMaxPictureSide)
    return false;
  const ColourSpaceInfo* row = ColourSpaceRow(result);
  int stride = h->biWidth * row->bytesPerPixel;
  // Width 101 in RGB24 gives 303 bytes, padded to 304; YUV rows keep width x bytes per pixel.
  if (result & CSP_GROUP_PACKED_RGB) stride = (stride + 3) & ~3;
  *id = result;
  strides[0] = stride;
  strides[1] = strides[2] = strides[3] = 0;
  return true;
}

uint32_t ResolveMarks(uint32_t id, int w, int h, PlaneSet& p) {
  (void)w;
  const ColourSpaceInfo* row = ColourSpaceRow(id);
  if (row == nullptr) return id & ~(CSP_FLAG_ONE_BUFFER | CSP_FLAG_SWAP_CHROMA | CSP_FLAG_BOTTOM_UP);
  const bool planar = (row->space & CSP_GROUP_PLANAR) != 0;
  // For YV12 with stride 640 and height 480: plane 2 at 307200, chroma strides 320, plane 1 at
  // 307200 + 240 x 320. This precedes the bottom-up step, which starts from these positive strides
  // and row starts.
  if (planar && (id & CSP_FLAG_ONE_BUFFER)) {
    p.planes[2] = p.planes[0] + ptrdiff_t(p.strides[0]) * (h >> HeightShift(*row, 0));
    p.strides[1] = p.strides[0] >> WidthShift(*row, 1);
    p.planes[1] = p.planes[2] + ptrdiff_t(h >> HeightShift(*row, 1)) * p.strides[1];
    p.strides[2] = p.strides[0] >> WidthShift(*row, 2);
  }
  if (planar && (id & CSP_FLAG_SWAP_CHROMA)) {
    std::swap(p.planes[1], p.planes[2]);
    std::swap(p.strides[1], p.strides[2]);
  }
  if (id & CSP_FLAG_BOTTOM_UP) {
    for (int k = 0; k < row->planes && k < 4; ++k) {
      int rows = h >> HeightShift(*row, k);
      if (p.planes[k] != nullptr && rows > 0) p.planes[k] += ptrdiff_t(p.strides[k]) * (rows - 1);
      p.strides[k] = -p.strides[k];
    }
  }
  return id & ~(CSP_FLAG_ONE_BUFFER | CSP_FLAG_SWAP_CHROMA | CSP_FLAG_BOTTOM_UP);
}

size_t PictureBytes(uint32_t id, int stride0, int w, int h) {
  (void)w;
  const ColourSpaceInfo* row = ColourSpaceRow(id);
  if (row == nullptr || stride0 < 0 || h < 0) return 0;
  size_t bytes = size_t(stride0) * size_t(h);
  // YV12 at 640 x 480 with stride 640 needs 307200 + 2 x 320 x 240 = 460800 bytes; packed layouts
  // take stride x height.
  if (row->planes == 3) bytes += 2 * size_t(stride0 >> row->widthShift) * size_t(h >> row->heightShift);
  return bytes;
}

}  // namespace qv::pixels
