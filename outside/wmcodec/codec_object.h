// Common ground of the codec objects: reference count, interface lookup, the property bag, the
// stream index rule, the media types they were given and the output buffer they write into.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "outside/wmcodec/media_object.h"
#include "platform/com/unknown.h"

namespace qv::wmcodec {

class CodecObject : public IMediaObject, public IPropertyBag, public qv::com::RefCounted {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return AddRefCount(); }
  ULONG Release() override { return ReleaseCount(); }

  // Property bag: values written are kept (copies) and checked by AcceptProperty.
  HRESULT Read(const OLECHAR* name, VARIANT* value, void* errorLog) override;
  HRESULT Write(const OLECHAR* name, VARIANT* value) override;

  HRESULT SetInputType(DWORD stream, const DMO_MEDIA_TYPE* mt, DWORD flags) override;
  HRESULT SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* mt, DWORD flags) override;
  HRESULT Flush() override { return S_OK; }
  HRESULT Discontinuity(DWORD stream) override { return stream == 0 ? S_OK : DMO_E_INVALIDSTREAMINDEX; }

 protected:
  CodecObject() = default;
  ~CodecObject() override;

  // The object's other interfaces (the video encoder's private data); null when it has none.
  virtual void* QueryExtra(REFIID) { return nullptr; }
  // S_OK to keep a property; an error refuses the write.
  virtual HRESULT AcceptProperty(const std::u16string& name, const VARIANT& value) = 0;
  // Checks (and, unless testOnly, takes) a type: S_OK or DMO_E_TYPE_NOT_ACCEPTED.
  virtual HRESULT TakeInputType(const DMO_MEDIA_TYPE& mt, bool testOnly) = 0;
  virtual HRESULT TakeOutputType(const DMO_MEDIA_TYPE& mt, bool testOnly) = 0;
  // False when the output type may be set before the input type.
  virtual bool OutputNeedsInput() const { return true; }
  // Either type cleared: the object closes its codec.
  virtual void Reset() = 0;

  // The value of a property written earlier, or null.
  const VARIANT* Property(const char16_t* name) const;
  int32_t IntProperty(const char16_t* name, int32_t fallback) const;

  bool inputSet_ = false;
  bool outputSet_ = false;

 private:
  std::map<std::u16string, VARIANT> properties_;
};

// The bytes an output buffer can still take, at its end.
struct OutputSpace {
  BYTE* at = nullptr;
  DWORD room = 0;
  DWORD used = 0;  // current length before writing
};
// Finds the free space of an output buffer; E_POINTER for a missing buffer.
HRESULT GetOutputSpace(DMO_OUTPUT_DATA_BUFFER* buffers, DWORD count, OutputSpace* space);
// Sets the buffer's length after n bytes were written at its end.
HRESULT CommitOutput(DMO_OUTPUT_DATA_BUFFER* buffers, const OutputSpace& space, DWORD n);

// A format block read as the given record kind, or nothing.
bool IsVideoInfoType(const DMO_MEDIA_TYPE& mt);
bool IsWaveFormatType(const DMO_MEDIA_TYPE& mt);

}  // namespace qv::wmcodec
