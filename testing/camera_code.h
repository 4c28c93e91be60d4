// Reads the frame number and capture time that the virtual camera writes into every picture as
// block codes (outside/camera/frame_code.h), from a picture in any uncompressed format at any
// size, after scaling or lossy coding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/picture/bitmap.h"

namespace qv::testing {

struct CameraCode {
  uint32_t frame;
  uint32_t timeMs;
};

// False for a format it cannot read or a buffer shorter than the picture.
bool ReadCameraCode(const BITMAPINFOHEADER& format, const uint8_t* data, size_t length, CameraCode* out);

}  // namespace qv::testing
