// CVideoRender: draws finished pictures into a rectangle of a window.
//
// Init picks the drawing method for one picture size and settles the pixel format the
// pictures must have, which the owning render reads back (GetFormat) and decodes or converts
// into, so drawing itself never converts pixels of the fast layouts:
//  - surface method, when the window's left edge lies on its screen and the window's surface
//    has a 16 (5-6-5), 24 or 32-bit layout: pictures come in that layout and are copied and
//    stretched onto the window;
//  - picture method otherwise (any other valid window layout too): 32-bit BI_RGB pictures,
//    stretched and converted onto the window (libyuv for the fast layouts, libswscale where it
//    names the window's layout, else a conversion by the window's colour masks).
// Rows are those of a bitmap: each padded to a multiple of 4 bytes, biSizeImage = padded row x
// height, bottom row first. Stretching scales with libyuv (box filter) straight from the
// picture. The method is chosen only in Init; a window moved later keeps it until the next
// Init. Used by one owner under the owner's lock; not safe for concurrent use on its own.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/picture/bitmap.h"
#include "platform/window/window.h"

struct SwsContext;

using BOOL = int;

class CVideoRender {
 public:
  enum Method { kNone = 0, kSurface = 1, kPicture = 2 };

  CVideoRender();
  ~CVideoRender();
  CVideoRender(const CVideoRender&) = delete;
  CVideoRender& operator=(const CVideoRender&) = delete;

  // The caller fills biSize (52), biWidth, biHeight (positive: bottom-up) and biPlanes (1);
  // Init sets biBitCount, biCompression, biSizeImage and, for 16 bits, biSize 40 and the masks.
  // Returns whether a draw method was set.
  BOOL Init(qv::win::HWND window, const BITMAPINFO* format);
  // Releases everything; no method afterwards.
  void Close();
  // Destination in client coordinates (initially 0, 0, 1, 1).
  void SetDrawRect(const qv::win::RECT* rect);
  void GetFormat(BITMAPINFO* out) const;
  // Draws one bottom-up picture in the format into the destination rectangle; FALSE without a
  // method or when the window refuses it.
  BOOL Draw(const uint8_t* picture);
  Method DrawMethod() const;

 private:
  BOOL DrawSurface(const uint8_t* picture);
  BOOL DrawPicture(const uint8_t* picture);
  // Scales the bottom-up picture (rows of the format's stride) to the destination size in the
  // window's layout, then puts it on the window.
  BOOL StretchToWindow(const uint8_t* picture);
  // Puts a top-down B,G,R,X picture of the destination size on the window, converted to its
  // layout.
  BOOL PutArgb(const uint8_t* argb, int stride, int width, int height);

  qv::win::RECT sourceRect_{0, 0, 0, 0};
  qv::win::RECT destRect_{0, 0, 1, 1};
  // The draw routine of the chosen method, or none.
  BOOL (CVideoRender::*m_fnDraw)(const uint8_t* picture) = nullptr;
  qv::win::HWND window_ = 0;
  BITMAPINFO format_{};
  int stride_ = 0;  // bytes from one picture row to the next
  qv::win::PixelFormat windowFormat_{};
  int windowLayout_ = 0;        // qv::draw::LayoutKind of the window
  int windowSwsFormat_ = -1;    // libswscale's name of the window's layout, -1 for none
  SwsContext* converter_ = nullptr;
  std::vector<uint8_t> argb_;       // destination-sized B,G,R,X picture
  std::vector<uint8_t> argbSource_; // picture-sized B,G,R,X picture (16-bit stretching)
  std::vector<uint8_t> stretched_;  // destination-sized picture in the window's layout
};
