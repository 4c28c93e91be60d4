// X11 connections of the process's own code. Xlib reports protocol errors through one
// process-wide handler; connections opened here have their errors counted instead (a window of
// another program may vanish at any time), errors on other connections go to the handler that
// was there before. Each thread that talks to the X server opens its own connection.
#pragma once

struct _XDisplay;

namespace qv::win {

// name: an X display name, or nullptr for DISPLAY. nullptr when it cannot be opened.
_XDisplay* OpenX11Connection(const char* name = nullptr);
void CloseX11Connection(_XDisplay* display);
// Protocol errors seen on a connection of ours so far; compare before and after an XSync.
int X11ErrorCount(_XDisplay* display);

}  // namespace qv::win
