// CLockedBuffer: a growable byte buffer with its own lock that never shrinks. Users hold the
// lock (Lock/Unlock, or std::lock_guard) while they grow, fill and use it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/os/sync.h"

namespace qv::docshare {

class CLockedBuffer {
 public:
  CLockedBuffer() = default;
  CLockedBuffer(const CLockedBuffer&) = delete;
  CLockedBuffer& operator=(const CLockedBuffer&) = delete;

  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }
  void lock() { Lock(); }
  void unlock() { Unlock(); }

  // With the lock held: makes the buffer at least n bytes, keeping its contents; a smaller n
  // leaves it as it is. The data pointer, or NULL when it cannot grow (the old buffer stays).
  uint8_t* GetBuffer(size_t n);
  uint8_t* Data() { return data_.get(); }
  size_t Size() const { return size_; }

 private:
  qv::os::CriticalSection lock_;
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

}  // namespace qv::docshare
