// Test helper: a small window with children, shapes and text, drawn the same way headless and
// under X11 (for snapshots and comparisons).
#pragma once
#include <cstring>

#include "platform/ui/ui.h"

namespace qv::win::testing {

// Window procedure shared by the top window and both children; only WM_PAINT is handled here and
// every other message goes to DefWindowProcA.
inline LRESULT DemoPaint(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_PAINT) return DefWindowProcA(hwnd, msg, w, l);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  // The control id chooses what gets drawn: the top-level window has id 0, and the children were
  // created with ids 1 and 2.
  const int id = GetDlgCtrlID(hwnd);
  if (id == 0) {
    HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    FillRect(dc, &r, face);
    // Each pen and brush made here is selected, used, then swapped back out before DeleteObject,
    // because GDI refuses to delete an object still selected into a DC.
    HPEN pen = CreatePen(PS_DASH, 1, RGB(0, 0, 160));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 128, 0));
    HGDIOBJ oldBrush = SelectObject(dc, hatch);
    // The rectangle gets the dashed blue outline and the green diagonal hatch; the ellipse keeps
    // the pen but switches to the null brush, so only its outline shows.
    Rectangle(dc, 10, 10, 110, 70);
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Ellipse(dc, 130, 10, 230, 70);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    DeleteObject(hatch);
    LOGFONTA lf{};
    // A negative height asks for a character height of 14 pixels rather than a cell height.
    lf.lfHeight = -14;
    std::strcpy(lf.lfFaceName, "\xCB\xCE\xCC\xE5");
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    RECT t{10, 80, 240, 100};
    // Without DT_NOPREFIX the ampersand marks the next letter as a mnemonic, and DT_END_ELLIPSIS
    // shortens the line with an ellipsis where it overruns the 230-pixel-wide box.
    DrawTextA(dc, "\xD6\xD0\xCE\xC4 &Text and a long line that ends", -1, &t, DT_SINGLELINE | DT_END_ELLIPSIS);
    SelectObject(dc, oldFont);
    DeleteObject(font);
  } else {
    // Child 1 is painted in the window colour with black text, and child 2 in the highlight colour
    // with white text.
    FillRect(dc, &r, GetSysColorBrush(id == 1 ? COLOR_WINDOW : COLOR_HIGHLIGHT));
    SetTextColor(dc, id == 1 ? 0 : RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    DrawTextA(dc, id == 1 ? "Child one" : "Two", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  EndPaint(hwnd, &ps);
  return 0;
}

// Registers the demo class (once per module) and makes the window at x, y (250 x 160).
inline HWND MakeDemoWindow(int x, int y) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DemoPaint;
  wc.hInstance = QV_THIS_MODULE;
  wc.lpszClassName = "UiDemoWindow";
  // Registering a class that already exists fails, and that failure is ignored, so later calls
  // still create windows.
  RegisterClassA(&wc);
  // The top window has no WS_VISIBLE and is shown only after its children exist; WS_CLIPCHILDREN
  // keeps the parent's painting off the children.
  HWND top = CreateWindowExA(0, "UiDemoWindow", "demo", WS_POPUP | WS_CLIPCHILDREN, x, y, 250, 160, 0, nullptr,
                             QV_THIS_MODULE, nullptr);
  // The child id is passed through the HMENU argument, which is the value GetDlgCtrlID returns
  // inside DemoPaint.
  CreateWindowExA(0, "UiDemoWindow", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 110, 110, 40, top,
                  reinterpret_cast<HMENU>(1), QV_THIS_MODULE, nullptr);
  CreateWindowExA(WS_EX_CLIENTEDGE, "UiDemoWindow", "", WS_CHILD | WS_VISIBLE, 130, 110, 110, 40, top,
                  reinterpret_cast<HMENU>(2), QV_THIS_MODULE, nullptr);
  ShowWindow(top, SW_SHOW);
  return top;
}

}  // namespace qv::win::testing
