/*
 * Grows by allocating a larger buffer without throwing and copying the old bytes into it; a failed
 * allocation leaves everything unchanged.
 */
#include "docshare/whiteboard/locked_buffer.h"

#include <cstring>
#include <new>

namespace qv::docshare {

uint8_t* CLockedBuffer::GetBuffer(size_t n) {
  if (n <= size_) return data_.get();
  std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[n]);
  if (!bigger) return nullptr;
  if (size_) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  size_ = n;
  return data_.get();
}

}  // namespace qv::docshare
