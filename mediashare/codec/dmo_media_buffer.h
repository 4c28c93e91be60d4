// CDmoMediaBuffer: lends a caller's memory to a codec object for one call, as IMediaBuffer and as
// INSSBuffer3 (whose one stored property is the output clean point).
#pragma once
#include "outside/wmcodec/media_object.h"
#include "platform/com/unknown.h"

class CDmoMediaBuffer final : public IMediaBuffer, public INSSBuffer3, public qv::com::RefCounted {
 public:
  // A buffer with one reference (the creator's); null when memory runs out.
  static CDmoMediaBuffer* Create();

  // Points the buffer at memory it never owns.
  void Point(BYTE* data, DWORD maxLength, DWORD length) {
    data_ = data;
    max_ = maxLength;
    length_ = length;
  }

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return AddRefCount(); }
  ULONG Release() override { return ReleaseCount(); }
  // A length above the maximum length answers E_INVALIDARG.
  HRESULT SetLength(DWORD length) override;
  HRESULT GetMaxLength(DWORD* maxLength) override;
  HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override;
  HRESULT GetLength(DWORD* length) override;
  HRESULT GetBuffer(BYTE** buffer) override;
  HRESULT GetSampleProperties(DWORD, BYTE*) override { return E_NOTIMPL; }
  HRESULT SetSampleProperties(DWORD, BYTE*) override { return E_NOTIMPL; }
  HRESULT SetProperty(GUID id, void* value, DWORD size) override;
  HRESULT GetProperty(GUID id, void* value, DWORD* size) override;

 private:
  CDmoMediaBuffer() = default;
  ~CDmoMediaBuffer() override = default;

  BYTE* data_ = nullptr;
  DWORD max_ = 0;
  DWORD length_ = 0;
  uint32_t cleanPoint_ = 0;
};
