#include "launcher/launcher_run.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "launcher/command_line.h"
#include "platform/os/registry.h"
#include "platform/os/text.h"

extern char** environ;

namespace qv::launcher {
namespace {

std::mutex g_childLock;
std::vector<pid_t> g_children;  // programs started here, not reaped yet

// A BSTR as system code page (GBK) bytes.
std::string ToGbk(BSTR s) {
  if (s == nullptr) return {};
  return qv::os::Utf8ToGbk(qv::com::Utf16ToUtf8(std::u16string_view(s, SysStringLen(s))));
}

// Reaps at unload too, so that no program started here stays a zombie of the host.
struct ReapAtUnload {
  ~ReapAtUnload() { ReapChildren(); }
} g_reapAtUnload;

}  // namespace

void ReapChildren() {
  std::lock_guard<std::mutex> hold(g_childLock);
  g_children.erase(std::remove_if(g_children.begin(), g_children.end(),
                                  [](pid_t pid) {
                                    int status = 0;
                                    const pid_t r = waitpid(pid, &status, WNOHANG);
                                    return r == pid || (r < 0 && errno == ECHILD);
                                  }),
                   g_children.end());
}

size_t ChildrenHeld() {
  std::lock_guard<std::mutex> hold(g_childLock);
  return g_children.size();
}

HRESULT RunRegistered(const std::string& storeFile, BSTR appId, BSTR param) {
  ReapChildren();
  const qv::os::RegistryStore store(storeFile);
  if (!store.KeyExists(kLumoraKey)) return S_FALSE;
  const std::string name = ToGbk(appId);
  std::string path;
  if (!store.QueryValue(kLumoraKey, appId ? name.c_str() : nullptr, &path)) return S_FALSE;
  if (path.empty() || path.size() + 1 > kMaxValueBytes) return S_FALSE;
  const std::string parameter = ToGbk(param);
  if (path.size() + 1 + parameter.size() > kMaxCommandBytes) return S_FALSE;
  // The path is one argument, never split at its blanks; the parameter becomes arguments as the
  // program would get them from the command line "path parameter", never shell text.
  const std::string program = qv::os::GbkToUtf8(path);
  std::vector<std::string> args = SplitCommandLine(parameter);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attr) != 0) return S_FALSE;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return S_FALSE;
  }
  // A session of its own (in place of a new console), no descriptor of the host beyond 0 to 2.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return S_FALSE;
  std::lock_guard<std::mutex> hold(g_childLock);
  g_children.push_back(pid);
  return S_OK;
}

}  // namespace qv::launcher
