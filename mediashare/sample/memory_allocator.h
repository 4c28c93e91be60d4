// CMemoryAllocator: memory blocks in size classes of (i + 1) x granularity bytes, allocated in
// batches and never given back to the heap before the allocator is destroyed.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CMemoryAllocator;

// One block of a batch: 1 reference while on its class's free list or bound to a sample.
class CMemoryBlock {
 public:
  virtual ~CMemoryBlock() = default;
  // At 0 the block goes back to its class.
  virtual long Release();
  virtual long AddRef() { return ++ref_; }

  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t length = 0;
  CMemoryBlock* next = nullptr;
  CMemoryAllocator* owner = nullptr;

 private:
  friend class CMemoryAllocator;
  std::atomic<long> ref_{1};
};

class CMemoryAllocator {
 public:
  CMemoryAllocator();
  ~CMemoryAllocator() { Free(); }
  CMemoryAllocator(const CMemoryAllocator&) = delete;
  CMemoryAllocator& operator=(const CMemoryAllocator&) = delete;

  // Frees everything held and sets up the classes; false (allocator empty) when the tables
  // cannot be allocated.
  bool Configure(uint32_t granularity, uint32_t largest, uint32_t batchCount);
  // Adds count blocks to the class of size; 0 on failure, else count.
  int AllocBatch(uint32_t size, uint32_t count);
  // A block of at least size bytes (one reference), or null.
  CMemoryBlock* Take(uint32_t size);
  // Puts a block back on its class's free list.
  void Give(CMemoryBlock* block);

  uint32_t Granularity() const { return granularity_; }
  uint32_t ClassCount() const { return classCount_; }
  uint32_t Batches() const;
  uint32_t Blocks() const;
  uint64_t Bytes() const;
  // The class of a size, or -1 when it has none.
  int ClassOf(uint32_t size) const;

 private:
  void Free();

  uint32_t granularity_ = 256;
  uint32_t shift_ = 8;
  uint32_t largest_ = 0x40000;
  uint32_t batchCount_ = 10;
  uint32_t classCount_ = 0;
  std::unique_ptr<CMemoryBlock*[]> heads_;
  std::unique_ptr<std::recursive_mutex[]> classLocks_;
  mutable std::recursive_mutex listLock_;
  std::vector<CMemoryBlock*> arrays_;
  std::vector<uint8_t*> chunks_;
  uint32_t batches_ = 0, blocks_ = 0;
  uint64_t bytes_ = 0;
};
