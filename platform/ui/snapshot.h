// PNG snapshots of windows and pictures (for tests and for people to look at).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/window/window.h"

namespace qv::win {

// Writes 0x00RRGGBB pixels (top row first) as an 8-bit RGB PNG. False when the file cannot be
// written or the size is empty or does not match.
bool WritePng(const char* path, const std::vector<uint32_t>& pixels, int width, int height);
// Reads an RGB or RGBA PNG into 0x00RRGGBB pixels (alpha dropped); false for anything else.
bool ReadPng(const char* path, std::vector<uint32_t>* pixels, int* width, int* height);
// The client area of any window (ReadWindowPixels) as a PNG.
bool SaveWindowPng(HWND hwnd, const char* path);

}  // namespace qv::win
