// Fixed system facts: metrics, classic colours, the default fonts and the icon-title font.
#pragma once
#include "platform/ui/ui_constants.h"
#include "platform/window/gdi_types.h"
#include "platform/window/window.h"

namespace qv::win {

// Screen sizes follow the virtual screen (headless) or the X11 screen; the rest is fixed
// (scroll bars 16, border 1, double-click area 4 x 4).
int GetSystemMetrics(int index);
// The classic colour table.
COLORREF GetSysColor(int index);
// SPI_GETICONTITLELOGFONT (LOGFONTA: -12, weight 400, character set 0, face "宋体" in GBK) and
// SPI_GETWORKAREA (RECT: the screen).
bool SystemParametersInfoA(uint32_t action, uint32_t uiParam, void* pvParam, uint32_t winIni);
// Double-click time in milliseconds (500).
uint32_t GetDoubleClickTime();
// The record of a stock font (SYSTEM_FONT, DEFAULT_GUI_FONT, ...).
LOGFONTA StockFontRecord(int index);

}  // namespace qv::win
