/*
 * Sends debug text to stderr and to one installed hook. Whether stderr is on is read from the
 * environment once, on first use. An atomic flag mirrors whether a hook is set, so the listening
 * check takes no lock. One mutex serialises writing with hook replacement.
 */
#include "platform/os/debug_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qv::os {

namespace {
std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}
DebugOutputHook& Hook() {
  static DebugOutputHook h;
  return h;
}
std::atomic<bool> g_hooked{false};
bool ToStderr() {
  // Only the exact value "1" turns stderr on, and the answer is kept for the life of the process.
  static const bool on = [] {
    const char* v = std::getenv("QV_DEBUG_OUTPUT");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}
}  // namespace

bool DebugOutputListening() { return ToStderr() || g_hooked.load(std::memory_order_acquire); }

void DebugOutput(const char* text) {
  if (!text || !DebugOutputListening()) return;
  std::lock_guard<std::mutex> l(HookMutex());
  if (ToStderr()) std::fputs(text, stderr);
  if (Hook()) Hook()(text);
}

DebugOutputHook SetDebugOutputHook(DebugOutputHook hook) {
  std::lock_guard<std::mutex> l(HookMutex());
  DebugOutputHook old = std::move(Hook());
  Hook() = std::move(hook);
  // The flag is updated under the mutex, and DebugOutput still tests Hook() under that mutex
  // before calling it.
  g_hooked.store(bool(Hook()), std::memory_order_release);
  return old;
}

}  // namespace qv::os
