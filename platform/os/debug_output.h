// Process-wide debugger output (OutputDebugStringA's place): written to stderr when the
// environment sets QV_DEBUG_OUTPUT=1, and handed to a hook that tests can install.
#pragma once
#include <functional>
#include <string>

namespace qv::os {

using DebugOutputHook = std::function<void(const std::string&)>;

void DebugOutput(const char* text);
// Installs a hook (empty removes it); returns the previous one. The hook is called under an
// internal lock, one text at a time.
DebugOutputHook SetDebugOutputHook(DebugOutputHook hook);

}  // namespace qv::os
