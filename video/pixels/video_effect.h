// Base of every effect object the entry layer makes (frame converter, picture chain, text
// overlay): one virtual deleting destructor, so one destroy call frees any of them.
#pragma once

namespace qv::pixels {

class CVideoEffect {
 public:
  virtual ~CVideoEffect() = default;

 protected:
  CVideoEffect() = default;
  CVideoEffect(const CVideoEffect&) = delete;
  CVideoEffect& operator=(const CVideoEffect&) = delete;
};

}  // namespace qv::pixels
