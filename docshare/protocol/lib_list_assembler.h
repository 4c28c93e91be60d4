// Reassembles the document-library list that the whiteboard server sends in chunks
// (CMD_STOC_LIB_LIST): a chunk at position 0 starts a list of the announced total, each chunk
// is copied to its position, and the list is complete when the bytes received equal the total.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qv::docshare {

class LibListAssembler {
 public:
  static constexpr uint32_t kInitialSize = 1048576;  // 1 MiB
  // Largest list accepted; a larger announced total is treated as a failed allocation.
  static constexpr uint32_t kMaxTotal = 64u << 20;

  LibListAssembler();

  // Adds one chunk. True when it completed the list: Data() and Received() then give it, until
  // the next Add. A chunk that lies outside the announced total, would bring the count received
  // past it, belongs to no started list or announces another total than its list's is refused
  // and logged.
  bool Add(uint32_t total, uint32_t position, const uint8_t* data, size_t n);

  const uint8_t* Data() const { return buffer_.get(); }
  uint32_t Received() const { return received_; }
  uint32_t Capacity() const { return capacity_; }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t capacity_ = 0;
  uint32_t total_ = 0;
  uint32_t received_ = 0;
  bool started_ = false;  // a list is being received
};

}  // namespace qv::docshare
