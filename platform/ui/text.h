// Text through pango and fontconfig under GDI's rules: fonts from LOGFONTA (negative heights
// are character heights, positive ones cell heights), DrawText's layout flags, TextOut, extents
// and metrics. Texts are GBK and converted when drawn. One alias table maps the Windows faces
// the libraries name ("宋体", "System", ...) to WenQuanYi Micro Hei.
#pragma once
#include <cstdint>
#include <string>

#include "platform/ui/ui_constants.h"
#include "platform/window/gdi_types.h"
#include "platform/window/window.h"

namespace qv::win {

constexpr uint32_t ETO_OPAQUE = 0x2, ETO_CLIPPED = 0x4;

// count -1: up to the terminator. Returns the text height (0 on failure); DT_CALCRECT only
// measures: rect->right becomes left + the widest line, rect->bottom top + the height.
int DrawTextA(HDC hdc, const char* text, int count, RECT* rect, uint32_t format);
bool TextOutA(HDC hdc, int x, int y, const char* text, int count);
bool ExtTextOutA(HDC hdc, int x, int y, uint32_t options, const RECT* rect, const char* text, uint32_t count,
                 const int* dx);
bool GetTextExtentPoint32A(HDC hdc, const char* text, int count, SIZE* size);
bool GetTextMetricsA(HDC hdc, TEXTMETRICA* metrics);
// The face name of the DC's font (GBK), cut to size; returns its length.
int GetTextFaceA(HDC hdc, int size, char* face);

// Diagnostics: the family fontconfig gives the DC's font, and how many characters of a GBK
// text that font set cannot draw.
std::string GetFontFamilyInUse(HDC hdc);
int CountMissingGlyphs(HDC hdc, const char* text, int count);

}  // namespace qv::win
