/*
 * Keeps one singly linked free list of blocks per size class, where class i holds blocks of (i +
 * 1) x granularity bytes. Take finds the class by rounding the size up, refills an empty list with
 * a batch carved from one heap chunk, and pops the head. A block whose count falls to 0 is pushed
 * back by Give. Batch bookkeeping and statistics are guarded by listLock_, and each list by its
 * own class lock.
 */
#include "mediashare/sample/memory_allocator.h"

#include <cstdlib>
#include <new>

long CMemoryBlock::Release() {
  const long n = --ref_;
  // Without an owner the block just stays at 0.
  if (n == 0 && owner != nullptr) owner->Give(this);
  return n;
}

CMemoryAllocator::CMemoryAllocator() = default;

void CMemoryAllocator::Free() {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  heads_.reset();
  classLocks_.reset();
  classCount_ = 0;
  for (CMemoryBlock* array : arrays_) delete[] array;
  for (uint8_t* chunk : chunks_) std::free(chunk);
  arrays_.clear();
  chunks_.clear();
  batches_ = blocks_ = 0;
  bytes_ = 0;
}

bool CMemoryAllocator::Configure(uint32_t granularity, uint32_t largest, uint32_t batchCount) {
  Free();
  uint32_t shift = 0;
  // The shift is floor(log2(granularity)), so the granularity is rounded down to a power of two:
  // 5000 gives shift 12 and 4096, while 0 or 1 give 1.
  for (uint32_t g = granularity; g > 1; g >>= 1) ++shift;
  shift_ = shift;
  granularity_ = 1u << shift;
  largest_ = largest;
  batchCount_ = batchCount;
  // Classes cover largest rounded up to whole granules, so 0x800000 at 4096 gives 2048; the 64-bit
  // sum keeps it from wrapping near UINT32_MAX.
  const uint32_t count = uint32_t((uint64_t(largest) + granularity_ - 1) / granularity_);
  // The trailing () sets every list head to null.
  heads_.reset(new (std::nothrow) CMemoryBlock*[count]());
  classLocks_.reset(new (std::nothrow) std::recursive_mutex[count]);
  if (!heads_ || !classLocks_) {
    heads_.reset();
    classLocks_.reset();
    return false;
  }
  classCount_ = count;
  return true;
}

int CMemoryAllocator::ClassOf(uint32_t size) const {
  // The class is ceil(size / granularity) - 1: at 4096, size 4096 gives 0, 4097 gives 1, 0 gives
  // -1, and 0x800001 gives 2048, past the last class.
  const int64_t c = int64_t((uint64_t(size) + granularity_ - 1) >> shift_) - 1;
  return c >= 0 && c < int64_t(classCount_) ? int(c) : -1;
}

int CMemoryAllocator::AllocBatch(uint32_t size, uint32_t n) {
  const int cls = ClassOf(size);
  if (cls < 0 || n == 0 || !heads_) return 0;
  const uint32_t classSize = uint32_t(cls + 1) * granularity_;
  // One chunk holds all n blocks back to back, and each block gets the full class size: asking for
  // 10000 bytes gives class 2 and 12288.
  uint8_t* chunk = static_cast<uint8_t*>(std::malloc(size_t(classSize) * n));
  CMemoryBlock* array = new (std::nothrow) CMemoryBlock[n];
  if (chunk == nullptr || array == nullptr) {
    std::free(chunk);
    delete[] array;
    return 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    array[i].owner = this;
    array[i].capacity = classSize;
    array[i].data = chunk + size_t(i) * classSize;
  }
  {
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    arrays_.push_back(array);
    chunks_.push_back(chunk);
    ++batches_;
    blocks_ += n;
    bytes_ += uint64_t(classSize) * n;
  }
  std::lock_guard<std::recursive_mutex> hold(classLocks_[cls]);
  // New blocks already carry their one reference from construction, as the free list requires.
  for (uint32_t i = 0; i < n; ++i) {
    array[i].next = heads_[cls];
    heads_[cls] = &array[i];
  }
  return int(n);
}

CMemoryBlock* CMemoryAllocator::Take(uint32_t size) {
  // Sizes above largest are refused even when rounding up would find them a class.
  if (size > largest_ || !heads_) return nullptr;
  const int cls = ClassOf(size);
  if (cls < 0) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(classLocks_[cls]);
  // The class lock is held while the list is refilled, and AllocBatch locks it again, which the
  // recursive mutex allows; if the batch fails, the head stays null and null is returned.
  if (heads_[cls] == nullptr) AllocBatch(size, batchCount_);
  CMemoryBlock* block = heads_[cls];
  if (block != nullptr) {
    heads_[cls] = block->next;
    block->next = nullptr;
  }
  return block;
}

void CMemoryAllocator::Give(CMemoryBlock* block) {
  if (block == nullptr || !heads_) return;
  const int cls = ClassOf(block->capacity);
  if (cls < 0) return;
  std::lock_guard<std::recursive_mutex> hold(classLocks_[cls]);
  block->next = heads_[cls];
  heads_[cls] = block;
  // Called when the count has reached 0; restoring it to 1 gives the free list its reference.
  block->AddRef();
}

uint32_t CMemoryAllocator::Batches() const {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  return batches_;
}
uint32_t CMemoryAllocator::Blocks() const {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  return blocks_;
}
uint64_t CMemoryAllocator::Bytes() const {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  return bytes_;
}
