// Module state of QvLoader: live objects and server locks (for DllCanUnloadNow), the store file
// and the library's own path.
#pragma once
#include <atomic>
#include <string>

namespace qv::launcher {

extern std::atomic<long> g_objects;
extern std::atomic<long> g_locks;

// The registry store this library uses (QV_REGISTRY_FILE, else "registry.ini" beside it).
std::string StoreFile();
// The library's own path (UTF-8, as the file system names it).
std::string LibraryPath();

}  // namespace qv::launcher
