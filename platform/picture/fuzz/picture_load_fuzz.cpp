// Any bytes through the picture loader (every format it tells apart), sizes and decoding.
#include <cstddef>
#include <cstdint>

#include "platform/picture/picture_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int w = 0, h = 0;
  qv::picture::GetPictureSize(data, size, &w, &h);
  qv::picture::Picture pic;
  if (qv::picture::LoadPicture(data, size, &pic) == qv::picture::PictureError::kNone) {
    if (pic.argb.size() != size_t(pic.width) * size_t(pic.height)) __builtin_trap();
    qv::picture::ComposeOverWhite(pic);
  }
  return 0;
}
