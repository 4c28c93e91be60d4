/*
 * Finds where the program and loaded shared objects are on disk, using dladdr and /proc/self/exe.
 * One process-wide override, kept under a mutex, can replace both folder answers. Folders are
 * derived by cutting a path at its last '/'.
 */
#include "platform/os/paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace qv::os {

namespace {
// "a" gives ".", "/x" gives "/", and "/a/b" gives "/a".
std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::mutex g_overrideLock;
std::string g_override;

std::string Override() {
  std::lock_guard<std::mutex> lock(g_overrideLock);
  return g_override;
}
}  // namespace

std::string ModulePath(const void* addressInModule) {
  Dl_info info{};
  // realpath resolves links and relative names. The raw name is the fallback, and the program path
  // is used when the address lies in no known object.
  if (dladdr(addressInModule, &info) && info.dli_fname && info.dli_fname[0]) {
    char real[PATH_MAX];
    if (realpath(info.dli_fname, real)) return real;
    return info.dli_fname;
  }
  return ProgramPath();
}

std::string ModuleDir(const void* addressInModule) {
  std::string dir = Override();
  return dir.empty() ? DirOf(ModulePath(addressInModule)) : dir;
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so one byte is kept free for it; a failed read gives
  // "./program".
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "./program";
  buf[n] = 0;
  return buf;
}

std::string ProgramDir() {
  std::string dir = Override();
  return dir.empty() ? DirOf(ProgramPath()) : dir;
}

void SetProgramDirOverride(const std::string& dir) {
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::lock_guard<std::mutex> lock(g_overrideLock);
  g_override = trimmed;
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

bool EnsureDir(const std::string& dir) {
  struct stat st{};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // mkdir makes one level only. A second stat accepts a folder that appeared between the calls,
  // while an existing non-folder gives false.
  return mkdir(dir.c_str(), 0755) == 0 || (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

}  // namespace qv::os
