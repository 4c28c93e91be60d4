// Window handles, thread message queues, timers and window surfaces.
//
// A window is a 32-bit handle in this layer's registry (never a raw pointer), owned by the
// message queue of the thread that created it. Messages follow the Windows rules: posted
// messages keep their order; Send to a window of another thread blocks until the owner
// handles it (the waiting sender handles messages sent to itself meanwhile, so two threads
// that send to each other do not dead-lock); WM_TIMER is generated when nothing is posted,
// at most one pending per timer, on the process clock (platform/os/clock.h), so tests drive
// timers with a ManualClock. When a thread ends, its windows are destroyed and senders
// waiting on them get 0.
//
// Every window has a surface: headless windows keep an in-memory surface (32 or 16 bits per
// pixel) that tests read; host windows are X11 window ids, drawn through MIT-SHM with
// XPutImage as fallback.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/os/sync.h"
#include "platform/window/window_types.h"
#include "platform/window/message_ids.h"

namespace qv::win {

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  uint32_t time;  // tick count when the message was posted or generated
};

constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;

// Timers shorter than this run at this period.
constexpr uint32_t USER_TIMER_MINIMUM = 10;

constexpr LPARAM MAKELPARAM(int lo, int hi) { return LPARAM(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)); }

// WM_COPYDATA's record; the data is lent for the duration of the Send.
struct COPYDATASTRUCT {
  uintptr_t dwData;
  uint32_t cbData;
  const void* lpData;
};

// The window procedure; called on the owner thread only.
using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// --- windows ---

// A headless window owned by the calling thread, with an in-memory surface of width x height
// (bitsPerPixel 32: 0x00RRGGBB words; 16: 5-6-5). Placed at screen position 0,0 of a virtual
// screen of 1920 x 1080. Returns 0 on bad arguments.
HWND CreateHeadlessWindow(WNDPROC proc, int width, int height, int bitsPerPixel = 32);
struct PixelFormat;
// A headless window whose in-memory surface has the given layout (16, 24 or 32 bits per pixel,
// three non-empty channel masks that fit the pixel and do not overlap), for drawing tests of
// window layouts other than the two above. Returns 0 on bad arguments.
HWND CreateHeadlessWindowOfFormat(WNDPROC proc, int width, int height, const PixelFormat& format);
// Wraps a host's X11 window (on the display named by DISPLAY) as a window owned by the calling
// thread. The host keeps owning the X11 window. Returns 0 when the display cannot be opened
// or the id names no window.
HWND AttachX11Window(unsigned long xid, WNDPROC proc = nullptr);
// Owner thread only: calls the procedure with WM_DESTROY, kills the window's timers, drops its
// posted messages, releases senders waiting on it (result 0) and frees the handle.
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
// Thread id of the window's owner (0 when not a window).
uint32_t GetWindowThreadId(HWND hwnd);
// Replaces the procedure; returns false when hwnd is not a window.
bool SetWindowProc(HWND hwnd, WNDPROC proc);

// --- messages ---

// Queues a message for the window's owner; false when hwnd is not a window. hwnd 0 posts a
// thread message to the calling thread.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues a window-less message for another thread (false when that thread has no queue).
bool PostThreadMessage(uint32_t threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure on its owner thread and returns its result: directly on the
// owner thread, otherwise blocking until the owner handles it. 0 when hwnd is not a window or
// the window is destroyed (or its thread ends) before it is handled.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// As SendMessage, but gives up after timeoutMs (clock time); returns false on time-out or when
// hwnd is not a window. A message given up on is still handled later; its result is lost.
bool SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs,
                        LRESULT* result);
// Handles messages sent to the calling thread, then takes the first posted message matching
// the filter (hwnd 0: any; min = max = 0: every message id), else a due timer. WM_QUIT is
// given when no matching posted message is left. removeFlag: PM_REMOVE or PM_NOREMOVE.
bool PeekMessage(MSG* msg, HWND hwnd, UINT msgMin, UINT msgMax, UINT removeFlag);
// Waits for a message as PeekMessage takes it; returns 0 for WM_QUIT, -1 when msg is null,
// otherwise 1.
int GetMessage(MSG* msg, HWND hwnd, UINT msgMin, UINT msgMax);
// Calls the message's window procedure; 0 for thread messages or when the window is gone.
LRESULT DispatchMessage(const MSG* msg);
// Posts WM_QUIT (wParam = exitCode) to the calling thread.
void PostQuitMessage(int exitCode);
// Waits until the calling thread has a message (posted, sent, quit or a due timer).
bool WaitMessage();
// Waits for one of the objects or for a message of the calling thread: returns the object's
// index (lowest signalled wins), count when a message is there (sent messages are not handled
// here), qv::os::kWaitTimeout on time-out.
uint32_t MsgWaitForMultipleObjects(uint32_t count, qv::os::Waitable* const* objects, uint32_t timeoutMs);
// The process-wide message id for a name, 0xC000 to 0xFFFF; the same (case-insensitive) name
// gives the same id. 0 when the name is empty or the range is used up.
UINT RegisterWindowMessage(const char* name);

// --- timers ---

// Starts (or restarts) timer id of the window: WM_TIMER(wParam = id) every elapseMs on the
// owner's queue. Returns id, or 0 when hwnd is not a window or id is 0.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs);
bool KillTimer(HWND hwnd, uintptr_t id);

// --- properties (names are case-insensitive) ---

bool SetProp(HWND hwnd, const char* name, void* value);
void* GetProp(HWND hwnd, const char* name);
// Removes the property and returns its value (nullptr when there was none).
void* RemoveProp(HWND hwnd, const char* name);

// --- geometry ---

// Client area: 0, 0, width, height.
bool GetClientRect(HWND hwnd, RECT* rect);
// Converts a client point to screen coordinates.
bool ClientToScreen(HWND hwnd, POINT* point);
// Size of the screen the window is on (X11: its screen; headless: the virtual screen).
bool GetScreenSize(HWND hwnd, SIZE* size);
// Moves and resizes the window (client area at screen x, y, of width x height). Headless
// windows resize their surface (contents cleared) and get WM_SIZE; X11 windows are moved by
// the X server, which the host's toolkit follows.
bool MoveWindow(HWND hwnd, int x, int y, int width, int height);

// --- surfaces ---

// Pixel layout of a window's surface: bits per pixel (16, 24 or 32) and channel masks within
// a little-endian pixel word.
struct PixelFormat {
  int bitsPerPixel;
  uint32_t redMask, greenMask, blueMask;
};
bool GetWindowPixelFormat(HWND hwnd, PixelFormat* format);
// Copies an image in the window's pixel format to client position x, y, clipped to the client
// area. pixels is the top row; the next row is pitch bytes on (a negative pitch walks a
// bottom-up picture). Callable from any thread.
bool PutImage(HWND hwnd, int x, int y, int width, int height, const void* pixels, int pitch);
// Reads the client area as 0x00RRGGBB words, top row first (for tests and snapshots).
bool ReadWindowPixels(HWND hwnd, std::vector<uint32_t>* pixels, int* width, int* height);
// The X11 window id that shows the window (a host's window, or the X11 window of a UI window's
// top-level window); 0 for headless windows and non-windows.
unsigned long GetX11WindowId(HWND hwnd);

// --- host integration ---

// A descriptor that polls readable while the calling thread's queue has something to handle (a
// posted or sent message, a due timer, a window to paint, input). Owned by the queue; made at
// the first call. -1 when no descriptor can be made.
int GetQueueDescriptor();
// Handles everything pending on the calling thread's queue (sent messages, posted messages,
// paints, due timers) without waiting, dispatching each; returns how many were dispatched.
// WM_QUIT is left in the queue. Also drains the queue descriptor.
int PumpPendingMessages();

}  // namespace qv::win
