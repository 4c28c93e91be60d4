/*
 * A fixed table links each colour code to its encoder input subtype, bit depth, input FOURCC and
 * decoder output compression, and FindColourCode finds a row by linear scan.
 */
#include "mediashare/codec/colour_codes.h"

#include "outside/wmcodec/media_types.h"
#include "platform/picture/bitmap.h"

namespace {
// The array-reference parameter accepts only a four-letter literal plus its terminator.
constexpr uint32_t F(const char (&s)[5]) { return MakeFourCC(s); }

const ColourCode kCodes[] = {
    {1, FourCCSubtype(F("IYUV")), 12, F("IYUV"), F("IYUV")},
    {2, FourCCSubtype(F("I420")), 12, F("I420"), F("I420")},
    {3, FourCCSubtype(F("YV12")), 12, F("YV12"), F("YV12")},
    {4, FourCCSubtype(F("YUY2")), 16, F("YUY2"), F("YUY2")},
    {5, FourCCSubtype(F("YUYV")), 16, F("YUYV"), F("YUYV")},
    {6, FourCCSubtype(F("UYVY")), 16, F("UYVY"), F("UYVY")},
    {8, FourCCSubtype(F("YVU9")), 9, F("YVU9"), F("YVU9")},
    {9, MEDIASUBTYPE_RGB8, 8, 0, BI_RGB},
    {10, MEDIASUBTYPE_RGB565, 16, 0, BI_BITFIELDS},
    {11, MEDIASUBTYPE_RGB555, 16, 0, BI_BITFIELDS},
    {12, MEDIASUBTYPE_RGB24, 24, 0, BI_RGB},
    {13, MEDIASUBTYPE_RGB32, 32, 0, BI_RGB},
};
}  // namespace

// The first row whose code matches is returned; the table has no duplicate codes.
const ColourCode* FindColourCode(uint32_t code) {
  for (const ColourCode& c : kCodes)
    if (c.code == code) return &c;
  return nullptr;
}
