// Input: mouse and keyboard messages routed as the Windows rules say (hit tests, capture,
// WM_SETCURSOR, double clicks on the process clock, activation on click, mouse leave and hover
// tracking, key states, TranslateMessage), cursors, and the injection calls through which the
// X11 connection and tests deliver input.
#pragma once
#include <cstdint>

#include "platform/ui/ui_constants.h"
#include "platform/window/gdi_types.h"
#include "platform/window/keys.h"
#include "platform/window/window.h"

namespace qv::win {

struct TRACKMOUSEEVENT {
  uint32_t cbSize;
  uint32_t dwFlags;  // TME_LEAVE, TME_HOVER, TME_CANCEL
  HWND hwndTrack;
  uint32_t dwHoverTime;  // HOVER_DEFAULT: 400 ms
};
// One WM_MOUSELEAVE when the pointer leaves the window (or goes to another window); one
// WM_MOUSEHOVER after the pointer rests hoverTime on it. Tracking ends with the message.
bool TrackMouseEvent(TRACKMOUSEEVENT* track);
// High bit (negative value) while the key is down; low bit toggled by each press.
int16_t GetKeyState(int vk);
int16_t GetAsyncKeyState(int vk);
bool GetCursorPos(POINT* point);
bool SetCursorPos(int x, int y);  // moves the pointer (as an injected move)
// Cursors: the system cursors from LoadCursorA(nullptr, IDC_*); SetCursor shows one over our
// X11 windows and returns the previous one.
HCURSOR LoadCursorA(HINSTANCE module, uintptr_t id);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// Posts WM_CHAR (GBK bytes; a double-byte character as two messages) for a WM_KEYDOWN, or
// WM_SYSCHAR for WM_SYSKEYDOWN. True when something was posted.
bool TranslateMessage(const MSG* msg);
// Time of the last message dispatched with input (the process clock).
uint32_t GetMessageTime();

// --- injection (screen coordinates) ---

enum class MouseButton { Left = 0, Right = 1, Middle = 2 };
void InjectMouseMove(int x, int y);
void InjectMouseButton(MouseButton button, bool down, int x, int y);
// delta in multiples of WHEEL_DELTA (120) per notch; positive: away from the user.
void InjectMouseWheel(int delta, int x, int y);
// A key press or release; text is what the key types (UTF-8, e.g. from an input method), or
// null to derive it from the virtual key and shift state.
void InjectKey(int vk, bool down, const char* utf8Text = nullptr);

}  // namespace qv::win
