// A copy of a caller's picture whose last byte is the last readable byte before an unmapped
// page, so any read past the picture faults in the test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::testing {

class GuardedPicture {
 public:
  explicit GuardedPicture(const std::vector<uint8_t>& bytes);
  ~GuardedPicture();
  GuardedPicture(const GuardedPicture&) = delete;
  GuardedPicture& operator=(const GuardedPicture&) = delete;
  // The copy, or nullptr when the pages could not be mapped.
  const uint8_t* data() const { return data_; }

 private:
  uint8_t* map_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace qv::testing
