// Snapshots of a render: the picture converted to 24-bit BI_RGB and written as a BMP file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/picture/bitmap.h"

namespace qv::render {

// picture: bytes of one bottom-up picture of format, rows padded to 4 bytes (row_layout.h). Converts it to 24 bits and writes path. False, with nothing written,
// when the picture is shorter than its format says, the format cannot be converted or the file
// cannot be created.
bool WriteSnapshot(const char* path, const uint8_t* picture, size_t bytes, const BITMAPINFOHEADER& format);

}  // namespace qv::render
