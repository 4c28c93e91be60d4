// Our stand-in for the outside hook library QvScreenHook: SetHooks starts a notice thread for
// the calling capture thread that posts the display's drawn rectangles as the DrawRect message
// (wParam = MAKELONG(left, top), lParam = MAKELONG(right, bottom), signed 16-bit halves, screen
// coordinates) and its cursor changes as the Mouse message (wParam = the new cursor id);
// UnSetHooks stops it. The capture library finds the two entries through FindScreenHook, which
// tests can make fail as a missing library would.
#pragma once
#include <cstdint>

namespace qv::display {

extern "C" {
// Nonzero on success (the display could be opened and its notices started).
int SetHooks(uint32_t threadId, uint32_t drawRectMessage, uint32_t copyRectMessage, uint32_t mouseMessage);
void UnSetHooks(uint32_t threadId);
}

struct ScreenHookEntries {
  int (*SetHooks)(uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
  void (*UnSetHooks)(uint32_t) = nullptr;
};

// Both entries, or both null while the hook library is made missing.
ScreenHookEntries FindScreenHook();
void SetScreenHookMissing(bool missing);

}  // namespace qv::display
