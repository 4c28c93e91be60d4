// A library built without frame pointers in which a fault happens three calls deep, so the
// crash report's call stack must be walked with the unwind tables.
#include <cstdint>

namespace {

volatile int* volatile g_null = nullptr;

__attribute__((noinline, no_sanitize("address", "undefined"))) int Deep3(int x) {
  *g_null = x;
  return x + 3;
}

__attribute__((noinline)) int Deep2(int x) { return Deep3(x * 2) + 2; }  // not a tail call

}  // namespace

extern "C" __attribute__((visibility("default"), noinline)) int CrashDeep(int x) { return Deep2(x + 1) + 1; }
