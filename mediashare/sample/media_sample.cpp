/*
 * Hands out reference-counted sample handles, each bound to one block from the size-class
 * allocator. GetBuffer takes a block, reuses a spare handle or creates one, and balances the
 * counts so the caller holds the handle's single reference and the handle holds the block's single
 * reference. Releasing that last reference unbinds the block, which goes back to its class's free
 * list, and files the handle as spare for the next request.
 */
#include "mediashare/sample/media_sample.h"

#include <cassert>
#include <new>

#include "foundation/log.h"

HRESULT CMediaSample::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // Only the sample-buffer interface is answered; even IID_IUnknown gets E_NOINTERFACE.
  if (!(iid == IID_INSSBufferSample)) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = this;
  AddRef();
  return S_OK;
}

ULONG CMediaSample::AddRef() { return ++ref_; }

ULONG CMediaSample::Release() {
  const ULONG n = --ref_;
  // At zero the owner takes the handle back and sets its count to 1 again, while this caller still
  // sees 0.
  if (n == 0) owner_->ReturnSample(this);
  return n;
}

// The new block is referenced before the old one is dropped, so rebinding the block already held
// never lets its count reach 0 and send it back to its class.
void CMediaSample::Bind(CMemoryBlock* block) {
  if (block != nullptr) block->AddRef();
  if (block_ != nullptr) block_->Release();
  block_ = block;
}

CMediaSample::~CMediaSample() {
  if (block_ != nullptr) block_->Release();
}

HRESULT CMediaSample::GetLength(DWORD* length) {
  // The bound-block check comes first, so an unbound sample answers S_FALSE even for a null
  // out-pointer.
  if (block_ == nullptr) return S_FALSE;
  if (length == nullptr) return E_POINTER;
  *length = block_->length;
  return S_OK;
}

HRESULT CMediaSample::SetLength(DWORD length) {
  if (block_ == nullptr) return S_FALSE;
  block_->length = length;
  return S_OK;
}

HRESULT CMediaSample::GetMaxLength(DWORD* length) {
  if (block_ == nullptr) return S_FALSE;
  if (length == nullptr) return E_POINTER;
  *length = block_->capacity;
  return S_OK;
}

HRESULT CMediaSample::GetBuffer(uint8_t** buffer) {
  if (block_ == nullptr) return S_FALSE;
  if (buffer == nullptr) return E_POINTER;
  *buffer = block_->data;
  return S_OK;
}

HRESULT CMediaSample::GetBufferAndLength(uint8_t** buffer, DWORD* length) {
  if (block_ == nullptr) return S_FALSE;
  // Either out-pointer may be null; the other is still filled.
  if (buffer != nullptr) *buffer = block_->data;
  if (length != nullptr) *length = block_->length;
  return S_OK;
}

CMediaBufferAllocator::CMediaBufferAllocator(uint32_t largest) {
  // A granularity of 4096 gives largest / 4096 classes (2048 for 8 MiB, 64 for 256 KiB); one
  // class-0 block is made up front.
  memory_.Configure(4096, largest, 10);
  memory_.AllocBatch(4096, 1);
}

CMediaBufferAllocator::~CMediaBufferAllocator() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Every handle ever created is in all_ and the spare ones are also in spare_, so the difference
  // is the number callers still hold.
  const size_t out = all_.size() - spare_.size();
  if (out != 0) {
    LogPrint("CMediaBufferAllocator::~CMediaBufferAllocator %zu samples still held\n", out);
    assert(out == 0 && "samples still held when the allocator is destroyed");
  }
  spare_.clear();
  // Deleting a held sample releases its block into memory_, which is still alive because members
  // are destroyed after this body.
  for (CMediaSample* s : all_) delete s;
  all_.clear();
}

HRESULT CMediaBufferAllocator::GetBuffer(uint32_t size, CMediaSample** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CMemoryBlock* block = nullptr;
  CMediaSample* sample = nullptr;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    block = memory_.Take(size);
    // A size of 0, a size above the largest, and a heap failure all end here.
    if (block == nullptr) return E_OUTOFMEMORY;
    if (!spare_.empty()) {
      sample = spare_.front();
      spare_.pop_front();
      sample->Bind(block);
    } else {
      sample = new (std::nothrow) CMediaSample(this);
      if (sample == nullptr) {
        // Dropping the block's only reference puts it back on its free list.
        block->Release();
        return E_OUTOFMEMORY;
      }
      sample->Bind(block);
      all_.push_back(sample);
    }
    // Counts here: sample 2 (its own 1 plus this), block 2 (Take's 1 plus Bind's); the two
    // releases below bring both to 1.
    sample->AddRef();
  }
  // The caller keeps the only sample reference, the sample the only block reference.
  block->Release();
  sample->Release();
  *out = sample;
  return S_OK;
}

void CMediaBufferAllocator::ReturnSample(CMediaSample* sample) {
  // The block is detached and released before this lock is taken; its release goes through the
  // memory allocator's own class lock.
  CMemoryBlock* block = sample->block_;
  sample->block_ = nullptr;
  if (block != nullptr) block->Release();
  std::lock_guard<std::recursive_mutex> hold(lock_);
  spare_.push_back(sample);
  // Resets the count from 0 to 1, the count a spare handle keeps, so GetBuffer's AddRef and
  // Release leave it at 1.
  sample->ref_ = 1;
}

size_t CMediaBufferAllocator::SampleCount() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return all_.size();
}

size_t CMediaBufferAllocator::SpareCount() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return spare_.size();
}
