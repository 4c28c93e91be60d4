// System metrics, colours and default fonts from fixed tables.
#include "platform/ui/metrics.h"

#include <cstring>

#include "platform/ui/gdi.h"
#include "platform/ui/ui_internal.h"

namespace qv::win {

namespace {

// The face every Chinese default font names: "宋体" in GBK.
constexpr char kSongTiGbk[] = "\xCB\xCE\xCC\xE5";

}  // namespace

// Screen sizes are read from VirtualScreen() on every call, so they follow it when it changes; any
// index not listed returns 0. SM_CYFULLSCREEN takes 18 off the screen height, the same value
// returned for SM_CYCAPTION. A 768-pixel-high screen gives 750. The virtual screen always starts
// at 0, 0, and one monitor is reported.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CXFULLSCREEN: return VirtualScreen().cx;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN: return VirtualScreen().cy;
    case SM_CYFULLSCREEN: return VirtualScreen().cy - 18;
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN: return 0;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return 16;
    case SM_CYCAPTION: return 18;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYMENU: return 19;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXSIZE:
    case SM_CYSIZE: return 18;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG: return 4;
    case SM_CMONITORS: return 1;
    default: return 0;
  }
}

// The table holds exactly 31 entries, so valid indexes run from 0 to 30.
COLORREF GetSysColor(int index) {
  static const COLORREF kColors[31] = {
      RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128), RGB(212, 208, 200),
      RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
      RGB(212, 208, 200), RGB(212, 208, 200), RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255),
      RGB(212, 208, 200), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
      RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),       RGB(255, 255, 225),
      RGB(181, 181, 181), RGB(0, 0, 128),     RGB(166, 202, 240), RGB(192, 192, 192), RGB(49, 106, 197),
      RGB(236, 233, 216)};
  // An out-of-range index, negative ones included, returns 0, which is the same value as RGB(0, 0,
  // 0).
  return index >= 0 && index < 31 ? kColors[index] : 0;
}

// Fixed value; it does not follow any setting.
uint32_t GetDoubleClickTime() { return 500; }

// Every record starts zeroed, with normal weight and GB2312_CHARSET. The system and device-default
// fonts are bold and 16 high. The fixed fonts are 16 high. Any other index, unknown ones included,
// gets the -12 SongTi record, where the negative height is a character height rather than a cell
// height.
LOGFONTA StockFontRecord(int index) {
  LOGFONTA lf{};
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = GB2312_CHARSET;
  switch (index) {
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT:
      lf.lfHeight = 16;
      lf.lfWeight = FW_BOLD;
      std::strcpy(lf.lfFaceName, "System");
      break;
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case SYSTEM_FIXED_FONT:
      lf.lfHeight = 16;
      std::strcpy(lf.lfFaceName, "Monospace");
      break;
    default:  // DEFAULT_GUI_FONT, ANSI_VAR_FONT
      lf.lfHeight = -12;
      std::strcpy(lf.lfFaceName, kSongTiGbk);
      break;
  }
  return lf;
}

// uiParam and winIni are ignored. A null pvParam fails before the action is looked at. memcpy
// writes a full LOGFONTA or RECT, so pvParam must point to one.
bool SystemParametersInfoA(uint32_t action, uint32_t, void* pvParam, uint32_t) {
  if (!pvParam) return false;
  switch (action) {
    // Unlike the stock font records, this one uses character set 0.
    case SPI_GETICONTITLELOGFONT: {
      LOGFONTA lf{};
      lf.lfHeight = -12;
      lf.lfWeight = FW_NORMAL;
      lf.lfCharSet = 0;
      std::strcpy(lf.lfFaceName, kSongTiGbk);
      std::memcpy(pvParam, &lf, sizeof lf);
      return true;
    }
    // The work area is the whole screen; nothing is reserved for panels.
    case SPI_GETWORKAREA: {
      const SIZE s = VirtualScreen();
      RECT r{0, 0, s.cx, s.cy};
      std::memcpy(pvParam, &r, sizeof r);
      return true;
    }
    default: return false;
  }
}

// The HDC is ignored, so every DC reports the same capabilities. HORZRES and VERTRES follow the
// virtual screen in the same way as GetSystemMetrics.
int GetDeviceCaps(HDC, int index) {
  switch (index) {
    case HORZRES: return VirtualScreen().cx;
    case VERTRES: return VirtualScreen().cy;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case RASTERCAPS: return 0x7E99;
    default: return 0;
  }
}

}  // namespace qv::win
