// CaptureFormat: how the pixels of the screen copy are laid out (passed to capture clients).
#pragma once
#include <cstdint>

namespace qv::display {
struct DisplayFormat;
}

namespace qv::screencap {

struct CaptureFormat {
  uint16_t width = 0, height = 0;
  uint8_t bitsPerPixel = 0;
  uint8_t depth = 0;       // equal to bitsPerPixel
  uint8_t bigEndian = 0;   // always 0
  uint8_t trueColour = 0;  // 1 when the display has no palette
  uint16_t redMax = 0, greenMax = 0, blueMax = 0;
  uint8_t redShift = 0, greenShift = 0, blueShift = 0;
};

bool operator==(const CaptureFormat& a, const CaptureFormat& b);

// The format of a display's pixels: 24 bits per pixel counts as 32; each mask gives its shift
// (trailing zero bits) and maximum (the mask shifted down). False for a layout the capture
// cannot describe (a depth other than 8, 16 or 32, or 8 bits in true colour).
bool MakeCaptureFormat(const qv::display::DisplayFormat& display, CaptureFormat* format);

}  // namespace qv::screencap
