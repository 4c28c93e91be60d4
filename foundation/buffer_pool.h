// CPoolBuffer and CBufferPool: the bounded hand-over between threads. A fixed set of growable
// byte buffers circulates between a free list and a busy list. Producers take free buffers,
// fill them and put them busy; consumers take busy buffers in order and give them back free.
// Two counting semaphores make both takes block with a time-out; one manual-reset stop event
// releases every waiting thread at once (and wins over an available buffer).
//
// Each library uses the same class with its own construction-time options (BufferPoolOptions):
// reserving data length, no ownership list, a busy byte total, and which stop operations exist.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/sync.h"

class CBufferPool;

// One growable byte buffer. Besides its data it carries a user word that the pool never
// reads, a one-byte tag and a sequence value used by the pool's ordered operations.
class CPoolBuffer {
 public:
  // Capacity = size, data length 0; allocates size bytes when size > 0 (no data when that
  // fails). reservingLength: SetDataLen first grows the capacity (see SetDataLen).
  explicit CPoolBuffer(uint32_t size, bool reservingLength = false);
  virtual ~CPoolBuffer();
  CPoolBuffer(const CPoolBuffer&) = delete;
  CPoolBuffer& operator=(const CPoolBuffer&) = delete;

  uint8_t* GetData() const { return data_; }
  uint32_t GetDataLen() const { return dataLen_; }
  uint32_t GetCapacity() const { return capacity_; }

  // Stores n as the data length and returns 1. With the reserving option it first makes the
  // capacity at least n: a failed Reserve sets the length to 0 and returns 0. Without it, a
  // length beyond the capacity is stored as given (caught by an assertion in debug builds).
  int SetDataLen(uint32_t n);
  // Makes the capacity at least n. Growing discards the contents (the data length is kept);
  // a failed allocation leaves capacity 0, no data, and returns 0.
  int Reserve(uint32_t n);
  // Copies n bytes from source (overlap-safe), growing first when needed; sets the data length
  // to n. 0 when growing failed.
  int SetData(const void* source, uint32_t n);
  // The data pointer after growing to at least n bytes; NULL when growing failed.
  uint8_t* GetBuffer(uint32_t n);

  // A word for the owning library's own use (0 at construction).
  uint32_t GetUserWord() const { return userWord_; }
  void SetUserWord(uint32_t w) { userWord_ = w; }
  uint8_t GetTag() const { return tag_; }
  void SetTag(uint8_t t) { tag_ = t; }
  uint32_t GetSequence() const { return sequence_; }
  void SetSequence(uint32_t s) { sequence_ = s; }

 private:
  friend class CBufferPool;
  // Where the pool last put the buffer; lets debug builds catch a buffer put twice.
  enum Place : uint8_t { kHeld, kOnFree, kOnBusy };

  uint32_t capacity_ = 0;
  uint32_t dataLen_ = 0;
  uint8_t* data_ = nullptr;
  uint32_t userWord_ = 0;
  uint8_t tag_ = 0;
  uint32_t sequence_ = 0;
  const bool reservingLength_;
  std::atomic<uint8_t> place_{kHeld};
};

// Which operations and bookkeeping a library's pool has.
struct BufferPoolOptions {
  // SetDataLen grows the buffer (the recording file's pool).
  bool reservingLength = false;
  // The pool keeps a list of every buffer it created and deletes them all at destruction.
  // Without it, destruction deletes only the buffers found on the free and busy lists; a
  // buffer a user holds at that moment stays the user's.
  bool ownershipList = true;
  // Keeps the running sum of the data lengths on the busy list (GetBusyBytes).
  bool busyByteTotal = false;
  // SetStop and ResetStop do something (a pool without them stops only when destroyed).
  bool setStop = true;
  bool resetStop = true;
};

class CBufferPool {
 public:
  static constexpr uint32_t kInfinite = qv::os::kInfinite;

  // Creates count buffers of size bytes, all free. A buffer whose allocation fails is
  // skipped (the free semaphore still starts at count; such a take then returns NULL).
  CBufferPool(uint32_t count, uint32_t size, const BufferPoolOptions& options = {});
  // Sets the stop event, empties both lists and deletes the buffers (see the ownership
  // option). No thread may still wait on the pool.
  virtual ~CBufferPool();
  CBufferPool(const CBufferPool&) = delete;
  CBufferPool& operator=(const CBufferPool&) = delete;

  // Waits up to ms (kInfinite allowed) for a free buffer. NULL when the stop event is set
  // (even with a buffer available), on time-out, or when the list turned out empty.
  CPoolBuffer* GetFreeBuffer(uint32_t ms);
  // The same for the oldest busy buffer.
  CPoolBuffer* GetBusyBuffer(uint32_t ms);
  // The same two takes that also end (NULL) as soon as one of the caller's objects is
  // signalled; an available buffer wins over them. Nothing is consumed from those objects
  // unless they are auto-reset ones (give manual-reset events).
  CPoolBuffer* GetFreeBuffer(uint32_t ms, std::initializer_list<qv::os::Waitable*> wake);
  CPoolBuffer* GetBusyBuffer(uint32_t ms, std::initializer_list<qv::os::Waitable*> wake);
  // Appends to the free (busy) list and releases its semaphore by 1. NULL is ignored. Each
  // buffer is put back exactly once (a second put trips an assertion in debug builds).
  void PutFreeBuffer(CPoolBuffer* buffer);
  void PutBusyBuffer(CPoolBuffer* buffer);

  // Sets / clears the stop event. False (and nothing done) where the options leave them out.
  bool SetStop();
  bool ResetStop();
  bool IsStopped() { return stop_.IsSet(); }

  // Moves up to n busy buffers back to the free list: order 0 takes the oldest first, order 1
  // the newest first; any other order moves nothing. n <= 0 moves every busy buffer. Nothing
  // moves while the stop event is set.
  void DropBusyBuffers(int n, uint8_t order);

  // Inserts into the busy list ordered by sequence, across wrap-round of the 32-bit value
  // (window 2 x buffer count). 1 when inserted; a buffer whose sequence is already on the
  // list is a duplicate: it goes to the free list and the result is 0. NULL gives 0.
  int InsertBusyBySequence(CPoolBuffer* buffer);
  // Sequence of the first busy buffer; false when the busy list is empty.
  bool GetFirstBusySequence(uint32_t* out);
  // Walks the busy list from the front until the first sequence above high and counts the
  // buffers with sequence >= low.
  uint32_t CountBusyInRange(uint32_t low, uint32_t high);

  uint32_t GetBufferBusyCount();
  uint32_t GetFreeCount();
  uint32_t GetBufferCount() const { return count_; }
  uint32_t GetBufferSize() const { return size_; }
  // Busy count x 100 / buffer count, rounded down; 0 for a pool of no buffers.
  uint32_t GetBusyPercent();
  // Sum of the data lengths on the busy list (0 unless the busyByteTotal option is on).
  uint64_t GetBusyBytes();

 private:
  // A first-in first-out list of buffer pointers that allocates only when it outgrows the
  // room it was made with (which happens only when a buffer is put twice).
  class List {
   public:
    explicit List(size_t room) : slots_(room ? room : 1) {}
    size_t Size() const { return size_; }
    CPoolBuffer* At(size_t i) const { return slots_[Wrap(head_ + i)]; }
    void PushBack(CPoolBuffer* b) { Insert(size_, b); }
    CPoolBuffer* PopFront();
    CPoolBuffer* PopBack();
    void Insert(size_t index, CPoolBuffer* b);

   private:
    size_t Wrap(size_t i) const { return i < slots_.size() ? i : i - slots_.size(); }
    std::vector<CPoolBuffer*> slots_;
    size_t head_ = 0;
    size_t size_ = 0;
  };

  // One list with its counting semaphore under one lock (the waitable's own): a thread can
  // wait on it like on a semaphore, and an uncontended take or give is one lock.
  class Gate final : public qv::os::Waitable {
   public:
    Gate(size_t room, long initial, long maximum) : list(room), count_(initial), max_(maximum) {}
    std::mutex& Lock() { return mutex_; }
    // Under Lock(): takes one count (false when none), or gives one and wakes a waiter.
    bool TakeLocked() { return TryAcquireLocked(); }
    void GiveLocked() {
      if (count_ < max_) ++count_;
      if (!waiters_.empty()) WakeWaitersLocked();
    }
    List list;  // under Lock()

   private:
    bool TryAcquireLocked() override {
      if (count_ <= 0) return false;
      --count_;
      return true;
    }
    long count_;
    const long max_;
  };

  CPoolBuffer* Take(Gate& gate, bool busy, uint32_t ms, std::initializer_list<qv::os::Waitable*> wake = {});
  // Pops the list's front once its count was taken; under gate.Lock().
  CPoolBuffer* PopTakenLocked(Gate& gate, bool busy);
  static void MarkPut(CPoolBuffer* b, CPoolBuffer::Place place);

  const uint32_t count_;
  const uint32_t size_;
  const BufferPoolOptions options_;
  Gate busy_;
  Gate free_;
  std::vector<std::unique_ptr<CPoolBuffer>> owned_;
  qv::os::Event stop_{true, false};
  std::atomic<bool> stopped_{false};  // mirrors stop_ for the take's first look
  uint64_t busyBytes_ = 0;  // under busy_.Lock()
};
