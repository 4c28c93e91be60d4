// Test helper started by the launcher: writes its arguments (NUL-separated), its pid and its
// open descriptors to the file named by QV_ARGV_OUT (written beside it, then renamed into place).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* out = std::getenv("QV_ARGV_OUT");
  if (out == nullptr) return 2;
  std::string text = "pid=" + std::to_string(getpid()) + "\n";
  DIR* d = opendir("/proc/self/fd");
  if (d != nullptr) {
    text += "fds=";
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd != dirfd(d)) text += std::to_string(fd) + ",";
    }
    closedir(d);
    text += "\n";
  }
  text += "sid=" + std::to_string(getsid(0) == getpid() ? 1 : 0) + "\n";
  for (int i = 0; i < argc; ++i) {
    text += argv[i];
    text.push_back('\0');
  }
  const std::string tmp = std::string(out) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return 3;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::rename(tmp.c_str(), out);
  return 0;
}
