// A deliverable library opened the way the host opens it (dlopen with RTLD_NOW | RTLD_LOCAL) and
// closed at the end of its scope, for the tests that check a built library from outside.
#pragma once
#include <string>

namespace qv::testing {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* path);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  // Why the open failed ("" when it did not).
  const std::string& Error() const { return error_; }
  // The library's exported symbol `name`; nullptr when it does not export it or is not loaded.
  void* Symbol(const char* name) const;
  // The exported function `name` as a pointer of type F (nullptr as for Symbol).
  template <typename F>
  F Function(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace qv::testing
