// The default handling of window messages.
#include <algorithm>
#include <cstring>

#include "platform/ui/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/metrics.h"
#include "platform/ui/ui_internal.h"

namespace qv::win {

namespace {

// Converts the screen point into window coordinates by subtracting the window's screen origin,
// then classifies it. With a window at (100,50), 200 x 100, client {2,2,182,98} and WS_VSCROLL,
// the point (285,60) becomes (185,10): it is right of the client area but within 16 pixels of it,
// so the result is HTVSCROLL. Any other point inside the window is HTBORDER. This test never
// yields a caption or sizing code.
int HitTest(HWND hwnd, POINT screen) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  if (!n) return HTNOWHERE;
  const POINT o = WindowScreenOrigin(*n);
  const int x = screen.x - o.x, y = screen.y - o.y;
  const int w = n->rect.right - n->rect.left, h = n->rect.bottom - n->rect.top;
  if (x < 0 || y < 0 || x >= w || y >= h) return HTNOWHERE;
  const RECT c = ClientInWindow(*n);
  if (x >= c.left && x < c.right && y >= c.top && y < c.bottom) return HTCLIENT;
  if ((n->style & WS_VSCROLL) && x >= c.right && x < c.right + 16 && y >= c.top && y < c.bottom) return HTVSCROLL;
  if ((n->style & WS_HSCROLL) && y >= c.bottom && y < c.bottom + 16 && x >= c.left && x < c.right) return HTHSCROLL;
  return HTBORDER;
}

// Style bits and rectangles are copied while the tree lock is held. The drawing below then works
// from that snapshot, with the lock released.
void PaintFrame(HWND hwnd) {
  uint32_t style, exStyle;
  RECT client{}, whole{};
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    if (!n) return;
    style = n->style;
    exStyle = n->exStyle;
    client = ClientInWindow(*n);
    whole = RECT{0, 0, n->rect.right - n->rect.left, n->rect.bottom - n->rect.top};
  }
  HDC dc = GetWindowDC(hwnd);
  if (!dc) return;
  RECT r = whole;
  // The one-pixel frame is drawn on the outer ring and the rectangle is shrunk by one, so a
  // following edge lands inside the frame. BF_ADJUST shrinks it again past the edge.
  if (style & WS_BORDER) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRectBy(&r, -1);
  }
  if (exStyle & WS_EX_CLIENTEDGE)
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  else if (exStyle & WS_EX_STATICEDGE)
    DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  // Scroll bar places (the scroll bars draw themselves over this).
  if (style & WS_VSCROLL) {
    RECT bar{client.right, client.top, client.right + 16, client.bottom};
    FillRect(dc, &bar, GetSysColorBrush(COLOR_SCROLLBAR));
  }
  if (style & WS_HSCROLL) {
    // When both bars are present the horizontal strip is widened by 16, so it also fills the
    // corner square beneath the vertical bar.
    RECT bar{client.left, client.bottom, client.right + ((style & WS_VSCROLL) ? 16 : 0), client.bottom + 16};
    FillRect(dc, &bar, GetSysColorBrush(COLOR_SCROLLBAR));
  }
  // Releasing the window DC presents what was drawn to its top-level.
  ReleaseDC(hwnd, dc);
}

// Returns the parent only for WS_CHILD windows; any other window gets 0, so nothing is forwarded
// from it.
HWND ParentOfChild(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  return n && (n->style & WS_CHILD) ? n->parent : 0;
}

}  // namespace

// A negative d shrinks the rectangle on all four sides, for example d = -1 turns {0,0,10,10} into
// {1,1,9,9}.
void InflateRectBy(RECT* r, int d) {
  r->left -= d;
  r->top -= d;
  r->right += d;
  r->bottom += d;
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
      // The creation name becomes the window text. Returning 1 lets creation go on.
      if (cs && cs->lpszName) SetNodeText(hwnd, cs->lpszName);
      return 1;
    }
    // lParam packs two signed 16-bit screen coordinates. The int16_t casts keep negative
    // positions, so 0xFFF6 reads as -10.
    case WM_NCHITTEST: return HitTest(hwnd, POINT{int16_t(lParam & 0xFFFF), int16_t((lParam >> 16) & 0xFFFF)});
    case WM_SETCURSOR: {
      // A child's parent gets the first chance, and a nonzero answer from it ends handling here.
      if (HWND parent = ParentOfChild(hwnd); parent && SendMessage(parent, WM_SETCURSOR, wParam, lParam)) return 1;
      const int code = int16_t(lParam & 0xFFFF);
      // In the client area the class cursor is used. When the class has none, the cursor is left
      // unchanged and 0 is returned.
      if (code == HTCLIENT) {
        HCURSOR c = reinterpret_cast<HCURSOR>(GetClassLongPtrA(hwnd, GCLP_HCURSOR));
        if (c) SetCursor(c);
        return c ? 1 : 0;
      }
      // Sizing hit codes map to the matching double arrow, and every other code gets the standard
      // arrow.
      uintptr_t id = IDC_ARROW;
      if (code == HTLEFT || code == HTRIGHT) id = IDC_SIZEWE;
      if (code == HTTOP || code == HTBOTTOM) id = IDC_SIZENS;
      if (code == HTTOPLEFT || code == HTBOTTOMRIGHT) id = IDC_SIZENWSE;
      if (code == HTTOPRIGHT || code == HTBOTTOMLEFT) id = IDC_SIZENESW;
      SetCursor(LoadCursorA(nullptr, id));
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = reinterpret_cast<HBRUSH>(GetClassLongPtrA(hwnd, GCLP_HBRUSH));
      // Without a class brush nothing is erased, and 0 reports that. Otherwise the client
      // rectangle is filled on the DC passed in wParam.
      if (!brush) return 0;
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Nothing is drawn. EndPaint runs only when BeginPaint succeeded.
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCPAINT: PaintFrame(hwnd); return 0;
    case WM_SETTEXT: SetNodeText(hwnd, reinterpret_cast<const char*>(lParam)); return 1;
    case WM_GETTEXT: {
      char* out = reinterpret_cast<char*>(lParam);
      // wParam is the buffer size including the terminator. Returning early at 0 keeps wParam - 1
      // from wrapping around.
      if (!out || wParam == 0) return 0;
      const std::string text = NodeText(hwnd);
      // At most wParam - 1 characters are copied and the count excludes the terminator. For the
      // text "Hello" with wParam 4, the buffer gets "Hel" and the result is 3.
      const size_t n = std::min(text.size(), size_t(wParam) - 1);
      std::memcpy(out, text.data(), n);
      out[n] = 0;
      return LRESULT(n);
    }
    case WM_GETTEXTLENGTH: return LRESULT(NodeText(hwnd).size());
    case WM_WINDOWPOSCHANGED: {
      const auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!wp) return 0;
      RECT client{}, rect{};
      {
        std::lock_guard<std::recursive_mutex> l(TreeLock());
        Node* n = FindNode(hwnd);
        if (!n) return 0;
        client = ClientInWindow(*n);
        rect = n->rect;
      }
      // The node is read under the lock, and the messages go out after it is released. WM_MOVE
      // carries the client origin in parent coordinates: a window at left 10 with a client left of
      // 2 reports x = 12.
      if (!(wp->flags & SWP_NOMOVE)) SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(rect.left + client.left, rect.top + client.top));
      // WM_SIZE is sent with SIZE_RESTORED whenever the size changed, carrying the client width
      // and height.
      if (!(wp->flags & SWP_NOSIZE))
        SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right - client.left, client.bottom - client.top));
      return 0;
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_MOUSEACTIVATE: {
      if (HWND parent = ParentOfChild(hwnd)) {
        // A child defers to its parent, and a nonzero parent answer is returned as is. Otherwise
        // the window activates.
        const LRESULT r = SendMessage(parent, WM_MOUSEACTIVATE, wParam, lParam);
        if (r) return r;
      }
      return MA_ACTIVATE;
    }
    case WM_ACTIVATE: {
      // Only the low word of wParam holds the activation state, and deactivation needs no work.
      if ((wParam & 0xFFFF) == WA_INACTIVE) return 0;
      HWND last = 0;
      {
        std::lock_guard<std::recursive_mutex> l(TreeLock());
        if (Node* n = FindNode(hwnd)) last = n->lastFocus;
      }
      // The remembered focus is used only if it still exists and is still a descendant. Otherwise
      // focus goes to the window itself.
      if (!last || !IsWindow(last) || !IsChild(hwnd, last)) last = hwnd;
      SetFocus(last);
      return 0;
    }
    case WM_MOUSEWHEEL: {
      // Unhandled wheel input bubbles up through child windows. A window that is not a child drops
      // it.
      if (HWND parent = ParentOfChild(hwnd)) return SendMessage(parent, WM_MOUSEWHEEL, wParam, lParam);
      return 0;
    }
    case WM_NCLBUTTONDOWN:
      if (wParam == WPARAM(HTCAPTION)) {
        // A press on the caption starts dragging the root window from the packed screen point.
        StartCaptionDrag(GetAncestor(hwnd, GA_ROOT), POINT{int16_t(lParam & 0xFFFF), int16_t((lParam >> 16) & 0xFFFF)});
      }
      return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      // Edit and list box controls get window colours, and the other controls get button-face
      // colours. The returned shared system brush is never deleted by DeleteObject.
      const bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
      return LRESULT(GetSysColorBrush(window ? COLOR_WINDOW : COLOR_BTNFACE));
    }
    // Non-client activation is always allowed.
    case WM_NCACTIVATE: return 1;
    default: return 0;
  }
}

}  // namespace qv::win
