// Input routing, focus, activation, capture, key states, tracking, cursors and TranslateMessage.
#include "platform/ui/input.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/os/clock.h"
#include "platform/os/text.h"
#include "platform/ui/metrics.h"
#include "platform/ui/ui_internal.h"

namespace qv::win {

// Internal messages: raw mouse input posted to the thread of the window under the pointer.
constexpr UINT kRawMouse = kRawInputFirst;
// Timer id that DispatchInternal handles itself, used to time hover notices.
constexpr uintptr_t kHoverTimer = 0xFFFF0001;

namespace {

// Stored in the low byte of a kRawMouse wParam; TranslateInput reads it back from there.
enum RawKind { kMove = 0, kDown = 1, kUp = 2, kWheel = 3 };

// One process-wide input state guarded by m. Most callers copy what they need under the lock and
// send or post window messages only after releasing it.
struct InputState {
  std::mutex m;
  HWND focus = 0, active = 0, capture = 0;
  POINT pos{0, 0};
  std::array<uint8_t, 256> keys{};  // bit 7 down, bit 0 toggle
  HWND tracked = 0;  // the window with TME_LEAVE/TME_HOVER
  bool trackLeave = false, trackHover = false;
  uint32_t hoverTime = 400;
  // Double clicks.
  HWND lastClickWnd = 0;
  // -1 matches no button, so the first click can never pair with a previous one.
  int lastClickButton = -1;
  uint64_t lastClickTime = 0;
  POINT lastClickPos{0, 0};
  // HTCAPTION drag of a top-level window.
  HWND dragging = 0;
  POINT dragStart{0, 0};
  RECT dragRect{};
  HCURSOR cursor = nullptr;
  // Tick count of the last routed mouse event or injected key.
  uint32_t messageTime = 0;
  // Slot 0 means the key types nothing. Slots cycle through 1..255, so a text is overwritten after
  // 255 more key-downs that type something.
  std::array<std::string, 256> texts;  // UTF-8 texts of injected keys, by slot
  uint8_t nextText = 1;
};
InputState& S() {
  // Allocated once and never deleted, so it stays usable during static destruction.
  static InputState* s = new InputState;
  return *s;
}

uint32_t KeyFlags() {
  auto& s = S();
  uint32_t k = 0;
  if (s.keys[VK_LBUTTON] & 0x80) k |= MK_LBUTTON;
  if (s.keys[VK_RBUTTON] & 0x80) k |= MK_RBUTTON;
  if (s.keys[VK_MBUTTON] & 0x80) k |= MK_MBUTTON;
  if (s.keys[VK_SHIFT] & 0x80) k |= MK_SHIFT;
  if (s.keys[VK_CONTROL] & 0x80) k |= MK_CONTROL;
  return k;
}

void SetKey(int vk, bool down) {
  // Masking with 0xFF keeps any vk inside the 256-entry table.
  uint8_t& k = S().keys[size_t(vk & 0xFF)];
  // The toggle bit flips only on an up-to-down change. A repeated down keeps it, so Caps Lock goes
  // 0 to 0x81 on press, 0x01 on release, and 0x80 on the next press.
  if (down && !(k & 0x80)) k ^= 1;
  k = down ? (k | 0x80) : (k & ~0x80);
}

UINT ButtonMessage(int button, RawKind kind, bool dbl) {
  static const UINT down[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  static const UINT up[3] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
  static const UINT dblc[3] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
  if (kind == kMove) return WM_MOUSEMOVE;
  if (kind == kWheel) return WM_MOUSEWHEEL;
  // button must be 0..2, since it indexes the three-entry tables directly.
  return kind == kDown ? (dbl ? dblc[button] : down[button]) : up[button];
}

// The top-level window whose area holds the point (no hit-test messages), for choosing the
// thread that routes a mouse event.
HWND TopAt(POINT pt) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  // The first visible top-level in the list order that contains the point wins.
  for (HWND h : TopLevelsLocked()) {
    Node* n = FindNode(h);
    if (!n || !(n->style & WS_VISIBLE)) continue;
    const POINT o = WindowScreenOrigin(*n);
    if (pt.x >= o.x && pt.y >= o.y && pt.x < o.x + n->rect.right - n->rect.left &&
        pt.y < o.y + n->rect.bottom - n->rect.top)
      return h;
  }
  return 0;
}

void PostRawMouse(RawKind kind, int button, int delta, int x, int y) {
  HWND target;
  {
    std::lock_guard<std::mutex> l(S().m);
    S().pos = POINT{x, y};
    if (kind == kDown) SetKey(button == 0 ? VK_LBUTTON : button == 1 ? VK_RBUTTON : VK_MBUTTON, true);
    if (kind == kUp) SetKey(button == 0 ? VK_LBUTTON : button == 1 ? VK_RBUTTON : VK_MBUTTON, false);
    // A caption drag or a capture takes every event; otherwise the top-level under the point
    // receives it.
    target = S().dragging ? S().dragging : S().capture;
  }
  if (!target) target = TopAt(POINT{x, y});
  // Packed as kind in bits 0-7, button in bits 8-15 and delta as a 16-bit signed value in bits
  // 16-31. For example, a delta of -120 is stored as 0xFF88. x goes in the low 32 bits of lParam
  // and y in the high 32.
  const WPARAM w = WPARAM(kind) | (WPARAM(button) << 8) | (WPARAM(uint16_t(int16_t(delta))) << 16);
  const LPARAM l = LPARAM((uint64_t(uint32_t(x))) | (uint64_t(uint32_t(y)) << 32));
  if (target) {
    PostMessage(target, kRawMouse, w, l);
  } else {
    // Outside every window: only a pending leave notice matters.
    HWND tracked;
    {
      std::lock_guard<std::mutex> lk(S().m);
      tracked = S().trackLeave ? S().tracked : 0;
      // Tracking is cleared with the notice, so a leave is posted only once.
      if (tracked) S().trackLeave = S().trackHover = false, S().tracked = 0;
    }
    if (tracked) PostMessage(tracked, WM_MOUSELEAVE, 0, 0);
  }
}

bool HasDblClks(HWND hwnd) { return (GetClassLongPtrA(hwnd, GCL_STYLE) & CS_DBLCLKS) != 0; }

void EndDrag() {
  HWND top;
  {
    std::lock_guard<std::mutex> l(S().m);
    top = S().dragging;
    S().dragging = 0;
  }
  if (top) SendMessage(top, WM_EXITSIZEMOVE, 0, 0);
}

// Turns raw mouse input into the message it stands for: true with *out set when the message is
// for a window of the calling thread; messages for other threads are posted there.
bool RouteMouse(RawKind kind, int button, int delta, POINT pt, MSG* out) {
  // A message for another thread's window is reposted to that window; only a window of this thread
  // fills *out.
  auto deliver = [out](HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (GetWindowThreadId(hwnd) != qv::os::CurrentThreadId()) {
      PostMessage(hwnd, msg, w, l);
      return false;
    }
    *out = MSG{hwnd, msg, w, l, qv::os::GetTickCount()};
    return true;
  };
  HWND dragging;
  {
    std::lock_guard<std::mutex> l(S().m);
    dragging = S().dragging;
    S().messageTime = qv::os::GetTickCount();
  }
  if (dragging) {
    POINT start;
    RECT r;
    {
      std::lock_guard<std::mutex> l(S().m);
      start = S().dragStart;
      r = S().dragRect;
    }
    // The window moves by the pointer's offset from the drag start, applied to the saved rect. For
    // example, left 100, start.x 50 and pointer x 70 give x 120. All input is consumed while
    // dragging, and a left-button up ends the drag.
    if (kind == kMove)
      SetWindowPos(dragging, 0, r.left + pt.x - start.x, r.top + pt.y - start.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (kind == kUp && button == 0) EndDrag();
    return false;
  }
  const HWND capture = GetCapture();
  // A captured window gets every event as client input, whatever lies under the pointer.
  HitResult hit = capture ? HitResult{capture, HTCLIENT} : HitTestScreen(pt);
  // Leave notice when the pointer has gone to another window.
  HWND leave = 0;
  {
    std::lock_guard<std::mutex> l(S().m);
    if (S().tracked && S().tracked != hit.hwnd) {
      if (S().trackLeave) leave = S().tracked;
      S().tracked = 0;
      S().trackLeave = S().trackHover = false;
    }
  }
  if (leave) PostMessage(leave, WM_MOUSELEAVE, 0, 0);
  if (!hit.hwnd || hit.code == HTERROR || hit.code == HTNOWHERE) return false;
  if (kind == kWheel) {
    HWND focus = GetFocus();
    // Wheel input goes to the focus window when there is one, and it keeps screen coordinates.
    HWND to = focus ? focus : hit.hwnd;
    return deliver(to, WM_MOUSEWHEEL, WPARAM(KeyFlags()) | (WPARAM(uint16_t(int16_t(delta))) << 16),
                   MAKELPARAM(pt.x, pt.y));
  }
  bool dbl = false;
  if (kind == kDown) {
    const uint64_t now = qv::os::GetTickCount64();
    std::lock_guard<std::mutex> l(S().m);
    // The same slop, half of SM_CXDOUBLECLK, is used on both axes. For example, a metric of 4
    // allows 2 pixels each way.
    const int slop = GetSystemMetrics(SM_CXDOUBLECLK) / 2;
    if (S().lastClickWnd == hit.hwnd && S().lastClickButton == button && now - S().lastClickTime <= GetDoubleClickTime() &&
        std::abs(pt.x - S().lastClickPos.x) <= slop && std::abs(pt.y - S().lastClickPos.y) <= slop) {
      dbl = true;
      // A double click resets the pair, so a third click starts a new pair.
      S().lastClickWnd = 0;
    } else {
      S().lastClickWnd = hit.hwnd;
      S().lastClickButton = button;
      S().lastClickTime = now;
      S().lastClickPos = pt;
    }
  }
  const bool client = hit.code == HTCLIENT;
  // A client-area double click needs CS_DBLCLKS on the class. A non-client one stays a double
  // click.
  if (dbl && client && !HasDblClks(hit.hwnd)) dbl = false;
  const UINT msg = ButtonMessage(button, kind, dbl);
  // WM_SETCURSOR is sent before the mouse message, so the window can pick its cursor first.
  SendMessage(hit.hwnd, WM_SETCURSOR, WPARAM(hit.hwnd), MAKELPARAM(hit.code, int(msg)));
  if (kind == kDown) {
    const HWND top = GetAncestor(hit.hwnd, GA_ROOT);
    if (top && top != GetActiveWindow() && !(GetWindowLongPtrA(top, GWL_EXSTYLE) & WS_EX_NOACTIVATE)) {
      const LRESULT ma = SendMessage(hit.hwnd, WM_MOUSEACTIVATE, WPARAM(top), MAKELPARAM(hit.code, int(msg)));
      if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT) SetActiveWindow(top);
      // The eat results drop the click after the activation decision.
      if (ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT) return false;
    }
  }
  if (kind == kMove) {
    HWND hover = 0;
    uint32_t hoverTime = 0;
    {
      std::lock_guard<std::mutex> l(S().m);
      if (S().tracked == hit.hwnd && S().trackHover) hover = hit.hwnd, hoverTime = S().hoverTime;
    }
    // The one-shot hover timer restarts on each move inside the tracked window, so the hover fires
    // only once the pointer has rested for hoverTime.
    if (hover) SetTimer(hover, kHoverTimer, hoverTime);
  }
  if (client) {
    POINT c = pt;
    ScreenToClient(hit.hwnd, &c);
    return deliver(hit.hwnd, msg, WPARAM(KeyFlags()), MAKELPARAM(c.x, c.y));
  }
  // The non-client message keeps the same offset from WM_NCMOUSEMOVE as the client message has
  // from WM_MOUSEMOVE, and it carries the hit code and screen coordinates.
  return deliver(hit.hwnd, msg - WM_MOUSEMOVE + WM_NCMOUSEMOVE, WPARAM(hit.code), MAKELPARAM(pt.x, pt.y));
}

}  // namespace

void StartCaptionDrag(HWND top, POINT screen) {
  RECT r{};
  GetWindowRect(top, &r);
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    // The node rect replaces the GetWindowRect result, because it is the position that the later
    // SetWindowPos calls move.
    if (Node* n = FindNode(top)) r = n->rect;  // the position SetWindowPos takes
  }
  // WM_ENTERSIZEMOVE is sent before the drag state is set. EndDrag sends the matching
  // WM_EXITSIZEMOVE.
  SendMessage(top, WM_ENTERSIZEMOVE, 0, 0);
  std::lock_guard<std::mutex> l(S().m);
  S().dragging = top;
  S().dragStart = screen;
  S().dragRect = r;
}

bool TranslateInput(MSG* msg) {
  if (msg->message != kRawMouse) return false;
  const RawKind kind = RawKind(msg->wParam & 0xFF);
  const int button = int((msg->wParam >> 8) & 0xFF);
  const int delta = int16_t(uint16_t(msg->wParam >> 16));
  // The 64-bit lParam is split back into signed x (low half) and y (high half). delta above is
  // sign-extended the same way.
  const POINT pt{int32_t(uint32_t(uint64_t(msg->lParam))), int32_t(uint32_t(uint64_t(msg->lParam) >> 32))};
  // The message is rewritten in place. false means nothing is to be dispatched here: it was
  // consumed, reposted, or not raw input.
  return RouteMouse(kind, button, delta, pt, msg);
}

bool DispatchInternal(const MSG& msg, LRESULT* result) {
  if (msg.message == WM_TIMER && msg.wParam == kHoverTimer) {
    // The timer is killed first, so each armed hover fires at most once.
    KillTimer(msg.hwnd, kHoverTimer);
    bool fire = false;
    POINT pos;
    {
      std::lock_guard<std::mutex> l(S().m);
      fire = S().tracked == msg.hwnd && S().trackHover;
      if (fire) S().trackHover = false;
      // Tracking ends only once neither a leave nor a hover is still wanted.
      if (!S().trackLeave && !S().trackHover) S().tracked = 0;
      pos = S().pos;
    }
    if (fire) {
      // The hover point is the last raw pointer position, in client coordinates.
      ScreenToClient(msg.hwnd, &pos);
      PostMessage(msg.hwnd, WM_MOUSEHOVER, WPARAM(KeyFlags()), MAKELPARAM(pos.x, pos.y));
    }
    *result = 0;
    return true;
  }
  return false;
}

void ForgetInputWindow(HWND hwnd) {
  // Only drops references to the window; it sends no messages.
  std::lock_guard<std::mutex> l(S().m);
  auto& s = S();
  if (s.focus == hwnd) s.focus = 0;
  if (s.active == hwnd) s.active = 0;
  if (s.capture == hwnd) s.capture = 0;
  if (s.tracked == hwnd) s.tracked = 0, s.trackLeave = s.trackHover = false;
  if (s.dragging == hwnd) s.dragging = 0;
  if (s.lastClickWnd == hwnd) s.lastClickWnd = 0;
}

void ReleaseInputState(HWND hwnd) {
  HWND focus = GetFocus();
  if (focus && (focus == hwnd || IsChild(hwnd, focus))) {
    {
      std::lock_guard<std::mutex> l(S().m);
      // Focus is cleared before WM_KILLFOCUS, and no window receives focus in its place.
      S().focus = 0;
    }
    SendMessage(focus, WM_KILLFOCUS, 0, 0);
  }
  HWND capture = GetCapture();
  if (capture && (capture == hwnd || IsChild(hwnd, capture))) ReleaseCapture();
}

// --- focus, activation, capture ---

HWND GetFocus() {
  std::lock_guard<std::mutex> l(S().m);
  return S().focus;
}

HWND SetFocus(HWND hwnd) {
  // A non-UI or disabled window is refused with 0.
  if (hwnd && (!IsUiWindow(hwnd) || !IsWindowEnabled(hwnd))) return 0;
  const HWND old = GetFocus();
  if (old == hwnd) return old;
  if (hwnd) {
    const HWND top = GetAncestor(hwnd, GA_ROOT);
    if (top != GetActiveWindow()) {
      SetActiveWindow(top);
      // Activating the other top-level can itself move focus here, for example through its
      // WM_ACTIVATE handling. In that case nothing more is sent.
      if (GetFocus() == hwnd) return old;
    }
  }
  // Focus is read again because activation may have changed it.
  const HWND before = GetFocus();
  {
    std::lock_guard<std::mutex> l(S().m);
    S().focus = hwnd;
  }
  if (before && IsWindow(before)) SendMessage(before, WM_KILLFOCUS, WPARAM(hwnd), 0);
  // WM_SETFOCUS goes only if the WM_KILLFOCUS handler left focus on hwnd.
  if (hwnd && IsWindow(hwnd) && GetFocus() == hwnd) SendMessage(hwnd, WM_SETFOCUS, WPARAM(before), 0);
  return old;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> l(S().m);
  return S().active;
}

HWND SetActiveWindow(HWND hwnd) {
  if (hwnd) {
    // Activation always applies to the root window; a child resolves to its top-level.
    hwnd = GetAncestor(hwnd, GA_ROOT);
    if (!hwnd) return 0;
  }
  const HWND old = GetActiveWindow();
  if (old == hwnd) return old;
  const HWND focus = GetFocus();
  if (old && IsWindow(old)) {
    {
      std::lock_guard<std::recursive_mutex> l(TreeLock());
      // The old window remembers its focused descendant in lastFocus, or 0 when focus lay outside
      // it.
      if (Node* n = FindNode(old)) n->lastFocus = (focus == old || IsChild(old, focus)) ? focus : 0;
    }
    // The old window gets WM_NCACTIVATE, then WM_ACTIVATE, before the new one is recorded.
    SendMessage(old, WM_NCACTIVATE, 0, 0);
    SendMessage(old, WM_ACTIVATE, WA_INACTIVE, LPARAM(hwnd));
  }
  {
    std::lock_guard<std::mutex> l(S().m);
    S().active = hwnd;
  }
  if (!hwnd) {
    // Deactivating everything also clears focus.
    SetFocus(0);
    return old;
  }
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    if (Node* n = FindNode(hwnd); n && n->top && n->top->xid) RaiseX11TopLevel(*n->top);
  }
  SendMessage(hwnd, WM_NCACTIVATE, 1, 0);
  SendMessage(hwnd, WM_ACTIVATE, WA_ACTIVE, LPARAM(old));
  return old;
}

bool SetForegroundWindow(HWND hwnd) {
  if (!IsUiWindow(hwnd)) return false;
  SetActiveWindow(hwnd);
  return true;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

HWND SetCapture(HWND hwnd) {
  if (hwnd && !IsUiWindow(hwnd)) return 0;
  HWND old;
  {
    std::lock_guard<std::mutex> l(S().m);
    old = S().capture;
    S().capture = hwnd;
  }
  // WM_CAPTURECHANGED goes to the previous holder only when capture really moves.
  if (old && old != hwnd) SendMessage(old, WM_CAPTURECHANGED, 0, LPARAM(hwnd));
  return old;
}

bool ReleaseCapture() {
  HWND old;
  {
    std::lock_guard<std::mutex> l(S().m);
    old = S().capture;
    S().capture = 0;
  }
  if (old) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  return true;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> l(S().m);
  return S().capture;
}

// --- tracking, key state, cursor ---

bool TrackMouseEvent(TRACKMOUSEEVENT* t) {
  if (!t || t->cbSize < sizeof(TRACKMOUSEEVENT)) return false;
  std::lock_guard<std::mutex> l(S().m);
  auto& s = S();
  if (t->dwFlags & TME_CANCEL) {
    // Cancelling affects only the window being tracked, and it still reports true otherwise.
    if (s.tracked == t->hwndTrack) {
      if (t->dwFlags & TME_LEAVE) s.trackLeave = false;
      if (t->dwFlags & TME_HOVER) s.trackHover = false;
      if (!s.trackLeave && !s.trackHover) s.tracked = 0;
    }
    return true;
  }
  if (!IsWindow(t->hwndTrack)) return false;
  // Tracking a different window drops the earlier flags without posting a leave notice.
  if (s.tracked != t->hwndTrack) s.trackLeave = s.trackHover = false;
  s.tracked = t->hwndTrack;
  if (t->dwFlags & TME_LEAVE) s.trackLeave = true;
  if (t->dwFlags & TME_HOVER) {
    s.trackHover = true;
    // HOVER_DEFAULT maps to 400, the same value hoverTime starts with.
    s.hoverTime = t->dwHoverTime == HOVER_DEFAULT ? 400 : t->dwHoverTime;
  }
  return true;
}

int16_t GetKeyState(int vk) {
  std::lock_guard<std::mutex> l(S().m);
  const uint8_t k = S().keys[size_t(vk & 0xFF)];
  // A down key gives 0x8000, so the result is negative. Bit 0 carries the toggle.
  return int16_t(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

int16_t GetAsyncKeyState(int vk) { return int16_t(GetKeyState(vk) & 0x8000); }

bool GetCursorPos(POINT* p) {
  if (!p) return false;
  std::lock_guard<std::mutex> l(S().m);
  *p = S().pos;
  return true;
}

bool SetCursorPos(int x, int y) {
  // The position is updated at once inside PostRawMouse, and the move is routed like real input.
  InjectMouseMove(x, y);
  return true;
}

HCURSOR LoadCursorA(HINSTANCE module, uintptr_t id) {
  if (module) return nullptr;
  switch (id) {
    case IDC_ARROW: case IDC_IBEAM: case IDC_WAIT: case IDC_CROSS: case IDC_UPARROW: case IDC_SIZENWSE:
    case IDC_SIZENESW: case IDC_SIZEWE: case IDC_SIZENS: case IDC_SIZEALL: case IDC_NO: case IDC_HAND:
      // These handles are never added to the icon object table.
      return reinterpret_cast<HCURSOR>(id);  // system cursors are their own ids
    default: return nullptr;
  }
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old;
  {
    std::lock_guard<std::mutex> l(S().m);
    old = S().cursor;
    S().cursor = cursor;
  }
  // The X11 cursor changes only when the handle differs.
  if (old != cursor) ShowX11Cursor(cursor);
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> l(S().m);
  return S().cursor;
}

uint32_t GetMessageTime() {
  std::lock_guard<std::mutex> l(S().m);
  return S().messageTime;
}

// --- keys ---

namespace {

// The GBK text a key types with the modifiers held now (input lock held).
std::string TextOfKeyLocked(int vk) {
  const bool shift = S().keys[VK_SHIFT] & 0x80;
  const bool caps = S().keys[VK_CAPITAL] & 1;
  const bool ctrl = S().keys[VK_CONTROL] & 0x80;
  if (vk >= 'A' && vk <= 'Z') {
    // With Ctrl, letters give control codes: 'A' gives 1 and 'Z' gives 26.
    if (ctrl) return std::string(1, char(vk - 'A' + 1));
    // Shift and Caps Lock cancel each other. Lower case is the virtual key plus 32, so 'A' (65)
    // types 'a' (97).
    return std::string(1, char((shift != caps) ? vk : vk + 32));
  }
  if (ctrl) return "";
  // Shifted digits index the symbol string by digit, so '1' types '!' and '0' types ')'.
  if (vk >= '0' && vk <= '9') return std::string(1, shift ? ")!@#$%^&*("[vk - '0'] : char(vk));
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return std::string(1, char('0' + vk - VK_NUMPAD0));
  switch (vk) {
    case VK_SPACE: return " ";
    case VK_RETURN: return "\r";
    case VK_TAB: return "\t";
    case VK_BACK: return "\b";
    case VK_ESCAPE: return "\x1b";
    case VK_OEM_1: return shift ? ":" : ";";
    case VK_OEM_PLUS: return shift ? "+" : "=";
    case VK_OEM_COMMA: return shift ? "<" : ",";
    case VK_OEM_MINUS: return shift ? "_" : "-";
    case VK_OEM_PERIOD: return shift ? ">" : ".";
    case VK_OEM_2: return shift ? "?" : "/";
    case VK_OEM_3: return shift ? "~" : "`";
    case VK_OEM_4: return shift ? "{" : "[";
    case VK_OEM_5: return shift ? "|" : "\\";
    case VK_OEM_6: return shift ? "}" : "]";
    case VK_OEM_7: return shift ? "\"" : "'";
    case VK_MULTIPLY: return "*";
    case VK_ADD: return "+";
    case VK_SUBTRACT: return "-";
    case VK_DECIMAL: return ".";
    case VK_DIVIDE: return "/";
    default: return "";
  }
}

}  // namespace

void InjectKey(int vk, bool down, const char* utf8Text) {
  uint8_t slot = 0;
  HWND target;
  bool alt;
  {
    std::lock_guard<std::mutex> l(S().m);
    SetKey(vk, down);
    // Left and right modifier keys also set the generic modifier state that KeyFlags and the text
    // mapping read.
    if (vk == VK_LSHIFT || vk == VK_RSHIFT) SetKey(VK_SHIFT, down);
    if (vk == VK_LCONTROL || vk == VK_RCONTROL) SetKey(VK_CONTROL, down);
    if (vk == VK_LMENU || vk == VK_RMENU) SetKey(VK_MENU, down);
    if (down) {
      // What the key types is fixed now, with the modifiers held now.
      std::string text = utf8Text && *utf8Text ? qv::os::Utf8ToGbk(utf8Text) : TextOfKeyLocked(vk);
      // The typed text is stored in a slot at key-down. TranslateMessage later reads it by the
      // slot number in bits 16-23 of lParam.
      if (!text.empty()) {
        slot = S().nextText;
        S().texts[slot] = text;
        S().nextText = uint8_t(S().nextText == 255 ? 1 : S().nextText + 1);
      }
    }
    target = S().focus ? S().focus : S().active;
    alt = (S().keys[VK_MENU] & 0x80) && vk != VK_MENU;
    S().messageTime = qv::os::GetTickCount();
  }
  // With no focus and no active window, the key state is still updated but nothing is posted.
  if (!target) return;
  UINT msg = down ? WM_KEYDOWN : WM_KEYUP;
  // Keys pressed with Alt, Alt itself, and the key nine past VK_F1 use the system messages.
  if (alt || vk == VK_MENU || vk == VK_F1 + 9) msg = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
  LPARAM l = 1 | (LPARAM(slot) << 16);
  if (alt) l |= LPARAM(1) << 29;
  // The repeat count is always 1. A key-up also sets bits 30 and 31.
  if (!down) l |= (LPARAM(1) << 30) | (LPARAM(1) << 31);
  PostMessage(target, msg, WPARAM(vk), l);
}

bool TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return false;
  const uint8_t slot = uint8_t((msg->lParam >> 16) & 0xFF);
  std::string text;
  {
    std::lock_guard<std::mutex> l(S().m);
    // Reading does not clear the slot, so translating the same message again posts the text again.
    if (slot) text = S().texts[slot];
  }
  if (text.empty()) return false;
  const UINT charMsg = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
  // Each byte of the text goes out as its own character message, with the slot bits cleared from
  // lParam.
  for (unsigned char c : text) PostMessage(msg->hwnd, charMsg, WPARAM(c), msg->lParam & 0xFF00FFFF);
  return true;
}

void InjectMouseMove(int x, int y) { PostRawMouse(kMove, 0, 0, x, y); }
void InjectMouseButton(MouseButton button, bool down, int x, int y) {
  PostRawMouse(down ? kDown : kUp, int(button), 0, x, y);
}
void InjectMouseWheel(int delta, int x, int y) { PostRawMouse(kWheel, 0, delta, x, y); }

}  // namespace qv::win
