// In-memory surface of headless windows.
#include <cstring>
#include <mutex>

#include "platform/window/surface.h"

namespace qv::win {

namespace {

// Reported by every memory surface as its screen size, whatever the surface's own size.
constexpr SIZE kVirtualScreen{1920, 1080};

// m_ guards the geometry and the pixel buffer; format_ and bytesPerPixel_ are fixed at
// construction, so ScreenSize and Format skip the lock.
class MemorySurface : public Surface {
 public:
  // bitsPerPixel / 8 gives 2 bytes for a 16-bit format and 4 for a 32-bit one.
  MemorySurface(int width, int height, const PixelFormat& format)
      : format_(format), bytesPerPixel_(format.bitsPerPixel / 8) {
    Resize(width, height);
  }

  SIZE ClientSize() override {
    std::lock_guard<std::mutex> l(m_);
    return {width_, height_};
  }
  POINT ClientOrigin() override {
    std::lock_guard<std::mutex> l(m_);
    return origin_;
  }
  SIZE ScreenSize() override { return kVirtualScreen; }
  PixelFormat Format() override { return format_; }

  // Any move, even to the same size, zero-fills the buffer again, so earlier pixels are lost.
  bool Move(int x, int y, int width, int height) override {
    std::lock_guard<std::mutex> l(m_);
    origin_ = {x, y};
    Resize(width, height);
    return true;
  }

  bool Put(int x, int y, int width, int height, const uint8_t* pixels, int pitch) override {
    std::lock_guard<std::mutex> l(m_);
    // Rejects rather than clips. Rows are packed: for 32-bit pixels in a 100-wide surface the
    // stride is 400, so a put at (10, 2) writes source row r at byte (2 + r) * 400 + 40.
    if (x < 0 || y < 0 || x + width > width_ || y + height > height_) return false;
    const size_t rowBytes = size_t(width) * bytesPerPixel_;
    const size_t stride = size_t(width_) * bytesPerPixel_;
    for (int r = 0; r < height; ++r)
      std::memcpy(pixels_.data() + size_t(y + r) * stride + size_t(x) * bytesPerPixel_,
                  pixels + ptrdiff_t(r) * pitch, rowBytes);
    return true;
  }

  bool Read(std::vector<uint32_t>* rgb, int* width, int* height) override {
    std::lock_guard<std::mutex> l(m_);
    rgb->resize(size_t(width_) * height_);
    for (size_t i = 0; i < rgb->size(); ++i) {
      uint32_t p = 0;
      std::memcpy(&p, pixels_.data() + i * bytesPerPixel_, bytesPerPixel_);
      (*rgb)[i] = PixelToRgb(p, format_);
    }
    *width = width_;
    *height = height_;
    return true;
  }

 private:
  void Resize(int width, int height) {
    width_ = width;
    height_ = height;
    // Callers hold m_ or are the constructor, where no other thread can see the object yet.
    pixels_.assign(size_t(width) * height * bytesPerPixel_, 0);
  }

  std::mutex m_;
  PixelFormat format_;
  const int bytesPerPixel_;
  int width_ = 0, height_ = 0;
  POINT origin_{0, 0};
  std::vector<uint8_t> pixels_;
};

// Scales a masked channel to 8 bits.
uint32_t Channel(uint32_t pixel, uint32_t mask) {
  // Checked first because __builtin_ctz has no defined result for 0.
  if (mask == 0) return 0;
  // For mask 0xF800, shift is 11 and max 31, so a field of 16 scales to 16 * 255 / 31 = 131 and 31
  // scales to 255.
  int shift = __builtin_ctz(mask);
  uint32_t max = mask >> shift;
  return ((pixel & mask) >> shift) * 255u / max;
}

}  // namespace

uint32_t PixelToRgb(uint32_t pixel, const PixelFormat& f) {
  return (Channel(pixel, f.redMask) << 16) | (Channel(pixel, f.greenMask) << 8) | Channel(pixel, f.blueMask);
}

std::unique_ptr<Surface> MakeMemorySurface(int width, int height, int bitsPerPixel) {
  // Only 16 selects the 5-6-5 masks; any other value gets the 32-bit 8-8-8 layout.
  return MakeMemorySurface(width, height,
                           bitsPerPixel == 16 ? PixelFormat{16, 0xF800, 0x07E0, 0x001F}
                                              : PixelFormat{32, 0xFF0000, 0x00FF00, 0x0000FF});
}

std::unique_ptr<Surface> MakeMemorySurface(int width, int height, const PixelFormat& format) {
  return std::make_unique<MemorySurface>(width, height, format);
}

}  // namespace qv::win
