// CMediaSample and CMediaBufferAllocator: reference-counted sample handles bound to blocks of the
// size-class allocator. Releasing a sample's last reference returns its block to its class and
// the handle to the spare list.
#pragma once
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "mediashare/sample/memory_allocator.h"
#include "platform/com/unknown.h"

// {E1CD3524-03D7-11D2-9EED-006097D2D7CF}
constexpr IID IID_INSSBufferSample = GUID::Make(0xE1CD3524, 0x03D7, 0x11D2, {0x9E, 0xED, 0x00, 0x60, 0x97, 0xD2, 0xD7, 0xCF});

class CMediaBufferAllocator;

// A byte buffer with a length and a capacity, handed between the media writer and its sinks.
class INSSBuffer : public IUnknown {
 public:
  virtual HRESULT GetLength(DWORD* length) = 0;
  virtual HRESULT SetLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* length) = 0;
  virtual HRESULT GetBuffer(uint8_t** buffer) = 0;
  virtual HRESULT GetBufferAndLength(uint8_t** buffer, DWORD* length) = 0;

 protected:
  ~INSSBuffer() = default;
};

// Slots in the buffer interface's order; the length and buffer calls answer S_FALSE and leave
// their out-values alone while no block is bound.
class CMediaSample : public INSSBuffer {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetLength(DWORD* length) override;
  HRESULT SetLength(DWORD length) override;
  HRESULT GetMaxLength(DWORD* length) override;
  HRESULT GetBuffer(uint8_t** buffer) override;
  HRESULT GetBufferAndLength(uint8_t** buffer, DWORD* length) override;
  virtual ~CMediaSample();

  CMemoryBlock* Block() const { return block_; }

 private:
  friend class CMediaBufferAllocator;
  explicit CMediaSample(CMediaBufferAllocator* owner) : owner_(owner) {}
  void Bind(CMemoryBlock* block);

  std::atomic<ULONG> ref_{1};
  CMemoryBlock* block_ = nullptr;
  CMediaBufferAllocator* owner_;
};

class CMediaBufferAllocator {
 public:
  // Largest sizes: 8 MiB for media sharing, 256 KiB for media conversion.
  static constexpr uint32_t kSharingLargest = 0x800000;
  static constexpr uint32_t kConversionLargest = 0x40000;

  explicit CMediaBufferAllocator(uint32_t largest = kSharingLargest);
  // Samples still held are not waited for: their number is logged (a debug build asserts).
  virtual ~CMediaBufferAllocator();
  CMediaBufferAllocator(const CMediaBufferAllocator&) = delete;
  CMediaBufferAllocator& operator=(const CMediaBufferAllocator&) = delete;

  // S_OK with a sample of at least size bytes (the caller holds its one reference), or
  // E_OUTOFMEMORY.
  HRESULT GetBuffer(uint32_t size, CMediaSample** out);

  const CMemoryAllocator& Memory() const { return memory_; }
  size_t SampleCount() const;
  size_t SpareCount() const;

 private:
  friend class CMediaSample;
  void ReturnSample(CMediaSample* sample);

  CMemoryAllocator memory_;
  mutable std::recursive_mutex lock_;
  std::vector<CMediaSample*> all_;
  std::deque<CMediaSample*> spare_;
};
