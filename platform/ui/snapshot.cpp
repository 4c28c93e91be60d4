// PNG snapshots through libpng's simplified interface.
#include "platform/ui/snapshot.h"

#include <png.h>

#include <cstring>

namespace qv::win {

// Each 0x00RRGGBB pixel becomes three bytes in R, G, B order, written top row first; the top byte
// of every pixel is ignored.
bool WritePng(const char* path, const std::vector<uint32_t>& pixels, int width, int height) {
  // Rejects a null path, an empty size, or a pixel count other than width times height; a 3 x 2
  // image needs exactly 6 pixels.
  if (!path || width <= 0 || height <= 0 || pixels.size() != size_t(width) * height) return false;
  std::vector<uint8_t> rgb(pixels.size() * 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // The red byte sits in bits 16 to 23, so 0x00123456 is written as the bytes 0x12, 0x34, 0x56.
    rgb[i * 3] = uint8_t(pixels[i] >> 16);
    rgb[i * 3 + 1] = uint8_t(pixels[i] >> 8);
    rgb[i * 3 + 2] = uint8_t(pixels[i]);
  }
  png_image image;
  // libpng's simplified interface needs a zeroed struct with only the version set before the write
  // or the read starts.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 tells libpng the rows are tightly packed at width times 3 bytes; a nonzero
  // result means the file was written.
  return png_image_write_to_file(&image, path, 0, rgb.data(), 0, nullptr) != 0;
}

bool ReadPng(const char* path, std::vector<uint32_t>* pixels, int* width, int* height) {
  if (!path || !pixels || !width || !height) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  // Caps each side at 16384 so the buffer allocated below stays bounded and both sizes fit in int;
  // the image has to be freed here because begin_read succeeded.
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    png_image_free(&image);
    return false;
  }
  // Asking for RGB output makes libpng convert whatever the file holds, which is how alpha gets
  // dropped.
  image.format = PNG_FORMAT_RGB;
  // PNG_IMAGE_SIZE reads the format, so it has to come after the format is set on the line above.
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
  *width = int(image.width);
  *height = int(image.height);
  // Repacks every three bytes into one 0x00RRGGBB value, the inverse of the split in WritePng.
  pixels->resize(size_t(*width) * *height);
  for (size_t i = 0; i < pixels->size(); ++i)
    (*pixels)[i] = (uint32_t(rgb[i * 3]) << 16) | (uint32_t(rgb[i * 3 + 1]) << 8) | rgb[i * 3 + 2];
  return true;
}

bool SaveWindowPng(HWND hwnd, const char* path) {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  // Short-circuits, so WritePng runs only when reading the window succeeded; w and h start at 0,
  // which WritePng would reject anyway.
  return ReadWindowPixels(hwnd, &px, &w, &h) && WritePng(path, px, w, h);
}

}  // namespace qv::win
