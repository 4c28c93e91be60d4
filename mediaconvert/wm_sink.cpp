/*
 * Implements HeapBuffer, an INSSBuffer whose capacity is fixed by Create and whose valid length is
 * set separately through SetLength.
 */
#include "mediaconvert/wm_sink.h"

#include <new>

namespace qv::mscov {

HeapBuffer* HeapBuffer::Create(DWORD capacity) {
  // The constructor is private, so Create is the only way to make one; a failed byte allocation
  // deletes the half-made object and returns null.
  HeapBuffer* b = new (std::nothrow) HeapBuffer;
  if (b == nullptr) return nullptr;
  try {
    b->bytes_.resize(capacity);
  } catch (...) {
    delete b;
    return nullptr;
  }
  return b;
}

HRESULT HeapBuffer::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // Both accepted interfaces get the same pointer, with one more reference.
  if (!(iid == IID_INSSBufferSample) && !(iid == IID_IUnknown)) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = this;
  AddRef();
  return S_OK;
}

ULONG HeapBuffer::AddRef() { return ++ref_; }

ULONG HeapBuffer::Release() {
  // The count is read into n before the possible delete, so the return does not touch freed
  // memory.
  const ULONG n = --ref_;
  if (n == 0) delete this;
  return n;
}

HRESULT HeapBuffer::GetLength(DWORD* length) {
  if (length == nullptr) return E_POINTER;
  *length = length_;
  return S_OK;
}

HRESULT HeapBuffer::SetLength(DWORD length) {
  if (length > bytes_.size()) return E_INVALIDARG;
  length_ = length;
  return S_OK;
}

HRESULT HeapBuffer::GetMaxLength(DWORD* length) {
  if (length == nullptr) return E_POINTER;
  *length = DWORD(bytes_.size());
  return S_OK;
}

HRESULT HeapBuffer::GetBuffer(uint8_t** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = bytes_.data();
  return S_OK;
}

HRESULT HeapBuffer::GetBufferAndLength(uint8_t** buffer, DWORD* length) {
  if (buffer == nullptr || length == nullptr) return E_POINTER;
  *buffer = bytes_.data();
  *length = length_;
  return S_OK;
}

}  // namespace qv::mscov
