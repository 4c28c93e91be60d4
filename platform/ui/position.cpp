// Window positions, z-order, showing, enabling, window regions and hit tests.
#include <algorithm>

#include "platform/ui/gdi.h"
#include "platform/ui/region.h"
#include "platform/ui/ui_internal.h"

namespace qv::win {

namespace {

// A rectangle far larger than any window size SetWindowPos allows (16384 per side), passed to
// InvalidateNode wherever a whole window is to be marked dirty.
constexpr RECT kEverything{-0x3FFFFFF, -0x3FFFFFF, 0x3FFFFFF, 0x3FFFFFF};

// Converts the screen point into window-relative coordinates and first tests it against the
// window's size. If a window region is set, the point must also lie inside it, so the region is
// read in window-relative coordinates. Example: origin (100,50), size 200x80, point (150,60)
// becomes (50,10), which is inside.
bool ContainsScreen(const Node& n, POINT pt) {
  const POINT o = WindowScreenOrigin(n);
  const int x = pt.x - o.x, y = pt.y - o.y;
  if (x < 0 || y < 0 || x >= n.rect.right - n.rect.left || y >= n.rect.bottom - n.rect.top) return false;
  return !n.windowRgn || n.windowRgn->Contains(x, y);
}

// Uses the same window-relative conversion as ContainsScreen but tests against the client
// rectangle within the window. A point on the frame or caption therefore never reaches the
// children.
bool InClient(const Node& n, POINT pt) {
  const POINT o = WindowScreenOrigin(n);
  const RECT c = ClientInWindow(n);
  const int x = pt.x - o.x, y = pt.y - o.y;
  return x >= c.left && y >= c.top && x < c.right && y < c.bottom;
}

// Recursive hit test below a window already known to contain the point. The child list is copied
// under the tree lock and the lock is released before recursing and before WM_NCHITTEST, so no
// window procedure runs with the lock held. Children are tried in list order and the first
// non-empty result wins. If no child claims the point, the window itself answers WM_NCHITTEST. An
// empty result makes the caller try the next sibling.
HitResult Descend(HWND h, POINT pt) {
  std::vector<HWND> children;
  bool disabled = false;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(h);
    if (!n) return {};
    disabled = n->style & WS_DISABLED;
    // Children are only considered when the point is in the client area; on the frame the list
    // stays empty and the window answers for itself.
    if (InClient(*n, pt)) children = n->children;
  }
  // Only a top-level window can reach this: disabled children are filtered out before recursion,
  // while HitTestScreen does not filter disabled top-levels. The window is reported with HTERROR
  // without being asked.
  if (disabled) return {h, HTERROR};
  for (HWND c : children) {
    bool candidate = false;
    {
      std::lock_guard<std::recursive_mutex> l(TreeLock());
      Node* cn = FindNode(c);
      // A child must be visible, enabled and contain the point, including its window region, to be
      // searched.
      candidate = cn && (cn->style & WS_VISIBLE) && !(cn->style & WS_DISABLED) && ContainsScreen(*cn, pt);
    }
    if (!candidate) continue;
    HitResult r = Descend(c, pt);
    if (r.hwnd) return r;
  }
  LRESULT code = HTNOWHERE;
  // A failed send or one timing out after 2000 ms yields an empty result, so an unresponsive
  // window is treated like empty space.
  if (!SendMessageTimeout(h, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y), 2000, &code)) return {};
  // HTTRANSPARENT gives back an empty result so the search continues with windows further down.
  if (int(code) == HTTRANSPARENT) return {};
  return {h, int(code)};
}

// Does nothing unless the hidden window was the active one. Activation then passes to its owner if
// that owner is visible, otherwise to 0.
void ActivateAfterHide(HWND hwnd) {
  if (GetActiveWindow() != hwnd) return;
  HWND owner = GetWindow(hwnd, GW_OWNER);
  SetActiveWindow(owner && IsWindowVisible(owner) ? owner : 0);
}

}  // namespace

// Walks the top-levels in the order TopLevelsLocked gives, each re-checked under the lock because
// one may vanish between iterations. The first visible top-level containing the point whose
// descent yields a window ends the search. Disabled top-levels also end it, with HTERROR.
HitResult HitTestScreen(POINT pt) {
  std::vector<HWND> tops;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    tops = TopLevelsLocked();
  }
  for (HWND t : tops) {
    bool candidate = false;
    {
      std::lock_guard<std::recursive_mutex> l(TreeLock());
      Node* n = FindNode(t);
      candidate = n && (n->style & WS_VISIBLE) && ContainsScreen(*n, pt);
    }
    if (!candidate) continue;
    HitResult r = Descend(t, pt);
    if (r.hwnd) return r;
  }
  return {};
}

// Returns 0 when no window claims the point.
HWND WindowFromPoint(POINT screenPoint) { return HitTestScreen(screenPoint).hwnd; }

// The point is in the parent's client coordinates and is rejected outside the client size. The
// first child whose rect contains it is returned, visible or not and enabled or not; otherwise the
// parent itself is returned. Child rects are compared with client coordinates directly.
HWND ChildWindowFromPoint(HWND parent, POINT clientPoint) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* p = FindNode(parent);
  if (!p) return 0;
  const RECT c = ClientInWindow(*p);
  if (clientPoint.x < 0 || clientPoint.y < 0 || clientPoint.x >= c.right - c.left || clientPoint.y >= c.bottom - c.top)
    return 0;
  for (HWND h : p->children) {
    Node* n = FindNode(h);
    if (n && PtInRect(&n->rect, clientPoint)) return h;
  }
  return parent;
}

// The area is in the same coordinates as the children's rects. The parent is invalidated over it,
// and so is every visible sibling it overlaps apart from `except`. Each overlap is moved into the
// sibling's client coordinates, and the sibling's frame is marked dirty. Example: a child at left
// 10 with a client inset of 2 maps x=15 to 3.
void InvalidateParentArea(Node& parent, const PixRegion& area, HWND except) {
  InvalidateNode(parent, area, true, false);
  for (HWND c : parent.children) {
    if (c == except) continue;
    Node* cn = FindNode(c);
    if (!cn || !(cn->style & WS_VISIBLE)) continue;
    PixRegion part = area;
    part.Intersect(cn->rect);
    if (part.Empty()) continue;
    const RECT cc = ClientInWindow(*cn);
    part.Offset(-cn->rect.left - cc.left, -cn->rect.top - cc.top);
    cn->frameDirty = true;
    InvalidateNode(*cn, part, true, true);
  }
}

// Order matters: missing geometry is filled in, WM_WINDOWPOSCHANGING may edit wp through its
// pointer, and the size is clamped. The change is then applied under the lock, and
// WM_WINDOWPOSCHANGED, activation and input release follow once the lock is released. Returns
// false only when the window is not found.
bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, uint32_t flags) {
  WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    if (!n) return false;
    // Current values replace the ignored arguments so the changing handler always sees a full
    // rectangle.
    if (flags & SWP_NOMOVE) wp.x = n->rect.left, wp.y = n->rect.top;
    if (flags & SWP_NOSIZE) wp.cx = n->rect.right - n->rect.left, wp.cy = n->rect.bottom - n->rect.top;
  }
  if (!(flags & SWP_NOSENDCHANGING)) SendMessage(hwnd, WM_WINDOWPOSCHANGING, 0, LPARAM(&wp));
  // Clamping follows the changing handler so its edits are bounded too; a negative width becomes
  // 0.
  wp.cx = std::clamp(wp.cx, 0, 16384);
  wp.cy = std::clamp(wp.cy, 0, 16384);
  const bool showing = flags & SWP_SHOWWINDOW, hiding = flags & SWP_HIDEWINDOW;
  bool topLevel = false, shownNow = false, hiddenNow = false;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    // Looked up again because the window may have been destroyed while WM_WINDOWPOSCHANGING ran.
    if (!n) return false;
    topLevel = !(n->style & WS_CHILD);
    Node* parent = topLevel ? nullptr : FindNode(n->parent);
    const RECT old = n->rect;
    const RECT next{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
    const bool moved = next.left != old.left || next.top != old.top;
    const bool sized = next.right - next.left != old.right - old.left || next.bottom - next.top != old.bottom - old.top;
    // NOMOVE and NOSIZE are added when nothing actually changed, so WM_WINDOWPOSCHANGED reports
    // only real changes.
    if (!moved) wp.flags |= SWP_NOMOVE;
    if (!sized) wp.flags |= SWP_NOSIZE;
    const bool reorder = !(wp.flags & SWP_NOZORDER);
    const bool visBefore = VisibleChain(*n);
    const bool redraw = !(flags & SWP_NOREDRAW);
    // A visible child's old area is invalidated in its parent before its rect changes, so the
    // pixels it uncovers are repainted. Top-levels have no parent here and skip this step.
    if (parent && visBefore && redraw && (moved || sized || hiding || reorder))
      InvalidateParentArea(*parent, PixRegion(old), hwnd);
    n->rect = next;
    // Uses wp.hwndInsertAfter, which the changing handler may have replaced.
    if (reorder) PlaceInZOrder(*n, wp.hwndInsertAfter);
    if (showing) n->style |= WS_VISIBLE;
    if (hiding) n->style &= ~WS_VISIBLE;
    if (n->top && sized) n->top->Resize(wp.cx, wp.cy);
    const bool visAfter = VisibleChain(*n);
    shownNow = visAfter && !visBefore;
    hiddenNow = visBefore && !visAfter;
    // The window repaints in full when resized or newly shown, or, for a child, when moved or
    // reordered. A top-level that only moves is not invalidated.
    if (visAfter && redraw && (sized || shownNow || (parent && (moved || reorder)))) {
      n->frameDirty = true;
      InvalidateNode(*n, PixRegion(kEverything), true, true);
    }
    if (hiddenNow || shownNow) {
      // Paint marks follow visibility for the whole subtree.
      std::vector<Node*> stack{n};
      while (!stack.empty()) {
        Node* c = stack.back();
        stack.pop_back();
        UpdatePaintPending(*c);
        for (HWND g : c->children)
          if (Node* gn = FindNode(g)) stack.push_back(gn);
      }
    }
    // The X11 side is only touched for nodes whose top has a nonzero xid. Raising happens only for
    // HWND_TOP and HWND_TOPMOST.
    if (n->top && n->top->xid) {
      if (moved || sized) MoveX11TopLevel(*n, *n->top);
      if (shownNow || hiddenNow) ShowX11TopLevel(*n, *n->top, shownNow);
      if (reorder && (wp.hwndInsertAfter == HWND_TOP || wp.hwndInsertAfter == HWND_TOPMOST)) RaiseX11TopLevel(*n->top);
    }
  }
  SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, LPARAM(&wp));
  // Activation happens only when the visible chain actually changed to visible, not merely when
  // SWP_SHOWWINDOW was passed.
  if (topLevel && shownNow && !(flags & SWP_NOACTIVATE)) SetActiveWindow(hwnd);
  if (hiddenNow) {
    ReleaseInputState(hwnd);
    if (topLevel) ActivateAfterHide(hwnd);
  }
  return true;
}

bool BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

// Any command other than SW_HIDE shows. The return value is the window's own previous WS_VISIBLE
// bit. When the state already matches, no messages are sent, though an activating show still
// activates. Otherwise WM_SHOWWINDOW precedes a SetWindowPos carrying only the visibility change.
bool ShowWindow(HWND hwnd, int cmd) {
  bool wasVisible, topLevel, noActivate;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    if (!n) return false;
    wasVisible = n->style & WS_VISIBLE;
    topLevel = !(n->style & WS_CHILD);
    noActivate = n->exStyle & WS_EX_NOACTIVATE;
  }
  const bool show = cmd != SW_HIDE;
  const bool activate = topLevel && !noActivate &&
                        (cmd == SW_SHOW || cmd == SW_SHOWNORMAL || cmd == SW_RESTORE || cmd == SW_SHOWMAXIMIZED ||
                         cmd == SW_SHOWDEFAULT);
  if (show == wasVisible) {
    if (show && activate) SetActiveWindow(hwnd);
    return wasVisible;
  }
  SendMessage(hwnd, WM_SHOWWINDOW, show ? 1 : 0, 0);
  uint32_t flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
  if (!activate) flags |= SWP_NOACTIVATE;
  SetWindowPos(hwnd, 0, 0, 0, 0, 0, flags);
  return wasVisible;
}

bool IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  // Goes through VisibleChain rather than only the window's own WS_VISIBLE bit.
  return n && VisibleChain(*n);
}

// Returns the previous disabled state and sends nothing when that state already matches. On
// disabling, focus is cleared if it sits on the window or a descendant, and its mouse capture is
// released; both happen outside the lock, before WM_ENABLE.
bool EnableWindow(HWND hwnd, bool enable) {
  bool wasDisabled;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    if (!n) return false;
    wasDisabled = n->style & WS_DISABLED;
    if (wasDisabled == !enable) return wasDisabled;
    if (enable)
      n->style &= ~WS_DISABLED;
    else
      n->style |= WS_DISABLED;
  }
  if (!enable) {
    const HWND focus = GetFocus();
    if (focus == hwnd || IsChild(hwnd, focus)) SetFocus(0);
    if (GetCapture() == hwnd) ReleaseCapture();
  }
  SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled;
}

bool IsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  return n && !(n->style & WS_DISABLED);
}

// Both answer false for every window.
bool IsIconic(HWND) { return false; }
bool IsZoomed(HWND) { return false; }

// The region's pixels are copied before anything changes; if that copy fails, the call returns 0
// and the handle is kept. A null region removes the shape. On success the handle is deleted, so
// the caller must not use it again. A visible child's parent is invalidated over its rect when
// redraw is set.
int SetWindowRgn(HWND hwnd, HRGN region, bool redraw) {
  PixRegion shape;
  const bool has = region != nullptr;
  if (has && !CopyRegion(region, &shape)) return 0;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    if (!n) return 0;
    if (Node* p = (n->style & WS_CHILD) ? FindNode(n->parent) : nullptr; p && redraw && VisibleChain(*n))
      InvalidateParentArea(*p, PixRegion(n->rect), hwnd);
    if (has)
      n->windowRgn = shape;
    else
      n->windowRgn.reset();
    if (redraw) InvalidateNode(*n, PixRegion(kEverything), true, true);
    if (n->top && n->top->xid) ShapeX11TopLevel(*n, *n->top);
  }
  if (has) DeleteObject(region);  // the window owns it now
  return 1;
}

// Returns RGN_ERROR when the window has no region. The shape is copied into the existing `into`
// handle, and its kind is reported.
int GetWindowRgn(HWND hwnd, HRGN into) {
  PixRegion shape;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    if (!n || !n->windowRgn) return RGN_ERROR;
    shape = *n->windowRgn;
  }
  if (!StoreRegion(into, shape)) return RGN_ERROR;
  return shape.Empty() ? NULLREGION : (shape.Count() == 1 ? SIMPLEREGION : COMPLEXREGION);
}

}  // namespace qv::win
