// Test fixture: a private X server (Xvfb) of a given size and depth, for tests that need a
// screen of their own (a known size, depth 16, nothing else drawing on it). The server picks a
// free display number itself (-displayfd); the object stops it by its process id.
#pragma once
#include <sys/types.h>

#include <string>

namespace qv::testing {

class PrivateXvfb {
 public:
  PrivateXvfb(int width, int height, int depth);
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // False when Xvfb could not be started (not installed, no display number within 20 s).
  bool Running() const { return pid_ > 0 && !name_.empty(); }
  // The display name (":N") to pass to XOpenDisplay.
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace qv::testing
