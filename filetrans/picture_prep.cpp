/*
 * Converts a picture file to JPEG. It loads the file with the picture loader, flattens it over
 * white into packed 3-byte pixels, and writes them at quality 75 with a row stride of width * 3. A
 * load failure is logged with the loader's error text.
 */
#include "filetrans/picture_prep.h"

#include "foundation/log.h"
#include "platform/picture/jpeg_file.h"
#include "platform/picture/picture_loader.h"

bool ConvertPictureToJpeg(const char* source, const char* destination) {
  if (!source || !*source || !destination || !*destination) return false;
  qv::picture::Picture pic;
  const qv::picture::PictureError e = qv::picture::LoadPictureFile(source, &pic);
  if (e != qv::picture::PictureError::kNone) {
    LogPrint("ConvertPictureToJpeg() cannot load %s: %s\n", source, qv::picture::PictureErrorText(e));
    return false;
  }
  const std::vector<uint8_t> rgb = qv::picture::ComposeOverWhite(pic);
  std::string error;
  if (!qv::picture::WriteJpegFile(destination, pic.width, pic.height, rgb.data(), size_t(pic.width) * 3, 75,
                                  &error)) {
    if (!error.empty()) LogPrint("JPEG Fatal Error: %s\n", error.c_str());
    return false;
  }
  return true;
}
