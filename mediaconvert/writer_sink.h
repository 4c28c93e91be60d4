// CWriterSink: the sink the media writer writes through. It hands the file header and every data
// unit to its callback (the converter), and appends the video encoder's codec private data to
// the video stream's format data in the header on the way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediaconvert/wm_sink.h"
#include "mediashare/sample/media_sample.h"

// What the sink calls, in slot order.
class IWriterSinkCallback {
 public:
  virtual HRESULT OnHeader(INSSBuffer* header) = 0;
  virtual HRESULT OnDataUnit(INSSBuffer* unit) = 0;

 protected:
  ~IWriterSinkCallback() = default;
};

namespace qv::mscov {

// Patches an ASF header of `length` bytes: the `extra` bytes are inserted at the end of the first
// video Stream Properties Object, and the Header Object's size, that object's size, its
// type-specific data length, format data size and bitmap header size grow by the extra length.
// out must hold length + extraLength bytes. E_INVALIDARG below 30 bytes, E_UNEXPECTED for a wrong
// header GUID or an object that does not fit, E_FAIL without a video stream.
HRESULT PatchAsfHeader(const uint8_t* header, size_t length, const uint8_t* extra, size_t extraLength, uint8_t* out);

}  // namespace qv::mscov

class CWriterSink final : public IWMWriterSink {
 public:
  CWriterSink();
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT OnHeader(INSSBuffer* header) override;
  HRESULT IsRealTime(int* realTime) override;
  HRESULT AllocateDataUnit(DWORD size, INSSBuffer** unit) override;
  HRESULT OnDataUnit(INSSBuffer* unit) override;
  HRESULT OnEndWriting() override;

  // Replaces the extra data with a copy (null or 0 bytes: none).
  HRESULT SetHeaderExtraData(const uint8_t* bytes, DWORD length);
  void SetCallback(IWriterSinkCallback* callback) { callback_ = callback; }

 private:
  ~CWriterSink();

  std::vector<uint8_t> extra_;
  ULONG ref_ = 1;  // one writer uses the sink: not interlocked
  IWriterSinkCallback* callback_ = nullptr;
  CMediaBufferAllocator allocator_{CMediaBufferAllocator::kConversionLargest};
};
