/*
 * A buffer object that lends caller-owned memory to a codec for one call, with a creation helper,
 * an interface query and two length-checked property methods. Point sets the data pointer, maximum
 * and current length. The length and buffer accessors simply report those three fields. The
 * property methods store and return one 32-bit clean-point value.
 */
#include "mediashare/codec/dmo_media_buffer.h"

#include <cstring>
#include <new>

// Uses nothrow new, so running out of memory yields null rather than an exception.
CDmoMediaBuffer* CDmoMediaBuffer::Create() { return new (std::nothrow) CDmoMediaBuffer; }

HRESULT CDmoMediaBuffer::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // IUnknown is answered through the IMediaBuffer base, so both queries return the same pointer.
  if (iid == IID_IUnknown || iid == IID_IMediaBuffer) {
    *out = static_cast<IMediaBuffer*>(this);
  } else if (iid == IID_INSSBuffer3) {
    *out = static_cast<INSSBuffer3*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRefCount();
  return S_OK;
}

HRESULT CDmoMediaBuffer::SetLength(DWORD length) {
  // A length equal to the maximum is accepted: with max 100, SetLength(100) succeeds and
  // SetLength(101) fails.
  if (length > max_) return E_INVALIDARG;
  length_ = length;
  return S_OK;
}

HRESULT CDmoMediaBuffer::GetMaxLength(DWORD* maxLength) {
  if (maxLength == nullptr) return E_POINTER;
  *maxLength = max_;
  return S_OK;
}

HRESULT CDmoMediaBuffer::GetBufferAndLength(BYTE** buffer, DWORD* length) {
  // Unlike the single-value getters, either output may be null here and the call still succeeds.
  if (buffer != nullptr) *buffer = data_;
  if (length != nullptr) *length = length_;
  return S_OK;
}

HRESULT CDmoMediaBuffer::GetLength(DWORD* length) {
  if (length == nullptr) return E_POINTER;
  *length = length_;
  return S_OK;
}

HRESULT CDmoMediaBuffer::GetBuffer(BYTE** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = data_;
  return S_OK;
}

HRESULT CDmoMediaBuffer::SetProperty(GUID id, void* value, DWORD size) {
  if (!(id == WM_SampleExtensionGUID_OutputCleanPoint)) return NS_E_UNSUPPORTED_PROPERTY;
  if (value == nullptr) return E_POINTER;
  // The size must be exactly sizeof(uint32_t), 4 bytes; both larger and smaller sizes are
  // rejected.
  if (size != sizeof cleanPoint_) return E_INVALIDARG;
  std::memcpy(&cleanPoint_, value, sizeof cleanPoint_);
  return S_OK;
}

HRESULT CDmoMediaBuffer::GetProperty(GUID id, void* value, DWORD* size) {
  if (!(id == WM_SampleExtensionGUID_OutputCleanPoint)) return NS_E_UNSUPPORTED_PROPERTY;
  if (size == nullptr) return E_POINTER;
  // A null value is a size query: *size becomes 4 and nothing is copied, so a caller can ask first
  // and then fetch.
  if (value == nullptr) {
    *size = sizeof cleanPoint_;
    return S_OK;
  }
  if (*size < sizeof cleanPoint_) return E_INVALIDARG;
  std::memcpy(value, &cleanPoint_, sizeof cleanPoint_);
  *size = sizeof cleanPoint_;
  return S_OK;
}
