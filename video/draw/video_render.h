// CVideoRender: draws finished pictures into a rectangle of a window.
//
// Init picks the drawing method for one picture size and settles the pixel format the
// pictures must have, which the owning render reads back (GetFormat) and decodes or converts
// into, so drawing itself never converts:
//  - surface method, when the window's left edge lies on its screen and the window's surface
//    has a 16 (5-6-5), 24 or 32-bit layout: pictures come in that layout and are copied and
//    stretched onto the window;
//  - picture method otherwise: 32-bit BI_RGB pictures, converted and stretched onto the window.
// The method is chosen only in Init; a window moved later keeps it until the next Init.
// Used by one owner under the owner's lock; not safe for concurrent use on its own.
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
  // Scales (and converts) the bottom-up picture of srcFormat to the destination size in the
  // window's layout, then puts it on the window.
  BOOL StretchToWindow(const uint8_t* picture, int srcFormat, int srcStride);

  qv::win::RECT sourceRect_{0, 0, 0, 0};
  qv::win::RECT destRect_{0, 0, 1, 1};
  // The draw routine of the chosen method, or none.
  BOOL (CVideoRender::*m_fnDraw)(const uint8_t* picture) = nullptr;
  qv::win::HWND window_ = 0;
  BITMAPINFO format_{};
  qv::win::PixelFormat windowFormat_{};
  int windowPixelFormat_ = -1;  // libswscale format of the window's layout
  SwsContext* scaler_ = nullptr;
  std::vector<uint8_t> stretched_;  // destination-sized picture in the window's layout
  // The caller's picture with readable bytes after it: libswscale's row readers run up to 32
  // bytes past each row, and the first row it reads is the last in memory.
  std::vector<uint8_t> source_;
};
