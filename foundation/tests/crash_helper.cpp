// A small program that carries the crash report writer and crashes as told by its argument:
// "null" (write through a null pointer), "div0" (integer division by zero), "abort",
// "deep" (a null write three calls deep in a library built without frame pointers),
// "restored" (Restore, then a null write), "thread" (a null write on a second thread), "libraries LIB..." (loads libraries that carry their
// own copies of the writer, then a null write), "path" (prints the report path).
#include <dlfcn.h>

#include <cstdio>
#include <thread>
#include <cstdlib>
#include <cstring>

#include "foundation/crash_handler.h"

static CCrashHandler g_crashHandler;

extern "C" int CrashDeep(int x);

namespace {

volatile int* volatile g_null = nullptr;
volatile int g_zero = 0;

__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteNull() { *g_null = 1; }

__attribute__((noinline, no_sanitize("undefined"))) int Divide(int a) { return a / g_zero; }

// A few frames between main and the fault, for the call stack.
__attribute__((noinline)) int Level2(const char* mode) {
  if (std::strcmp(mode, "div0") == 0) return Divide(7);
  if (std::strcmp(mode, "abort") == 0) std::abort();
  if (std::strcmp(mode, "deep") == 0) return CrashDeep(1) + 1;
  WriteNull();
  return 0;
}

__attribute__((noinline)) int Level1(const char* mode) { return Level2(mode) + 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "restored") == 0) g_crashHandler.Restore();
  if (std::strcmp(argv[1], "libraries") == 0) {
    for (int i = 2; i < argc; ++i)
      if (!dlopen(argv[i], RTLD_NOW | RTLD_LOCAL)) return 3;
    return Level1("null") + 1;
  }
  if (std::strcmp(argv[1], "thread") == 0) {
    std::thread t([] { Level1("null"); });
    t.join();
    return 0;
  }
  if (std::strcmp(argv[1], "path") == 0) {
    std::printf("%s\n", CCrashHandler::ReportPath());
    return 0;
  }
  return Level1(argv[1]) + 1;  // not a tail call: main stays on the stack
}
