// Process-wide debugger output (OutputDebugStringA's place): written to stderr when the
// environment sets QV_DEBUG_OUTPUT=1, and handed to a hook that tests can install.
#pragma once
#include <functional>
#include <string>

namespace qv::os {

using DebugOutputHook = std::function<void(const std::string&)>;

// Writes one text where it is listened for; returns at once (one atomic load) when nothing
// listens.
void DebugOutput(const char* text);
// True while something listens (stderr switched on, or a hook installed): callers skip building
// a text nobody reads.
bool DebugOutputListening();
// Installs a hook (empty removes it); returns the previous one. The hook is called under an
// internal lock, one text at a time.
DebugOutputHook SetDebugOutputHook(DebugOutputHook hook);

}  // namespace qv::os
