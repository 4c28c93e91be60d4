/*
 * Turns a display's pixel description into the capture layout handed to clients, and compares two
 * layouts field by field.
 */
#include "screencapture/capture/capture_format.h"

#include <bit>
#include <cstring>

#include "outside/display/display.h"

namespace qv::screencap {

namespace {
// Splits a channel mask into shift and maximum: 0xF800 has 11 trailing zero bits, so shift 11 and
// max 0xF800 >> 11 = 31. A zero mask gives 0 and 0.
void Describe(uint32_t mask, uint16_t* max, uint8_t* shift) {
  *shift = mask ? uint8_t(std::countr_zero(mask)) : 0;
  *max = uint16_t(mask >> *shift);
}
}  // namespace

bool operator==(const CaptureFormat& a, const CaptureFormat& b) {
  return a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel && a.depth == b.depth &&
         a.bigEndian == b.bigEndian && a.trueColour == b.trueColour && a.redMax == b.redMax &&
         a.greenMax == b.greenMax && a.blueMax == b.blueMax && a.redShift == b.redShift &&
         a.greenShift == b.greenShift && a.blueShift == b.blueShift;
}

bool MakeCaptureFormat(const qv::display::DisplayFormat& d, CaptureFormat* f) {
  *f = {};
  const int bits = d.bitsPerPixel == 24 ? 32 : d.bitsPerPixel;
  if (d.width <= 0 || d.height <= 0 || d.width > 0xFFFF || d.height > 0xFFFF) return false;
  if (bits != 8 && bits != 16 && bits != 32) return false;
  if (bits == 8 && d.trueColour) return false;
  f->width = uint16_t(d.width);
  f->height = uint16_t(d.height);
  f->bitsPerPixel = f->depth = uint8_t(bits);
  f->trueColour = d.trueColour ? 1 : 0;
  uint32_t red = d.redMask, green = d.greenMask, blue = d.blueMask;
  // At 32 bits the display's masks are ignored: shifts 16, 8 and 0, each max 255.
  if (bits == 32) red = 0xFF0000, green = 0xFF00, blue = 0xFF;
  // A 16-bit display without masks gets 5-5-5: shifts 10, 5 and 0, each max 31.
  if (bits == 16 && !red && !green && !blue) red = 0x7C00, green = 0x3E0, blue = 0x1F;
  if (bits != 8) {
    Describe(red, &f->redMax, &f->redShift);
    Describe(green, &f->greenMax, &f->greenShift);
    Describe(blue, &f->blueMax, &f->blueShift);
  }
  return true;
}

}  // namespace qv::screencap
