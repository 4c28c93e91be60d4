// A window's drawing surface: where its pixels live and how the client area is placed.
// Back ends: the in-memory surface of headless windows and X11 windows (x11_surface.cpp).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/window/window.h"

namespace qv::win {

class Surface {
 public:
  virtual ~Surface() = default;
  virtual SIZE ClientSize() = 0;
  // Screen position of the client area's top-left corner.
  virtual POINT ClientOrigin() = 0;
  virtual SIZE ScreenSize() = 0;
  virtual PixelFormat Format() = 0;
  // Whether the new geometry was applied (the caller then reports WM_SIZE).
  virtual bool Move(int x, int y, int width, int height) = 0;
  // Top-down image in Format(), already clipped to the client area by the caller.
  virtual bool Put(int x, int y, int width, int height, const uint8_t* pixels, int pitch) = 0;
  virtual bool Read(std::vector<uint32_t>* rgb, int* width, int* height) = 0;
};

std::unique_ptr<Surface> MakeMemorySurface(int width, int height, int bitsPerPixel);
std::unique_ptr<Surface> MakeMemorySurface(int width, int height, const PixelFormat& format);
// nullptr when the display cannot be opened or xid is not a window.
std::unique_ptr<Surface> MakeX11Surface(unsigned long xid);

// Converts one pixel of a surface format to 0x00RRGGBB.
uint32_t PixelToRgb(uint32_t pixel, const PixelFormat& format);

}  // namespace qv::win
