// The writer's sink interface (where the file header and the data units go) and the heap buffer
// the writer hands its headers and samples in.
#pragma once
#include <cstdint>
#include <vector>

#include "mediashare/sample/media_sample.h"
#include "platform/com/unknown.h"

// {96406BE4-2B2B-11D3-B36B-00C04F6108FF}
constexpr IID IID_IWMWriterSink = GUID::Make(0x96406BE4, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF});

// Slot order as below. OnHeader may come more than once: the first during BeginWriting, and a
// rewritten header of the same length at the end. AllocateDataUnit lends a buffer of at least
// size bytes; OnDataUnit hands it back filled (the sink takes its own reference when it keeps it).
class IWMWriterSink : public IUnknown {
 public:
  virtual HRESULT OnHeader(INSSBuffer* header) = 0;
  virtual HRESULT IsRealTime(int* realTime) = 0;
  virtual HRESULT AllocateDataUnit(DWORD size, INSSBuffer** unit) = 0;
  virtual HRESULT OnDataUnit(INSSBuffer* unit) = 0;
  virtual HRESULT OnEndWriting() = 0;

 protected:
  ~IWMWriterSink() = default;
};

namespace qv::mscov {

// A reference-counted buffer on the heap; created with one reference.
class HeapBuffer final : public INSSBuffer {
 public:
  // Null when the bytes cannot be allocated.
  static HeapBuffer* Create(DWORD capacity);
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetLength(DWORD* length) override;
  // E_INVALIDARG beyond the capacity.
  HRESULT SetLength(DWORD length) override;
  HRESULT GetMaxLength(DWORD* length) override;
  HRESULT GetBuffer(uint8_t** buffer) override;
  HRESULT GetBufferAndLength(uint8_t** buffer, DWORD* length) override;

 private:
  HeapBuffer() = default;
  ~HeapBuffer() = default;
  std::atomic<ULONG> ref_{1};
  std::vector<uint8_t> bytes_;
  DWORD length_ = 0;
};

}  // namespace qv::mscov
