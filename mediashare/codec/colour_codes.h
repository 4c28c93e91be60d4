// Colour codes: one small integer names a picture format in the video encoder's input, the
// decoder's output and the media stream header.
#pragma once
#include <cstdint>

#include "platform/com/guid.h"

struct ColourCode {
  uint32_t code;
  GUID subtype;             // encoder input subtype
  uint16_t bits;            // bits per pixel
  uint32_t fourcc;          // encoder input biCompression (0 for RGB)
  uint32_t outCompression;  // decoder output biCompression
};

// The row of a code; null for codes outside the table and for 7 (YVYU), which no wrapper takes.
const ColourCode* FindColourCode(uint32_t code);
