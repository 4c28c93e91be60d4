/*
 * Wraps dlopen, dlsym and dlclose around one handle. A failed open keeps dlerror's text, and every
 * Symbol call then returns nullptr.
 */
#include "testing/loaded_library.h"

#include <dlfcn.h>

namespace qv::testing {

LoadedLibrary::LoadedLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : "dlopen failed";
  }
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) dlclose(handle_);
}

void* LoadedLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace qv::testing
