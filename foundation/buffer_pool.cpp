/*
 * Implements a growable pool buffer and a pool that moves a fixed set of such buffers between a
 * free list and a busy list. Each list sits in a Gate together with its own mutex and count. A put
 * pushes the buffer under that lock and then gives one count. A take first tries the count under
 * the lock and only then waits on the stop event, the gate and any objects the caller passed. A
 * shared stop flag and event end every take, and the busy byte total is kept under the busy gate's
 * lock.
 */
#include "foundation/buffer_pool.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

// ---- CPoolBuffer ----

CPoolBuffer::CPoolBuffer(uint32_t size, bool reservingLength) : reservingLength_(reservingLength) {
  // A size of 0 or a failed malloc leaves data null and capacity 0; the pool constructor detects
  // the failed case through GetData.
  if (size > 0) {
    data_ = static_cast<uint8_t*>(std::malloc(size));
    if (data_) capacity_ = size;
  }
}

CPoolBuffer::~CPoolBuffer() { std::free(data_); }

int CPoolBuffer::SetDataLen(uint32_t n) {
  if (reservingLength_) {
    if (!Reserve(n)) {
      dataLen_ = 0;
      return 0;
    }
  } else {
    assert(n <= capacity_ && "data length beyond the buffer's capacity");
  }
  dataLen_ = n;
  return 1;
}

int CPoolBuffer::Reserve(uint32_t n) {
  // Reserve only ever grows the buffer. Because the old block is freed before the new malloc, a
  // failed growth loses the contents and leaves capacity 0.
  if (capacity_ >= n) return 1;
  std::free(data_);
  data_ = static_cast<uint8_t*>(std::malloc(n));
  capacity_ = data_ ? n : 0;
  return data_ ? 1 : 0;
}

int CPoolBuffer::SetData(const void* source, uint32_t n) {
  if (capacity_ < n && !Reserve(n)) return 0;
  // The n guard keeps memmove away from a null data pointer when nothing was ever allocated.
  if (n) std::memmove(data_, source, n);
  dataLen_ = n;
  return 1;
}

uint8_t* CPoolBuffer::GetBuffer(uint32_t n) {
  if (capacity_ < n && !Reserve(n)) return nullptr;
  return data_;
}

// ---- CBufferPool::List ----

CPoolBuffer* CBufferPool::List::PopFront() {
  if (size_ == 0) return nullptr;
  CPoolBuffer* b = slots_[head_];
  head_ = Wrap(head_ + 1);
  --size_;
  return b;
}

CPoolBuffer* CBufferPool::List::PopBack() {
  if (size_ == 0) return nullptr;
  // The size is decremented first so that head_ + size_ names the last slot. With 4 slots, head 3
  // and size 2, size becomes 1 and the result is slot Wrap(4) = 0.
  --size_;
  return slots_[Wrap(head_ + size_)];
}

void CBufferPool::List::Insert(size_t index, CPoolBuffer* b) {
  // A full ring is copied in logical order into twice the room, so head restarts at 0: 4 full
  // slots become 8 with the elements in slots 0 to 3.
  if (size_ == slots_.size()) {
    std::vector<CPoolBuffer*> grown(slots_.size() * 2);
    for (size_t i = 0; i < size_; ++i) grown[i] = At(i);
    slots_.swap(grown);
    head_ = 0;
  }
  // Shifts the elements from the back towards index so none is overwritten; PushBack, with index
  // equal to size_, shifts nothing.
  for (size_t i = size_; i > index; --i) slots_[Wrap(head_ + i)] = slots_[Wrap(head_ + i - 1)];
  slots_[Wrap(head_ + index)] = b;
  ++size_;
}

// ---- CBufferPool ----

CBufferPool::CBufferPool(uint32_t count, uint32_t size, const BufferPoolOptions& options)
    : count_(count),
      size_(size),
      options_(options),
      busy_(count, 0, long(count)),
      free_(count, long(count), long(count)) {
  if (options_.ownershipList) owned_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto b = std::make_unique<CPoolBuffer>(size, options_.reservingLength);
    // A skipped buffer still counts in the free semaphore, which was built with count.
    if (size > 0 && !b->GetData()) continue;  // allocation failed: one buffer fewer
    b->place_ = CPoolBuffer::kOnFree;
    free_.list.PushBack(b.get());
    // Without the ownership list, the list a buffer sits on is the pool's only record of it.
    if (options_.ownershipList)
      owned_.push_back(std::move(b));
    else
      b.release();
  }
}

CBufferPool::~CBufferPool() {
  // The flag and event are set first so that takes in progress end; each list is then drained
  // under its own lock.
  stopped_ = true;
  stop_.Set();
  std::vector<CPoolBuffer*> listed;
  {
    std::lock_guard<std::mutex> l(busy_.Lock());
    while (busy_.list.Size()) listed.push_back(busy_.list.PopFront());
    busyBytes_ = 0;
  }
  {
    std::lock_guard<std::mutex> l(free_.Lock());
    while (free_.list.Size()) listed.push_back(free_.list.PopFront());
  }
  if (!options_.ownershipList) {
    // A buffer put twice sits on the lists twice; delete it once.
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    for (CPoolBuffer* b : listed) delete b;
  }
  // owned_ deletes every created buffer.
}

void CBufferPool::MarkPut(CPoolBuffer* b, CPoolBuffer::Place place) {
#ifdef NDEBUG
  b->place_.store(place, std::memory_order_relaxed);
#else
  // The exchange lets the assertion see the previous place: a put is valid only for a buffer
  // marked held by a take.
  const uint8_t was = b->place_.exchange(place, std::memory_order_relaxed);
  assert(was == CPoolBuffer::kHeld && "buffer put back twice");
#endif
}

CPoolBuffer* CBufferPool::Take(Gate& gate, bool busy, uint32_t ms, std::initializer_list<qv::os::Waitable*> wake) {
  // The stop event first (it wins over a buffer), then the list's count, then the caller's
  // objects (a buffer wins over them). Uncontended, a take is a look at the stop flag and one
  // lock: no wait object and no clock reading; only a take that would block goes through the
  // full wait.
  if (stopped_.load(std::memory_order_acquire)) return nullptr;
  {
    std::lock_guard<std::mutex> l(gate.Lock());
    // The count and the pop happen under one lock, so the count never runs ahead of the list.
    if (gate.TakeLocked()) return PopTakenLocked(gate, busy);
  }
  if (ms == 0 && wake.size() == 0) return nullptr;
  // Stop sits at index 0 and the gate at index 1, so when both are ready stop wins. Null entries
  // are skipped, and so are any beyond the eighth slot.
  qv::os::Waitable* objects[8] = {&stop_, &gate};
  size_t count = 2;
  for (qv::os::Waitable* w : wake)
    if (w && count < std::size(objects)) objects[count++] = w;
  // Only result 1, the gate, leads to a pop; stop, a caller object or a time-out gives NULL.
  if (qv::os::WaitAny(objects, count, ms) != 1) return nullptr;
  std::lock_guard<std::mutex> l(gate.Lock());
  return PopTakenLocked(gate, busy);
}

CPoolBuffer* CBufferPool::PopTakenLocked(Gate& gate, bool busy) {
  CPoolBuffer* b = gate.list.PopFront();
  // The list can be empty despite a count when buffers failed to allocate at construction; that
  // count is then used up.
  if (!b) return nullptr;
  b->place_.store(CPoolBuffer::kHeld, std::memory_order_relaxed);
  // Subtracts the length as it is at take time, so a length changed while the buffer is on the
  // busy list skews the total.
  if (busy && options_.busyByteTotal) busyBytes_ -= b->GetDataLen();
  return b;
}

CPoolBuffer* CBufferPool::GetFreeBuffer(uint32_t ms) { return Take(free_, false, ms); }

CPoolBuffer* CBufferPool::GetBusyBuffer(uint32_t ms) { return Take(busy_, true, ms); }

CPoolBuffer* CBufferPool::GetFreeBuffer(uint32_t ms, std::initializer_list<qv::os::Waitable*> wake) {
  return Take(free_, false, ms, wake);
}

CPoolBuffer* CBufferPool::GetBusyBuffer(uint32_t ms, std::initializer_list<qv::os::Waitable*> wake) {
  return Take(busy_, true, ms, wake);
}

void CBufferPool::PutFreeBuffer(CPoolBuffer* buffer) {
  if (!buffer) return;
  MarkPut(buffer, CPoolBuffer::kOnFree);
  std::lock_guard<std::mutex> l(free_.Lock());
  free_.list.PushBack(buffer);
  // The count is given after the push so that a woken taker finds the buffer.
  free_.GiveLocked();
}

void CBufferPool::PutBusyBuffer(CPoolBuffer* buffer) {
  if (!buffer) return;
  MarkPut(buffer, CPoolBuffer::kOnBusy);
  std::lock_guard<std::mutex> l(busy_.Lock());
  busy_.list.PushBack(buffer);
  if (options_.busyByteTotal) busyBytes_ += buffer->GetDataLen();
  busy_.GiveLocked();
}

bool CBufferPool::SetStop() {
  if (!options_.setStop) return false;
  stopped_ = true;
  stop_.Set();
  return true;
}

bool CBufferPool::ResetStop() {
  if (!options_.resetStop) return false;
  stop_.Reset();
  stopped_ = false;
  return true;
}

void CBufferPool::DropBusyBuffers(int n, uint8_t order) {
  if (order > 1) return;
  // Busy is always locked before free; this is the only method that holds both.
  std::lock_guard<std::mutex> lb(busy_.Lock());
  std::lock_guard<std::mutex> lf(free_.Lock());
  for (;;) {
    // The count and the list move together, under the locks.
    if (stop_.IsSet() || !busy_.TakeLocked()) break;
    CPoolBuffer* b = order == 0 ? busy_.list.PopFront() : busy_.list.PopBack();
    if (!b) break;
    if (options_.busyByteTotal) busyBytes_ -= b->GetDataLen();
    b->place_ = CPoolBuffer::kOnFree;
    free_.list.PushBack(b);
    free_.GiveLocked();
    // When n is 0 or negative, the decrement never reaches 0, so the loop runs until the busy
    // count is exhausted.
    if (--n == 0) break;
  }
}

int CBufferPool::InsertBusyBySequence(CPoolBuffer* buffer) {
  if (!buffer) return 0;
  const uint32_t window = 2 * count_;
  const uint32_t s = buffer->GetSequence();
  bool duplicate = false;
  {
    std::lock_guard<std::mutex> l(busy_.Lock());
    size_t pos = 0;
    for (; pos < busy_.list.Size(); ++pos) {
      const uint32_t t = busy_.list.At(pos)->GetSequence();
      if (t == s) {
        duplicate = true;
        break;
      }
      // Example with count 4 and window 8: busy 10, 12, inserting 11 passes 10 and stops before 12
      // at pos 1. Inserting 1 behind 0xFFFFFFFE breaks neither test and appends.
      if (s < t && t - s < window) break;
      // Example: with 2 listed and 0xFFFFFFFF inserted, the difference exceeds the window, so it
      // goes before 2.
      if (s > t && s - t > window) break;  // t has wrapped round past s
    }
    if (!duplicate) {
      MarkPut(buffer, CPoolBuffer::kOnBusy);
      busy_.list.Insert(pos, buffer);
      if (options_.busyByteTotal) busyBytes_ += buffer->GetDataLen();
      busy_.GiveLocked();
    }
  }
  if (duplicate) {
    // The put happens outside the busy lock because PutFreeBuffer takes the free lock; the buffer
    // is still marked held here.
    PutFreeBuffer(buffer);
    return 0;
  }
  return 1;
}

bool CBufferPool::GetFirstBusySequence(uint32_t* out) {
  std::lock_guard<std::mutex> l(busy_.Lock());
  if (busy_.list.Size() == 0) return false;
  if (out) *out = busy_.list.At(0)->GetSequence();
  return true;
}

uint32_t CBufferPool::CountBusyInRange(uint32_t low, uint32_t high) {
  std::lock_guard<std::mutex> l(busy_.Lock());
  uint32_t n = 0;
  for (size_t i = 0; i < busy_.list.Size(); ++i) {
    const uint32_t t = busy_.list.At(i)->GetSequence();
    // Plain comparisons without wrap handling; the walk relies on the list ascending and stops at
    // the first sequence above high.
    if (t > high) break;
    if (t >= low) ++n;
  }
  return n;
}

uint32_t CBufferPool::GetBufferBusyCount() {
  std::lock_guard<std::mutex> l(busy_.Lock());
  return uint32_t(busy_.list.Size());
}

uint32_t CBufferPool::GetFreeCount() {
  std::lock_guard<std::mutex> l(free_.Lock());
  return uint32_t(free_.list.Size());
}

uint32_t CBufferPool::GetBusyPercent() {
  // The guard avoids dividing by zero for an empty pool.
  if (count_ == 0) return 0;
  return GetBufferBusyCount() * 100 / count_;
}

uint64_t CBufferPool::GetBusyBytes() {
  std::lock_guard<std::mutex> l(busy_.Lock());
  return busyBytes_;
}
