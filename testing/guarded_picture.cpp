/*
 * Maps the picture rounded up to whole pages plus one extra page. It makes that last page
 * inaccessible and copies the bytes so they end right at it, and the destructor unmaps the whole
 * range.
 */
#include "testing/guarded_picture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace qv::testing {

GuardedPicture::GuardedPicture(const std::vector<uint8_t>& bytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages and 5000 bytes, this gives 8192 + 4096 = 12288.
  size_ = (bytes.size() + page - 1) / page * page + page;
  void* m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    size_ = 0;
    return;
  }
  map_ = static_cast<uint8_t*>(m);
  mprotect(map_ + size_ - page, page, PROT_NONE);
  data_ = map_ + size_ - page - bytes.size();
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

GuardedPicture::~GuardedPicture() {
  if (map_) munmap(map_, size_);
}

}  // namespace qv::testing
