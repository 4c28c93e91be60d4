// Icons and cursors (from ICO and CUR files through the picture library), pictures loaded from
// files, and their drawing: DrawIcon, DrawIconEx and DrawState.
#pragma once
#include <cstdint>

#include "platform/picture/ico_file.h"
#include "platform/ui/gdi.h"

namespace qv::win {

constexpr uint32_t IMAGE_BITMAP = 0, IMAGE_ICON = 1, IMAGE_CURSOR = 2;
constexpr uint32_t LR_LOADFROMFILE = 0x10, LR_DEFAULTSIZE = 0x40;

// An icon (or cursor, with its hotspot) from a decoded picture; null when it is empty.
HICON CreateIconFromPicture(const qv::picture::IconImage& image, bool cursor);
// Files only (LR_LOADFROMFILE, null module): IMAGE_BITMAP reads a BMP into a 32-bit bitmap,
// IMAGE_ICON/IMAGE_CURSOR the entry nearest cx (0: the largest). Null for anything else or a
// file that is refused.
void* LoadImageA(HINSTANCE module, const char* name, uint32_t type, int cx, int cy, uint32_t flags);
bool DestroyIcon(HICON icon);
inline bool DestroyCursor(HCURSOR cursor) { return DestroyIcon(cursor); }
// Size and hotspot of an icon.
bool GetIconSize(HICON icon, SIZE* size, POINT* hotspot);
// Blends the icon's pixels by their alpha at x, y (DrawIconEx: scaled to cx x cy when given).
bool DrawIcon(HDC hdc, int x, int y, HICON icon);
bool DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, uint32_t step, HBRUSH flickerFree, uint32_t flags);
// DST_ICON (data: the icon) or DST_BITMAP (data: the bitmap); DSS_DISABLED draws it greyed.
bool DrawStateA(HDC hdc, HBRUSH brush, void* callback, LPARAM data, WPARAM wData, int x, int y, int cx, int cy,
                uint32_t flags);

}  // namespace qv::win
