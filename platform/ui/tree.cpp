// The window tree: nodes, classes, creation and destruction, relations and window longs.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "platform/os/sync.h"
#include "platform/ui/tree_internal.h"
#include "platform/ui/ui_internal.h"
#include "platform/window/registry.h"

namespace qv::win {

namespace {

// Every tree window and class, always read and written under TreeLock. Atoms count up from 0xC000,
// one per registration, and are never reused.
struct Tree {
  std::map<HWND, std::unique_ptr<Node>> nodes;
  std::vector<HWND> topLevels;  // top of the z-order first
  std::vector<std::shared_ptr<WndClass>> classes;
  ATOM nextAtom = 0xC000;
  SIZE screen{1920, 1080};
};
// Allocated once and never deleted, so it stays usable during exit.
Tree& T() {
  static Tree* t = new Tree;
  return *t;
}

std::string Lower(const char* s) {
  std::string r(s ? s : "");
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return r;
}

// Names are compared lowercased, and an exact module match returns at once. Otherwise the result
// is the last CS_GLOBALCLASS class of that name from another module, or null.
std::shared_ptr<WndClass> FindClassLocked(const char* name, HINSTANCE module) {
  const std::string key = Lower(name);
  std::shared_ptr<WndClass> global;
  for (auto& c : T().classes) {
    if (c->name != key) continue;
    if (c->module == module) return c;
    if (c->wc.style & CS_GLOBALCLASS) global = c;
  }
  return global;
}

// The window is removed first, then reinserted. HWND_BOTTOM goes last. HWND_TOP, HWND_TOPMOST and
// HWND_NOTOPMOST go first; but with topmostAware, a window without WS_EX_TOPMOST goes after the
// leading run of topmost ones, e.g. [T1(topmost), A] plus C gives [T1, C, A]. Any other after goes
// just below it, or last if after is not in the list.
void InsertInZOrder(std::vector<HWND>& list, HWND hwnd, HWND after, bool topmostAware) {
  std::erase(list, hwnd);
  if (after == HWND_BOTTOM) {
    list.push_back(hwnd);
    return;
  }
  if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    size_t at = 0;
    if (topmostAware) {
      Node* n = FindNode(hwnd);
      const bool topmost = n && (n->exStyle & WS_EX_TOPMOST);
      if (!topmost)
        while (at < list.size()) {
          Node* o = FindNode(list[at]);
          if (!o || !(o->exStyle & WS_EX_TOPMOST)) break;
          ++at;
        }
    }
    list.insert(list.begin() + ptrdiff_t(at), hwnd);
    return;
  }
  auto it = std::find(list.begin(), list.end(), after);
  list.insert(it == list.end() ? list.end() : it + 1, hwnd);
}

// A child whose parent node is gone falls back to the top-level list.
std::vector<HWND>& SiblingsOf(Node& n) {
  if (n.style & WS_CHILD) {
    if (Node* p = FindNode(n.parent)) return p->children;
  }
  return T().topLevels;
}

// Erases from both the sibling list and topLevels, since an orphaned child may sit in neither.
// Children are orphaned by clearing their parent. The X11 window is destroyed after the node,
// through the shared_ptr copied beforehand.
void RemoveNodeLocked(HWND hwnd) {
  auto it = T().nodes.find(hwnd);
  if (it == T().nodes.end()) return;
  Node& n = *it->second;
  std::erase(SiblingsOf(n), hwnd);
  std::erase(T().topLevels, hwnd);
  for (HWND c : n.children)
    if (Node* cn = FindNode(c)) cn->parent = 0;
  std::shared_ptr<TopLevel> top = n.top;
  T().nodes.erase(it);
  if (top) DestroyX11TopLevel(*top);
}

// The window-layer hooks: destruction of tree windows and handles freed at thread end.
void OnGone(HWND hwnd) {
  {
    // The lock is released before ForgetInputWindow; handles outside the tree are ignored.
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    if (!FindNode(hwnd)) return;
    RemoveNodeLocked(hwnd);
  }
  ForgetInputWindow(hwnd);
}

void SendDestroyPass(HWND hwnd) {
  // WM_DESTROY goes to the parent before its children. Children are copied under the lock and
  // messages sent without it, so procedures can call back into the tree.
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    if (Node* n = FindNode(hwnd)) children = n->children;
  }
  for (HWND c : children) SendDestroyPass(c);
}

// WM_NCDESTROY goes to the children first and to the parent last; each node is removed as its
// message is done.
void NcDestroyPass(HWND hwnd) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    if (Node* n = FindNode(hwnd)) children = n->children;
  }
  for (HWND c : children) NcDestroyPass(c);
  SendMessage(hwnd, WM_NCDESTROY, 0, 0);
  ForgetInputWindow(hwnd);
  UnregisterWindow(hwnd);  // removes the node through OnGone
}

// The destroying flag makes a nested DestroyWindow on the same window return true at once. The
// order is: owned windows are destroyed, input state released, the window hidden and the parent's
// area under it repainted, the parent notified, then WM_DESTROY top-down and WM_NCDESTROY
// bottom-up. Returns false for a handle not in the tree.
bool OnDestroy(HWND hwnd) {
  std::vector<HWND> owned;
  HWND parent = 0;
  uintptr_t id = 0;
  bool notify = false, wasVisible = false;
  RECT rect{};
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    if (!n) return false;
    if (n->destroying) return true;
    n->destroying = true;
    // Owned windows are the non-child windows whose owner is this one.
    for (auto& [h, o] : T().nodes)
      if (o->owner == hwnd && !(o->style & WS_CHILD)) owned.push_back(h);
    parent = (n->style & WS_CHILD) ? n->parent : 0;
    id = n->id;
    notify = parent && !(n->exStyle & WS_EX_NOPARENTNOTIFY);
    wasVisible = VisibleChain(*n);
    rect = n->rect;
  }
  for (HWND o : owned) DestroyWindow(o);
  ReleaseInputState(hwnd);
  if (wasVisible) {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    if (n) n->style &= ~WS_VISIBLE;
    if (Node* p = FindNode(parent)) InvalidateParentArea(*p, PixRegion(rect), hwnd);
  }
  if (notify) SendMessage(parent, WM_PARENTNOTIFY, MAKELPARAM(WM_DESTROY, int(id)), LPARAM(hwnd));
  SendDestroyPass(hwnd);
  NcDestroyPass(hwnd);
  return true;
}

bool OnDispatch(const MSG& msg, LRESULT* result) { return DispatchInternal(msg, result); }

// Runs during static initialization, so the hooks are installed before any window can be made
// through this file.
[[maybe_unused]] const bool kHooksInstalled = [] {
  WindowHooks hooks;
  hooks.destroy = OnDestroy;
  hooks.gone = OnGone;
  hooks.dispatch = OnDispatch;
  hooks.translate = TranslateInput;
  SetWindowHooks(hooks);
  return true;
}();

}  // namespace

// The overlapping top-left block is kept and the rest of the new buffer is zero, 4 bytes per
// pixel. E.g. 200×150 resized to 100×200 keeps the first 100 pixels of each of the first 150 rows.
void TopLevel::Resize(int w, int h) {
  std::lock_guard<std::mutex> l(pix);
  if (w == width && h == height) return;
  std::vector<uint32_t> next(size_t(std::max(w, 0)) * size_t(std::max(h, 0)), 0);
  for (int y = 0; y < std::min(h, height); ++y)
    std::memcpy(next.data() + size_t(y) * w, pixels.data() + size_t(y) * width, size_t(std::min(w, width)) * 4);
  pixels.swap(next);
  width = w;
  height = h;
}

// Recursive so tree functions that call one another while locked can relock, e.g. SetClassLongPtrA
// through GetClassLongPtrA, or CreateWindowExA through GetAncestor.
std::recursive_mutex& TreeLock() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

// The caller holds TreeLock; the pointer is good only while the lock is held and the node exists.
Node* FindNode(HWND hwnd) {
  auto it = T().nodes.find(hwnd);
  return it == T().nodes.end() ? nullptr : it->second.get();
}

bool IsUiWindow(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  return FindNode(hwnd) != nullptr;
}

// Returns a copy, top first; the caller holds the lock.
std::vector<HWND> TopLevelsLocked() { return T().topLevels; }

SIZE VirtualScreen() {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  return T().screen;
}

void SetVirtualScreenSize(int width, int height) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  T().screen = SIZE{width, height};
}

// dladdr gives the load base of the object holding address, and that base serves as the module
// handle.
HINSTANCE ModuleOf(const void* address) {
  Dl_info info{};
  if (!address || !dladdr(address, &info)) return nullptr;
  return reinterpret_cast<HINSTANCE>(info.dli_fbase);
}

// Rejects a missing or empty name, and extra sizes outside 0..4096. A second registration of the
// same name (in any case) and module returns 0. The name is copied, so the caller's string need
// not outlive the class; the menu name is dropped. The first class gets atom 0xC000.
ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName || wc->cbWndExtra < 0 || wc->cbClsExtra < 0 ||
      wc->cbWndExtra > 4096 || wc->cbClsExtra > 4096)
    return 0;
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  const std::string key = Lower(wc->lpszClassName);
  for (auto& c : T().classes)
    if (c->name == key && c->module == wc->hInstance) return 0;
  auto c = std::make_shared<WndClass>();
  c->name = key;
  c->module = wc->hInstance;
  c->wc = *wc;
  c->nameCopy = wc->lpszClassName;
  c->wc.lpszClassName = c->nameCopy.c_str();
  c->wc.lpszMenuName = nullptr;
  c->extra.assign(size_t(wc->cbClsExtra), 0);
  c->atom = T().nextAtom++;
  T().classes.push_back(c);
  return c->atom;
}

// Fails while any window still uses the class.
bool UnregisterClassA(const char* className, HINSTANCE module) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  const std::string key = Lower(className);
  auto& cl = T().classes;
  auto it = std::find_if(cl.begin(), cl.end(), [&](auto& c) { return c->name == key && c->module == module; });
  if (it == cl.end()) return false;
  for (auto& [h, n] : T().nodes)
    if (n->cls == *it) return false;  // still in use
  cl.erase(it);
  return true;
}

bool GetClassInfoA(HINSTANCE module, const char* className, WNDCLASSA* out) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  auto c = FindClassLocked(className, module);
  if (!c || !out) return false;
  *out = c->wc;
  return true;
}

// Returns window-relative coordinates. Border adds 1; client edge adds 2, otherwise static edge
// adds 1; each scroll bar takes 16. E.g. 200×150 with WS_BORDER and WS_VSCROLL gives
// {1,1,183,149}. The size is never negative.
RECT ClientInWindow(const Node& n) {
  RECT r{0, 0, n.rect.right - n.rect.left, n.rect.bottom - n.rect.top};
  int edge = 0;
  if (n.style & WS_BORDER) edge += 1;
  if (n.exStyle & WS_EX_CLIENTEDGE) edge += 2;
  else if (n.exStyle & WS_EX_STATICEDGE) edge += 1;
  r.left += edge;
  r.top += edge;
  r.right -= edge;
  r.bottom -= edge;
  if (n.style & WS_VSCROLL) r.right -= 16;
  if (n.style & WS_HSCROLL) r.bottom -= 16;
  r.right = std::max(r.right, r.left);
  r.bottom = std::max(r.bottom, r.top);
  return r;
}

// Returns the top-level of n, or null when a parent on the way is missing.
Node* RootOf(Node* n) {
  while (n && (n->style & WS_CHILD)) n = FindNode(n->parent);
  return n;
}

// Adds each child's origin plus its parent's client offset, up to the top-level. E.g. a child at
// (20,30) in a borderless popup gives (20,30).
POINT OffsetInRoot(const Node& n) {
  POINT p{0, 0};
  const Node* cur = &n;
  while (cur && (cur->style & WS_CHILD)) {
    p.x += cur->rect.left;
    p.y += cur->rect.top;
    const Node* parent = FindNode(cur->parent);
    if (!parent) break;
    const RECT pc = ClientInWindow(*parent);
    p.x += pc.left;
    p.y += pc.top;
    cur = parent;
  }
  return p;
}

// Adds the root's own origin and, for a root hosted in another window, that host's client origin
// on screen. E.g. a host at (50,60) and a window at (10,20) give (60,80).
POINT WindowScreenOrigin(const Node& n) {
  POINT off = OffsetInRoot(n);
  Node* root = RootOf(const_cast<Node*>(&n));
  if (!root) return off;
  POINT host{0, 0};
  if (root->hostParent) qv::win::ClientToScreen(root->hostParent, &host);
  return POINT{off.x + root->rect.left + host.x, off.y + root->rect.top + host.y};
}

// True only when each window up to and including the top-level has WS_VISIBLE; a child with a
// missing parent counts as hidden.
bool VisibleChain(const Node& n) {
  const Node* cur = &n;
  while (cur) {
    if (!(cur->style & WS_VISIBLE)) return false;
    if (!(cur->style & WS_CHILD)) return true;
    cur = FindNode(cur->parent);
  }
  return false;
}

namespace {

RECT Shifted(RECT r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// A node's window area in top-level coordinates, cut by its window region.
PixRegion WindowArea(const Node& n) {
  // The window region is in window coordinates, so it is shifted by the same offset.
  const POINT o = OffsetInRoot(n);
  PixRegion area(RECT{o.x, o.y, o.x + n.rect.right - n.rect.left, o.y + n.rect.bottom - n.rect.top});
  if (n.windowRgn) {
    PixRegion shaped = *n.windowRgn;
    shaped.Offset(o.x, o.y);
    area.Intersect(shaped);
  }
  return area;
}

}  // namespace

// Returns a region in top-level coordinates, empty when the window is not visible. clientOnly cuts
// to the client area and, with WS_CLIPCHILDREN, removes visible children. Going up, each level can
// remove siblings above it and is cut to the parent's client and window areas.
PixRegion DrawableRegion(const Node& n, bool clientOnly) {
  PixRegion region;
  if (!VisibleChain(n)) return region;
  const POINT o = OffsetInRoot(n);
  region = WindowArea(n);
  if (clientOnly) region.Intersect(Shifted(ClientInWindow(n), o.x, o.y));
  if (clientOnly && (n.style & WS_CLIPCHILDREN))
    for (HWND c : n.children)
      if (const Node* cn = FindNode(c); cn && (cn->style & WS_VISIBLE)) region.Subtract(WindowArea(*cn));
  // Up the tree: each ancestor's client area; siblings above with WS_CLIPSIBLINGS.
  const Node* cur = &n;
  while (cur && (cur->style & WS_CHILD)) {
    const Node* parent = FindNode(cur->parent);
    if (!parent) break;
    if (cur->style & WS_CLIPSIBLINGS) {
      for (HWND s : parent->children) {
        // Children are kept top first, so those before cur lie above it.
        if (s == cur->hwnd) break;
        if (const Node* sn = FindNode(s); sn && (sn->style & WS_VISIBLE)) region.Subtract(WindowArea(*sn));
      }
    }
    const POINT po = OffsetInRoot(*parent);
    region.Intersect(Shifted(ClientInWindow(*parent), po.x, po.y));
    region.Intersect(WindowArea(*parent));
    cur = parent;
  }
  return region;
}

HWND CreateWindowExA(uint32_t exStyle, const char* className, const char* windowName, uint32_t style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE module, void* param) {
  std::shared_ptr<WndClass> cls;
  HWND hostParent = 0, owner = 0;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    cls = FindClassLocked(className, module);
    if (!cls) return 0;
    // A child needs a tree parent. A non-child with a tree parent is owned by that parent's
    // top-level; a non-child whose parent is another, non-tree window is hosted inside it; any
    // other parent fails.
    if (style & WS_CHILD) {
      if (!FindNode(parent)) return 0;
    } else if (parent) {
      if (FindNode(parent))
        owner = GetAncestor(parent, GA_ROOT);
      else if (IsWindow(parent))
        hostParent = parent;
      else
        return 0;
    }
  }
  // CW_USEDEFAULT for x places the window at 0,0 whatever y holds; for width it gives 640×480.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) width = 640, height = 480;
  width = std::clamp(width, 0, 16384);
  height = std::clamp(height, 0, 16384);

  const HWND hwnd = RegisterWindow(MakeTreeSurface(), cls->wc.lpfnWndProc);
  if (!hwnd) return 0;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    auto node = std::make_unique<Node>();
    Node& n = *node;
    n.hwnd = hwnd;
    n.cls = cls;
    // WS_VISIBLE is set later by ShowWindow, after WM_CREATE, so nothing shows before the creation
    // messages.
    n.style = style & ~WS_VISIBLE;
    n.exStyle = exStyle;
    n.parent = (style & WS_CHILD) ? parent : 0;
    n.owner = owner;
    n.hostParent = hostParent;
    n.rect = RECT{x, y, x + width, y + height};
    n.id = (style & WS_CHILD) ? uintptr_t(menu) : 0;
    n.module = module;
    n.extra.assign(size_t(cls->wc.cbWndExtra), 0);
    n.thread = qv::os::CurrentThreadId();
    n.frameDirty = true;
    if (Node* p = FindNode(n.parent)) n.depth = p->depth + 1;
    T().nodes[hwnd] = std::move(node);
    if (style & WS_CHILD) {
      InsertInZOrder(FindNode(parent)->children, hwnd, HWND_TOP, false);
    } else {
      n.top = std::make_shared<TopLevel>();
      n.top->Resize(width, height);
      InsertInZOrder(T().topLevels, hwnd, HWND_TOP, true);
      // An X11 window is made when X11 top-levels are on or the window is hosted; its failure only
      // fails creation for a hosted window.
      if (UseX11TopLevels() || hostParent) {
        unsigned long hostXid = hostParent ? GetX11WindowId(hostParent) : 0;
        if (!CreateX11TopLevel(n, *n.top, hostXid) && hostParent) {
          RemoveNodeLocked(hwnd);
          UnregisterWindow(hwnd);
          return 0;
        }
      }
    }
  }
  // The surface is bound only once the node exists.
  if (auto ws = FindWindowData(hwnd)) BindTreeSurface(ws->surface.get(), hwnd);

  CREATESTRUCTA cs{param, module, menu, parent, height, width, y, x, style, windowName, className, exStyle};
  // WM_NCCREATE returning 0 or WM_CREATE returning -1 destroys the window and returns 0.
  if (!SendMessage(hwnd, WM_NCCREATE, 0, LPARAM(&cs)) || SendMessage(hwnd, WM_CREATE, 0, LPARAM(&cs)) == -1) {
    DestroyWindow(hwnd);
    return 0;
  }
  RECT client{};
  POINT origin{};
  uintptr_t id = 0;
  bool notify = false;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    Node* n = FindNode(hwnd);
    // The procedure may already have destroyed the window during creation.
    if (!n) return 0;
    n->created = true;
    client = ClientInWindow(*n);
    origin = POINT{n->rect.left + client.left, n->rect.top + client.top};
    id = n->id;
    notify = (n->style & WS_CHILD) && !(n->exStyle & WS_EX_NOPARENTNOTIFY);
  }
  // WM_SIZE carries the client size, WM_MOVE the client origin in parent coordinates. E.g. 200×150
  // at (10,20) with WS_BORDER gives 198×148 and (11,21).
  SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right - client.left, client.bottom - client.top));
  SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
  if (notify) SendMessage(parent, WM_PARENTNOTIFY, MAKELPARAM(WM_CREATE, int(id)), LPARAM(hwnd));
  // Children are shown with SW_SHOWNA, top-levels with SW_SHOW.
  if ((style & WS_VISIBLE) && IsWindow(hwnd)) ShowWindow(hwnd, (style & WS_CHILD) ? SW_SHOWNA : SW_SHOW);
  return IsWindow(hwnd) ? hwnd : 0;
}

// Returns the previous procedure, or null for an unknown handle.
WNDPROC SubclassWindow(HWND hwnd, WNDPROC proc) {
  if (!IsUiWindow(hwnd) && !IsWindow(hwnd)) return nullptr;
  WNDPROC old = GetWindowProc(hwnd);
  SetWindowProc(hwnd, std::move(proc));
  return old;
}

LRESULT CallWindowProc(const WNDPROC& proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  if (!n) return 0;
  switch (index) {
    case GWL_STYLE: return LONG_PTR(n->style);
    case GWL_EXSTYLE: return LONG_PTR(n->exStyle);
    case GWLP_USERDATA: return n->userData;
    case GWLP_ID: return LONG_PTR(n->id);
    case GWLP_HWNDPARENT: return LONG_PTR((n->style & WS_CHILD) ? n->parent : n->owner);
    case GWLP_HINSTANCE: return LONG_PTR(n->module);
    // Procedures are read through SubclassWindow, not here.
    case GWLP_WNDPROC: return 0;
    default:
      // Reads sizeof(LONG_PTR) bytes where they fit, else 4 bytes sign-extended. With an 8-byte
      // LONG_PTR and 12 extra bytes, indexes 0..4 read 8 bytes, 5..8 read 4, and higher ones give
      // 0.
      if (index >= 0 && size_t(index) + sizeof(LONG_PTR) <= n->extra.size()) {
        LONG_PTR v;
        std::memcpy(&v, n->extra.data() + index, sizeof v);
        return v;
      }
      if (index >= 0 && size_t(index) + 4 <= n->extra.size()) {
        int32_t v;
        std::memcpy(&v, n->extra.data() + index, 4);
        return v;
      }
      return 0;
  }
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  // WM_STYLECHANGING may edit ss.newStyle before it is stored. WS_CHILD and WS_POPUP always keep
  // their current bits. The lock is not held while messages are sent.
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    LONG_PTR old = GetWindowLongPtrA(hwnd, index);
    if (!IsUiWindow(hwnd)) return 0;
    struct {
      uint32_t oldStyle, newStyle;
    } ss{uint32_t(old), uint32_t(value)};
    SendMessage(hwnd, WM_STYLECHANGING, WPARAM(index), LPARAM(&ss));
    {
      std::lock_guard<std::recursive_mutex> l(TreeLock());
      Node* n = FindNode(hwnd);
      if (!n) return 0;
      if (index == GWL_STYLE)
        n->style = (ss.newStyle & ~(WS_CHILD | WS_POPUP)) | (n->style & (WS_CHILD | WS_POPUP));
      else
        n->exStyle = ss.newStyle;
    }
    SendMessage(hwnd, WM_STYLECHANGED, WPARAM(index), LPARAM(&ss));
    return old;
  }
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  if (!n) return 0;
  // The old value is read before the write so it can be returned.
  LONG_PTR old = GetWindowLongPtrA(hwnd, index);
  switch (index) {
    case GWLP_USERDATA: n->userData = value; break;
    case GWLP_ID: n->id = uintptr_t(value); break;
    case GWLP_HWNDPARENT:
      // Only a top-level's owner changes; for a child this is ignored, yet the old value is still
      // returned.
      if (!(n->style & WS_CHILD)) n->owner = HWND(value);
      break;
    case GWLP_HINSTANCE: n->module = reinterpret_cast<HINSTANCE>(value); break;
    default:
      if (index >= 0 && size_t(index) + sizeof(LONG_PTR) <= n->extra.size())
        std::memcpy(n->extra.data() + index, &value, sizeof value);
      else if (index >= 0 && size_t(index) + 4 <= n->extra.size()) {
        int32_t v = int32_t(value);
        std::memcpy(n->extra.data() + index, &v, 4);
      } else
        return 0;
  }
  return old;
}

uintptr_t GetClassLongPtrA(HWND hwnd, int index) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  if (!n) return 0;
  switch (index) {
    case GCLP_HBRUSH: return uintptr_t(n->cls->wc.hbrBackground);
    case GCLP_HCURSOR: return uintptr_t(n->cls->wc.hCursor);
    case GCL_STYLE: return n->cls->wc.style;
    default: return 0;
  }
}

// Writes the shared class record, so every window of the class sees the change.
uintptr_t SetClassLongPtrA(HWND hwnd, int index, uintptr_t value) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  if (!n) return 0;
  const uintptr_t old = GetClassLongPtrA(hwnd, index);
  switch (index) {
    case GCLP_HBRUSH: n->cls->wc.hbrBackground = reinterpret_cast<HBRUSH>(value); break;
    case GCLP_HCURSOR: n->cls->wc.hCursor = reinterpret_cast<HCURSOR>(value); break;
    case GCL_STYLE: n->cls->wc.style = uint32_t(value); break;
    default: return 0;
  }
  return old;
}

// Returns the name as registered, in its original case.
int GetClassNameA(HWND hwnd, char* buffer, int size) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  if (!n || !buffer || size <= 0) return 0;
  const std::string& name = n->cls->nameCopy;
  const int len = std::min(int(name.size()), size - 1);
  std::memcpy(buffer, name.data(), size_t(len));
  buffer[len] = 0;
  return len;
}

bool SetWindowTextA(HWND hwnd, const char* text) {
  // Goes through WM_SETTEXT so the procedure sees it; null becomes empty text.
  return IsUiWindow(hwnd) && SendMessage(hwnd, WM_SETTEXT, 0, LPARAM(text ? text : ""));
}

int GetWindowTextA(HWND hwnd, char* buffer, int size) {
  if (!buffer || size <= 0 || !IsUiWindow(hwnd)) return 0;
  // The buffer stays empty if the procedure writes nothing.
  buffer[0] = 0;
  return int(SendMessage(hwnd, WM_GETTEXT, WPARAM(size), LPARAM(buffer)));
}

int GetWindowTextLengthA(HWND hwnd) { return IsUiWindow(hwnd) ? int(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0)) : 0; }

// The text as stored (DefWindowProc's WM_SETTEXT/WM_GETTEXT).
std::string NodeText(HWND hwnd) {
  // Reads the stored text directly, without sending messages.
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  return n ? n->text : std::string();
}

void SetNodeText(HWND hwnd, const char* text) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  if (Node* n = FindNode(hwnd)) n->text = text ? text : "";
}

HWND GetParent(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  if (!n) return 0;
  return (n->style & WS_CHILD) ? n->parent : n->owner;
}

// Only children move, under a tree parent that is neither the child nor one of its descendants.
// The old parent's area is repainted, the child goes to the top of the new siblings, depths are
// recomputed for the whole subtree, and the whole window is invalidated.
HWND SetParent(HWND child, HWND newParent) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(child);
  if (!n || !(n->style & WS_CHILD)) return 0;
  Node* p = FindNode(newParent);
  if (!p) return 0;
  for (Node* a = p; a; a = (a->style & WS_CHILD) ? FindNode(a->parent) : nullptr)
    if (a == n) return 0;  // a window cannot become its own descendant
  const HWND old = n->parent;
  if (Node* op = FindNode(old)) {
    std::erase(op->children, child);
    if (VisibleChain(*op) && (n->style & WS_VISIBLE)) InvalidateParentArea(*op, PixRegion(n->rect), child);
  }
  n->parent = newParent;
  InsertInZOrder(p->children, child, HWND_TOP, false);
  std::vector<Node*> stack{n};
  while (!stack.empty()) {
    Node* c = stack.back();
    stack.pop_back();
    Node* cp = FindNode(c->parent);
    c->depth = cp ? cp->depth + 1 : 0;
    for (HWND g : c->children)
      if (Node* gn = FindNode(g)) stack.push_back(gn);
  }
  InvalidateNode(*n, PixRegion(RECT{-100000, -100000, 100000, 100000}), true, true);
  return old;
}

HWND GetWindow(HWND hwnd, uint32_t cmd) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  if (!n) return 0;
  // Children and siblings are listed top first.
  if (cmd == GW_CHILD) return n->children.empty() ? 0 : n->children.front();
  if (cmd == GW_OWNER) return (n->style & WS_CHILD) ? 0 : n->owner;
  std::vector<HWND>& s = SiblingsOf(*n);
  auto it = std::find(s.begin(), s.end(), hwnd);
  if (it == s.end()) return 0;
  switch (cmd) {
    case GW_HWNDFIRST: return s.front();
    case GW_HWNDLAST: return s.back();
    case GW_HWNDNEXT: return it + 1 == s.end() ? 0 : *(it + 1);
    case GW_HWNDPREV: return it == s.begin() ? 0 : *(it - 1);
    default: return 0;
  }
}

HWND GetAncestor(HWND hwnd, uint32_t flags) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  if (!n) return 0;
  switch (flags) {
    // A top-level's parent is the desktop window. GA_ROOTOWNER keeps following owners while the
    // owner is a tree window.
    case GA_PARENT: return (n->style & WS_CHILD) ? n->parent : GetDesktopWindow();
    case GA_ROOT: return RootOf(n) ? RootOf(n)->hwnd : 0;
    case GA_ROOTOWNER: {
      Node* r = RootOf(n);
      while (r && r->owner && FindNode(r->owner)) r = RootOf(FindNode(r->owner));
      return r ? r->hwnd : 0;
    }
    default: return 0;
  }
}

HWND GetTopWindow(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  // For 0 or the desktop it returns the topmost top-level; otherwise it returns the first child.
  if (hwnd == 0 || hwnd == GetDesktopWindow()) return T().topLevels.empty() ? 0 : T().topLevels.front();
  Node* n = FindNode(hwnd);
  return n && !n->children.empty() ? n->children.front() : 0;
}

HWND GetDesktopWindow() {
  // A plain window-layer window standing for the screen, owned by a thread that stays (windows
  // go when their thread ends).
  static HWND desktop = [] {
    // The first call blocks until the thread has made the window; later calls return the cached
    // handle.
    std::promise<HWND> made;
    std::thread([&made] {
      made.set_value(CreateHeadlessWindow(nullptr, 1, 1));
      // Never destroyed: the thread still waits on it while the process exits.
      static auto* never = new qv::os::Event(true, false);
      never->Wait(qv::os::kInfinite);
    }).detach();
    return made.get_future().get();
  }();
  return desktop;
}

// True for any descendant, not only direct children; the walk stops at a top-level.
bool IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  while (n && (n->style & WS_CHILD)) {
    if (n->parent == parent) return true;
    n = FindNode(n->parent);
  }
  return false;
}

// Looks only at direct children, comparing ids as int.
HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(dialog);
  if (!n) return 0;
  for (HWND c : n->children)
    if (Node* cn = FindNode(c); cn && int(cn->id) == id) return c;
  return 0;
}

int GetDlgCtrlID(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  return n && (n->style & WS_CHILD) ? int(n->id) : 0;
}

uint32_t GetWindowThreadProcessId(HWND hwnd, uint32_t* pid) {
  const uint32_t tid = GetWindowThreadId(hwnd);
  // The process id is this process's whenever the window has a thread.
  if (tid && pid) *pid = uint32_t(getpid());
  return tid;
}

namespace {

bool Matches(const Node& n, const char* className, const char* title) {
  // A null criterion matches anything. Class names are compared lowercased; titles are compared
  // exactly, case included.
  if (className && n.cls->name != Lower(className)) return false;
  if (title && n.text != title) return false;
  return true;
}

}  // namespace

HWND FindWindowA(const char* className, const char* title) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  // Looks only at top-levels, from the top of the z-order.
  for (HWND h : T().topLevels)
    if (Node* n = FindNode(h); n && Matches(*n, className, title)) return h;
  return 0;
}

HWND FindWindowExA(HWND parent, HWND childAfter, const char* className, const char* title) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  std::vector<HWND> list;
  if (parent == 0 || parent == GetDesktopWindow())
    list = T().topLevels;
  else if (Node* p = FindNode(parent))
    list = p->children;
  // When childAfter is not in the list, nothing is found.
  bool started = childAfter == 0;
  for (HWND h : list) {
    if (!started) {
      started = h == childAfter;
      continue;
    }
    if (Node* n = FindNode(h); n && Matches(*n, className, title)) return h;
  }
  return 0;
}

bool EnumChildWindows(HWND parent, bool (*fn)(HWND, LPARAM), LPARAM param) {
  // Collects windows depth-first, each before its own children and siblings top first. fn is then
  // called without the lock, skipping windows destroyed meanwhile; returns false as soon as fn
  // does.
  std::vector<HWND> all;
  {
    std::lock_guard<std::recursive_mutex> l(TreeLock());
    std::vector<HWND> stack;
    if (Node* p = FindNode(parent)) stack.assign(p->children.rbegin(), p->children.rend());
    while (!stack.empty()) {
      HWND h = stack.back();
      stack.pop_back();
      all.push_back(h);
      if (Node* n = FindNode(h)) stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
    }
  }
  for (HWND h : all)
    if (IsWindow(h) && !fn(h, param)) return false;
  return true;
}

bool GetWindowRect(HWND hwnd, RECT* rect) {
  // The desktop window spans the virtual screen.
  if (rect && hwnd && hwnd == GetDesktopWindow()) {
    const SIZE s = VirtualScreen();
    *rect = RECT{0, 0, s.cx, s.cy};
    return true;
  }
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  Node* n = FindNode(hwnd);
  if (!n || !rect) return false;
  // The result is in screen coordinates.
  const POINT o = WindowScreenOrigin(*n);
  *rect = RECT{o.x, o.y, o.x + n->rect.right - n->rect.left, o.y + n->rect.bottom - n->rect.top};
  return true;
}

bool ScreenToClient(HWND hwnd, POINT* point) {
  POINT o{0, 0};
  // The client origin on screen is subtracted from the point.
  if (!point || !ClientToScreen(hwnd, &o)) return false;
  point->x -= o.x;
  point->y -= o.y;
  return true;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, unsigned count) {
  POINT a{0, 0}, b{0, 0};
  // A zero handle stands for screen coordinates.
  if (from && !ClientToScreen(from, &a)) return 0;
  if (to && !ClientToScreen(to, &b)) return 0;
  const int dx = a.x - b.x, dy = a.y - b.y;
  for (unsigned i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // Returns dx in the low 16 bits and dy in the high 16, each cut to 16 bits.
  return int(uint32_t(uint16_t(int16_t(dx))) | (uint32_t(uint16_t(int16_t(dy))) << 16));
}

unsigned long GetWindowXid(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> l(TreeLock());
  // A child reports its top-level's X window; 0 means none.
  Node* n = RootOf(FindNode(hwnd));
  return n && n->top ? n->top->xid : 0;
}

// Z-order helper for SetWindowPos (lock held).
void PlaceInZOrder(Node& n, HWND after) {
  // The flag changes before insertion, so the topmost-aware placement sees the new state; only
  // top-levels honour the topmost run.
  if (after == HWND_TOPMOST) n.exStyle |= WS_EX_TOPMOST;
  if (after == HWND_NOTOPMOST) n.exStyle &= ~WS_EX_TOPMOST;
  InsertInZOrder(SiblingsOf(n), n.hwnd, after, !(n.style & WS_CHILD));
}

}  // namespace qv::win
