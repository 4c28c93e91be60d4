/*
 * Wraps libjpeg for writing files from RGB rows and for decoding JPEG data held in memory. Both
 * paths install ErrorManager, so a fatal library error longjmps back to the setjmp point in the
 * calling function, which destroys the codec object and returns false instead of the library
 * ending the process. Warnings are silenced. JpegSize is DecodeJpeg with no pixel buffer, which
 * stops after the header.
 */
#include "platform/picture/jpeg_file.h"

#include <csetjmp>
#include <cstdio>
#include <unistd.h>

#include <jpeglib.h>

namespace qv::picture {

namespace {

// The library's fatal errors come back here instead of ending the process.
struct ErrorManager {
  // pub must stay the first member: the library hands back a pointer to it, and ErrorExit casts
  // that pointer to the whole struct.
  jpeg_error_mgr pub;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr cinfo) {
  ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->text[0] = 0;
  (*cinfo->err->format_message)(cinfo, err->text);
  // Control resumes at the setjmp in the function that installed this manager, which then cleans
  // up.
  longjmp(err->jump, 1);
}

void SilentMessage(j_common_ptr) {}

}  // namespace

bool WriteJpegFile(const char* path, int width, int height, const uint8_t* rgb, size_t stride, int quality,
                   std::string* error) {
  if (error) error->clear();
  // 65500 is the largest side libjpeg accepts.
  if (!path || !*path || !rgb || width <= 0 || height <= 0 || width > 65500 || height > 65500) return false;
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.output_message = SilentMessage;
  // setjmp returns nonzero only when ErrorExit jumps here; the partial output is closed and
  // removed, and the formatted message is passed on.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
    ::unlink(path);
    if (error) *error = err.text;
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);  // baseline tables forced
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // stride lets callers pass rows with padding; row i starts stride * i bytes in.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The library writes through stdio buffers, so a write failure may show only at flush or close;
  // either one removes the file.
  const bool ok = std::fflush(file) == 0 && !std::ferror(file);
  if (std::fclose(file) != 0 || !ok) {
    ::unlink(path);
    if (error) *error = "write error";
    return false;
  }
  return true;
}

bool JpegSize(const uint8_t* data, size_t size, int* width, int* height) {
  bool tooLarge = false;
  return DecodeJpeg(data, size, 0, 0, width, height, nullptr, &tooLarge);
}

bool DecodeJpeg(const uint8_t* data, size_t size, int maxSide, uint64_t maxPixels, int* width, int* height,
                std::vector<uint32_t>* argb, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  // Sizes above 0x7FFFFFFF are refused before the count is passed to jpeg_mem_src as an unsigned
  // long.
  if (!data || size < 4 || size > 0x7FFFFFFF) return false;
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.output_message = SilentMessage;
  std::vector<uint8_t> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const int w = int(cinfo.image_width), h = int(cinfo.image_height);
  if (width) *width = w;
  if (height) *height = h;
  // Without an output buffer only the header is read, which is how JpegSize works; the limits are
  // not checked on this path.
  if (!argb) {
    jpeg_destroy_decompress(&cinfo);
    return w > 0 && h > 0;
  }
  if (w <= 0 || h <= 0 || w > maxSide || h > maxSide || uint64_t(w) * uint64_t(h) > maxPixels) {
    // A header with a zero side is reported as damaged rather than too large.
    if (tooLarge) *tooLarge = w > 0 && h > 0;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  argb->assign(size_t(w) * size_t(h), 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each scanline is written straight into its row of the output, 4 bytes per pixel.
    JSAMPROW out = reinterpret_cast<JSAMPROW>(argb->data() + size_t(cinfo.output_scanline) * size_t(w));
    jpeg_read_scanlines(&cinfo, &out, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  for (uint32_t& p : *argb) p |= 0xFF000000u;  // BGRA bytes are 0xAARRGGBB little-endian words
  return true;
}

}  // namespace qv::picture
