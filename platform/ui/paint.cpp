// Update regions, paint marks on the owner's queue, BeginPaint/EndPaint and scrolling.
#include "platform/ui/paint.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/gdi_internal.h"
#include "platform/ui/region.h"
#include "platform/ui/ui_internal.h"

namespace qv::win {

namespace {

// Controls how invalidation descends. None stops at the window itself. All always descends.
// UnlessClipped descends only through windows without WS_CLIPCHILDREN, and that test is repeated
// at every level.
enum class Children { None, UnlessClipped, All };

// True when the client area does not fill the whole window rect. Example: a 100 x 50 window whose
// client is {0, 0, 100, 50} has no non-client part.
bool HasNonClient(const Node& n) {
  const RECT c = ClientInWindow(n);
  return c.left != 0 || c.top != 0 || c.right != n.rect.right - n.rect.left || c.bottom != n.rect.bottom - n.rect.top;
}

// The client area in its own coordinates, so its origin is always 0, 0.
RECT ClientBox(const Node& n) {
  const RECT c = ClientInWindow(n);
  return RECT{0, 0, c.right - c.left, c.bottom - c.top};
}

// region is in n's client coordinates. It is taken by value, so clipping it leaves the caller's
// copy alone. A window whose visibility chain is broken is skipped together with all of its
// descendants. The erase flag only accumulates and is never cleared here.
void InvalidateTree(Node& n, PixRegion region, bool erase, Children children) {
  if (!VisibleChain(n)) return;
  region.Intersect(ClientBox(n));
  if (!region.Empty()) {
    n.update.Union(region);
    n.erase = n.erase || erase;
    UpdatePaintPending(n);
  }
  if (children == Children::None || (children == Children::UnlessClipped && (n.style & WS_CLIPCHILDREN))) return;
  for (HWND c : n.children) {
    Node* cn = FindNode(c);
    if (!cn || !(cn->style & WS_VISIBLE)) continue;
    // Example: a child at (10, 20) in the parent's client area, with a client inset of (2, 2),
    // maps the parent point (15, 25) to (3, 3) in its own client coordinates.
    PixRegion part = region;
    part.Intersect(cn->rect);
    if (part.Empty()) continue;
    const RECT cc = ClientInWindow(*cn);
    part.Offset(-cn->rect.left - cc.left, -cn->rect.top - cc.top);
    // A child with a frame gets its frame marked dirty whenever any of it is covered, so the next
    // BeginPaint sends WM_NCPAINT.
    if (HasNonClient(*cn)) {
      cn->frameDirty = true;
      UpdatePaintPending(*cn);
    }
    InvalidateTree(*cn, part, erase, children);
  }
}

PixRegion RegionOrClient(const Node& n, const RECT* rect) { return rect ? PixRegion(*rect) : PixRegion(ClientBox(n)); }

// The list is built under the lock and then returned. Callers take the lock again for each window
// and skip any that no longer exist.
std::vector<HWND> Targets(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  if (hwnd) return {hwnd};
  return TopLevelsLocked();
}

}  // namespace

// The bool maps only to All or None; this entry point never chooses UnlessClipped.
void InvalidateNode(Node& n, const PixRegion& clientRegion, bool erase, bool children) {
  InvalidateTree(n, clientRegion, erase, children ? Children::All : Children::None);
}

// Recomputes the pending flag from the current state, so it must run after every change to update,
// frameDirty or visibility. An invisible window is never pending.
void UpdatePaintPending(Node& n) {
  const bool pending = VisibleChain(n) && (!n.update.Empty() || (n.frameDirty && HasNonClient(n)));
  SetPaintPending(n.hwnd, n.depth, pending);
}

// Returns true when at least one target window existed, even if nothing was added to its update
// region.
bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase) {
  bool any = false;
  for (HWND h : Targets(hwnd)) {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(h);
    if (!n) continue;
    InvalidateTree(*n, RegionOrClient(*n, rect), erase, Children::UnlessClipped);
    any = true;
  }
  return any;
}

// The region is copied before the lock is taken, and a copy failure returns false. A null region
// means the whole client area.
bool InvalidateRgn(HWND hwnd, HRGN region, bool erase) {
  PixRegion r;
  if (region && !CopyRegion(region, &r)) return false;
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  if (!n) return false;
  InvalidateTree(*n, region ? r : RegionOrClient(*n, nullptr), erase, Children::UnlessClipped);
  return true;
}

// With a rect, frameDirty is kept and only that part of the update region is removed. The erase
// flag is dropped once nothing is left to paint.
bool ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  if (!n) return false;
  if (rect)
    n->update.Subtract(*rect);
  else {
    n->update.Clear();
    n->frameDirty = false;
  }
  if (n->update.Empty()) n->erase = false;
  UpdatePaintPending(*n);
  return true;
}

// A null region behaves like ValidateRect with no rect, which also clears the frame. Otherwise
// only the update region shrinks.
bool ValidateRgn(HWND hwnd, HRGN region) {
  PixRegion r;
  if (!region) return ValidateRect(hwnd, nullptr);
  if (!CopyRegion(region, &r)) return false;
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  if (!n) return false;
  n->update.Subtract(r);
  UpdatePaintPending(*n);
  return true;
}

// The erase argument is ignored. The rect receives the bounding box, which is all zeros when
// empty. A dirty frame alone does not count as something to update.
bool GetUpdateRect(HWND hwnd, RECT* rect, bool) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  if (!n) return false;
  if (rect) *rect = n->update.Box();
  return !n->update.Empty();
}

// The region is copied under the lock and stored after it is released. The region kind depends on
// the number of rectangles: none, one, or more than one.
int GetUpdateRgn(HWND hwnd, HRGN into, bool) {
  PixRegion r;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    if (!n) return RGN_ERROR;
    r = n->update;
  }
  if (!StoreRegion(into, r)) return RGN_ERROR;
  return r.Empty() ? NULLREGION : (r.Count() == 1 ? SIMPLEREGION : COMPLEXREGION);
}

// Uses the same pending test as UpdatePaintPending. WM_PAINT is sent after the lock is released,
// so the handler runs without the tree lock held.
bool UpdateWindow(HWND hwnd) {
  bool pending;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    if (!n) return false;
    pending = VisibleChain(*n) && (!n->update.Empty() || (n->frameDirty && HasNonClient(*n)));
  }
  if (pending) SendMessage(hwnd, WM_PAINT, 0, 0);
  return true;
}

// Steps run in a fixed order: mark the frame, invalidate, validate, then collect the windows to
// paint immediately. RDW_ALLCHILDREN wins over RDW_NOCHILDREN.
bool RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, uint32_t flags) {
  PixRegion r;
  if (region && !CopyRegion(region, &r)) return false;
  std::vector<HWND> paintNow;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    if (!n) return false;
    PixRegion area = region ? r : RegionOrClient(*n, rect);
    const Children children =
        (flags & RDW_ALLCHILDREN) ? Children::All : (flags & RDW_NOCHILDREN) ? Children::None : Children::UnlessClipped;
    if (flags & RDW_FRAME) n->frameDirty = true;
    if (flags & RDW_INVALIDATE) InvalidateTree(*n, area, (flags & RDW_ERASE) != 0, children);
    // Validation applies to this window only and never descends.
    if (flags & RDW_VALIDATE) {
      n->update.Subtract(area);
      if (flags & RDW_NOFRAME) n->frameDirty = false;
      UpdatePaintPending(*n);
    }
    // RDW_ERASENOW is treated the same as RDW_UPDATENOW. Children are pushed in reverse, so the
    // order is pre-order. Example: a window with children A and B gives the order window, A, A's
    // descendants, B. Under UnlessClipped, clipped descendants are still collected.
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
      std::vector<Node*> stack{n};
      while (!stack.empty()) {
        Node* c = stack.back();
        stack.pop_back();
        paintNow.push_back(c->hwnd);
        if (children != Children::None)
          for (auto it = c->children.rbegin(); it != c->children.rend(); ++it)
            if (Node* g = FindNode(*it)) stack.push_back(g);
      }
    }
  }
  // Each UpdateWindow sends WM_PAINT only if that window is still pending when it is reached.
  for (HWND h : paintNow) UpdateWindow(h);
  return true;
}

// The update region, erase flag and frame flag are taken and cleared under the lock, so
// invalidations made during painting accumulate for the next WM_PAINT. ps is zeroed even when the
// window is unknown.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  if (!ps) return nullptr;
  std::memset(ps, 0, sizeof *ps);
  PixRegion region;
  bool erase = false, frame = false;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    if (!n) return nullptr;
    region = n->update;
    n->update.Clear();
    erase = n->erase;
    n->erase = false;
    frame = n->frameDirty && HasNonClient(*n);
    n->frameDirty = false;
    UpdatePaintPending(*n);
  }
  // The frame is painted first, with wParam 1, before the client DC is obtained.
  if (frame) SendMessage(hwnd, WM_NCPAINT, 1, 0);
  HDC hdc = GetDC(hwnd);
  if (!hdc) return nullptr;
  // The DC's paint clip limits drawing to the snapshot of the update region.
  if (auto dc = FindDc(hdc)) dc->paintClip = region;
  ps->hdc = hdc;
  ps->rcPaint = region.Box();
  // fErase stays true when no erase was pending. After WM_ERASEBKGND it is true only if the
  // handler returned 0.
  ps->fErase = true;
  if (erase) ps->fErase = SendMessage(hwnd, WM_ERASEBKGND, WPARAM(hdc), 0) == 0;
  return hdc;
}

// A null ps returns false without releasing anything.
bool EndPaint(HWND hwnd, const PAINTSTRUCT* ps) { return ps && ReleaseDC(hwnd, ps->hdc) != 0; }

// area is the scroll rect, or the client area, clipped to the client and to clip. bx and by place
// client coordinates in the top-level pixel buffer. Only pixels that are visible both before and
// after the move are copied. Example: a 100-row area with dy = 10 fills rows 10 to 99 and leaves
// rows 0 to 9 uncovered.
int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN updateRegion,
                   RECT* updateRect, uint32_t flags) {
  PixRegion uncovered;
  std::shared_ptr<TopLevel> top;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    Node* root = RootOf(n);
    if (!n || !root) return RGN_ERROR;
    top = root->top;
    PixRegion area = scroll ? PixRegion(*scroll) : PixRegion(ClientBox(*n));
    area.Intersect(ClientBox(*n));
    if (clip) area.Intersect(*clip);
    // Client -> top-level buffer coordinates.
    const POINT o = OffsetInRoot(*n);
    const RECT c = ClientInWindow(*n);
    const int bx = o.x + c.left, by = o.y + c.top;
    PixRegion drawable = DrawableRegion(*n, true);
    drawable.Offset(-bx, -by);
    PixRegion source = area;
    source.Intersect(drawable);
    PixRegion dest = source;
    dest.Offset(dx, dy);
    dest.Intersect(area);
    dest.Intersect(drawable);
    {
      std::lock_guard<std::mutex> pl(top->pix);
      const RECT box = dest.Box();
      const int w = box.right - box.left, h = box.bottom - box.top;
      // The buffer covers the bounding box of dest, and an empty dest gives an empty buffer. All
      // reads finish before any write, so overlapping source and destination pixels are not
      // overwritten before they are read.
      std::vector<uint32_t> copy(size_t(std::max(w, 0)) * std::max(h, 0));
      // Maps client coordinates into the buffer and returns null outside it. Reads outside the
      // buffer leave 0 in the copy, and writes outside it are dropped.
      auto px = [&](int x, int y) -> uint32_t* {
        const int tx = x + bx, ty = y + by;
        return (tx >= 0 && ty >= 0 && tx < top->width && ty < top->height) ? &top->pixels[size_t(ty) * top->width + tx]
                                                                            : nullptr;
      };
      for (const RECT& r : dest.Rects())
        for (int y = r.top; y < r.bottom; ++y)
          for (int x = r.left; x < r.right; ++x)
            if (uint32_t* s = px(x - dx, y - dy)) copy[size_t(y - box.top) * w + (x - box.left)] = *s;
      for (const RECT& r : dest.Rects())
        for (int y = r.top; y < r.bottom; ++y)
          for (int x = r.left; x < r.right; ++x)
            if (uint32_t* d = px(x, y)) *d = copy[size_t(y - box.top) * w + (x - box.left)];
      PixRegion shown = dest;
      shown.Offset(bx, by);
      // dirty is kept in buffer coordinates, which is why dest is shifted by bx and by.
      top->dirty.Union(shown);
    }
    // uncovered also includes any part of the area that was not drawable.
    uncovered = area;
    uncovered.Subtract(dest);
    // What was waiting to be painted moves with the pixels.
    PixRegion inside = n->update;
    inside.Intersect(area);
    n->update.Subtract(inside);
    inside.Offset(dx, dy);
    inside.Intersect(area);
    n->update.Union(inside);
    // Without a scroll rect every child moves. With one, only children that overlap the area move.
    // Each moved child is invalidated in full with erase, descendants included, because
    // InvalidateTree clips the huge rect to each client box.
    if (flags & SW_SCROLLCHILDREN)
      for (HWND ch : n->children)
        if (Node* cn = FindNode(ch)) {
          PixRegion hit(cn->rect);
          hit.Intersect(area);
          if (scroll && hit.Empty()) continue;
          OffsetRect(&cn->rect, dx, dy);
          InvalidateNode(*cn, PixRegion(RECT{-0x3FFFFFF, -0x3FFFFFF, 0x3FFFFFF, 0x3FFFFFF}), true, true);
        }
    if (flags & SW_INVALIDATE) InvalidateTree(*n, uncovered, (flags & SW_ERASE) != 0, Children::UnlessClipped);
    UpdatePaintPending(*n);
  }
  // Presenting happens after the lock is released. The shared_ptr copy keeps the top-level buffer
  // alive until then.
  PresentTop(*top);
  if (updateRegion) StoreRegion(updateRegion, uncovered);
  if (updateRect) *updateRect = uncovered.Box();
  return uncovered.Empty() ? NULLREGION : (uncovered.Count() == 1 ? SIMPLEREGION : COMPLEXREGION);
}

// Always invalidates and erases what is uncovered. Children move only when no scroll rect is
// given. Returns false only on RGN_ERROR.
bool ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip) {
  return ScrollWindowEx(hwnd, dx, dy, scroll, clip, nullptr, nullptr,
                        SW_INVALIDATE | SW_ERASE | (scroll ? 0 : SW_SCROLLCHILDREN)) != RGN_ERROR;
}

}  // namespace qv::win
