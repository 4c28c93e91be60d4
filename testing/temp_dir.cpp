/*
 * Creates a uniquely named folder under the system temporary directory and removes it with its
 * contents on destruction, ignoring removal errors. The helpers read and write whole files in
 * binary mode and test existence with stat.
 */
#include "testing/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qv::testing {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer receives the final
  // name.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace qv::testing
