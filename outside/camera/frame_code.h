// The picture of the virtual camera: a grey test pattern whose top band carries the frame
// number and the capture time as 64 large black-or-white blocks (16 columns x 4 rows, each a
// sixteenth of the width and a twelfth of the height), so the code survives scaling and lossy
// coding. Bits are stored most significant first: the 32-bit frame number, then the low 32 bits
// of the capture time in milliseconds. testing/camera_code.h reads it back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/picture/bitmap.h"

namespace qv::camera {

constexpr int kCodeColumns = 16;
constexpr int kCodeRows = 4;
constexpr int kCodeRowDivisor = 12;  // a block's height is the picture's height / 12
constexpr uint8_t kCodeOne = 235;
constexpr uint8_t kCodeZero = 16;

// Bytes of one picture of an uncompressed format (0 for a format the pattern cannot draw).
size_t PictureBytes(const BITMAPINFOHEADER& h);
// Draws the background pattern into a picture of that format.
void DrawPattern(const BITMAPINFOHEADER& h, uint8_t* data);
// Draws the code blocks of one picture over the pattern.
void DrawFrameCode(const BITMAPINFOHEADER& h, uint8_t* data, uint32_t frame, uint32_t timeMs);

}  // namespace qv::camera
