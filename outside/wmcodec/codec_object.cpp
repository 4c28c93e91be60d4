/*
 * Implements what the codec objects share: COM interface lookup, a property bag holding owned
 * copies keyed by name, and the bookkeeping of input and output media types. Codec-specific
 * decisions go to the subclass hooks AcceptProperty, TakeInputType, TakeOutputType,
 * OutputNeedsInput and Reset. A new input type can invalidate the output type, and the output type
 * normally needs the input type first. The free functions find and commit room at the end of the
 * first output buffer and recognise video-info and wave-format media types.
 */
#include "outside/wmcodec/codec_object.h"

#include "outside/wmcodec/format_blocks.h"

namespace qv::wmcodec {

CodecObject::~CodecObject() {
  // Each stored value is an owned copy, so it is cleared here to release what it holds.
  for (auto& [name, value] : properties_) VariantClear(&value);
}

HRESULT CodecObject::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  void* p = nullptr;
  if (iid == IID_IUnknown || iid == IID_IMediaObject) {
    p = static_cast<IMediaObject*>(this);
  } else if (iid == IID_IPropertyBag) {
    p = static_cast<IPropertyBag*>(this);
  } else {
    // Other interfaces are left to the subclass; on a null answer out is still written as null
    // before E_NOINTERFACE.
    p = QueryExtra(iid);
  }
  *out = p;
  if (p == nullptr) return E_NOINTERFACE;
  // The count is raised only on success, for the caller's new reference.
  AddRefCount();
  return S_OK;
}

HRESULT CodecObject::Read(const OLECHAR* name, VARIANT* value, void*) {
  if (name == nullptr || value == nullptr) return E_POINTER;
  const VARIANT* v = Property(name);
  if (v == nullptr) return E_INVALIDARG;
  // Unknown names give E_INVALIDARG; a known value is copied into the caller's VARIANT.
  return VariantCopy(value, v);
}

HRESULT CodecObject::Write(const OLECHAR* name, VARIANT* value) {
  if (name == nullptr || value == nullptr) return E_POINTER;
  const std::u16string key(name);
  // The subclass can refuse before anything is stored, which leaves any earlier value in place.
  const HRESULT hr = AcceptProperty(key, *value);
  if (FAILED(hr)) return hr;
  VARIANT copy;
  VariantInit(&copy);
  // The copy is made before the map is touched, so a failed copy keeps the old value.
  if (FAILED(VariantCopy(&copy, value))) return E_OUTOFMEMORY;
  auto it = properties_.find(key);
  if (it != properties_.end()) {
    // The old value is cleared before it is overwritten so its resources are released.
    VariantClear(&it->second);
    it->second = copy;
  } else {
    properties_.emplace(key, copy);
  }
  return S_OK;
}

const VARIANT* CodecObject::Property(const char16_t* name) const {
  auto it = properties_.find(name);
  return it == properties_.end() ? nullptr : &it->second;
}

int32_t CodecObject::IntProperty(const char16_t* name, int32_t fallback) const {
  const VARIANT* v = Property(name);
  if (v == nullptr) return fallback;
  // Only VT_I4 and VT_BOOL convert, and VARIANT_TRUE (-1) reads as 1; any other type, such as a
  // string, gives the fallback.
  if (v->vt == VT_I4) return v->lVal;
  if (v->vt == VT_BOOL) return v->boolVal != 0 ? 1 : 0;
  return fallback;
}

HRESULT CodecObject::SetInputType(DWORD stream, const DMO_MEDIA_TYPE* mt, DWORD flags) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  // Clearing drops both types and Reset closes the codec; mt may be null here.
  if (flags & DMO_SET_TYPEF_CLEAR) {
    inputSet_ = outputSet_ = false;
    Reset();
    return S_OK;
  }
  if (mt == nullptr) return E_POINTER;
  const bool testOnly = (flags & DMO_SET_TYPEF_TEST_ONLY) != 0;
  const HRESULT hr = TakeInputType(*mt, testOnly);
  if (SUCCEEDED(hr) && !testOnly) {
    inputSet_ = true;
    // A new input type can make the accepted output type invalid, so it must be set again unless
    // the subclass lets the output come first.
    if (OutputNeedsInput()) outputSet_ = false;
  }
  return hr;
}

HRESULT CodecObject::SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* mt, DWORD flags) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (flags & DMO_SET_TYPEF_CLEAR) {
    outputSet_ = false;
    Reset();
    return S_OK;
  }
  if (mt == nullptr) return E_POINTER;
  // DMO_E_TYPE_NOT_SET when the subclass needs the input type to judge the output.
  if (!inputSet_ && OutputNeedsInput()) return DMO_E_TYPE_NOT_SET;
  const bool testOnly = (flags & DMO_SET_TYPEF_TEST_ONLY) != 0;
  const HRESULT hr = TakeOutputType(*mt, testOnly);
  if (SUCCEEDED(hr) && !testOnly) outputSet_ = true;
  return hr;
}

HRESULT GetOutputSpace(DMO_OUTPUT_DATA_BUFFER* buffers, DWORD count, OutputSpace* space) {
  // Only the first buffer is used; a count of 0 or a null buffer gives E_POINTER.
  if (buffers == nullptr || count < 1 || buffers[0].pBuffer == nullptr) return E_POINTER;
  BYTE* data = nullptr;
  DWORD length = 0, max = 0;
  HRESULT hr = buffers[0].pBuffer->GetBufferAndLength(&data, &length);
  if (SUCCEEDED(hr)) hr = buffers[0].pBuffer->GetMaxLength(&max);
  if (FAILED(hr)) return hr;
  // A length past the maximum would make room wrap around as an unsigned value, so it is refused;
  // length 100 with max 4096 gives 3996 bytes of room at data + 100.
  if (data == nullptr || length > max) return E_INVALIDARG;
  space->at = data + length;
  space->room = max - length;
  space->used = length;
  return S_OK;
}

HRESULT CommitOutput(DMO_OUTPUT_DATA_BUFFER* buffers, const OutputSpace& space, DWORD n) {
  // space must come from GetOutputSpace on the same buffers; the new length is the old one plus
  // the n bytes written.
  return buffers[0].pBuffer->SetLength(space.used + n);
}

bool IsVideoInfoType(const DMO_MEDIA_TYPE& mt) {
  // The block must be at least kVideoInfoSize bytes long before it is read as a video info record.
  return mt.majortype == MEDIATYPE_Video && mt.formattype == FORMAT_VideoInfo && mt.pbFormat != nullptr &&
         mt.cbFormat >= kVideoInfoSize;
}

bool IsWaveFormatType(const DMO_MEDIA_TYPE& mt) {
  return mt.majortype == MEDIATYPE_Audio && mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat != nullptr &&
         mt.cbFormat >= kWaveFormatSize;
}

}  // namespace qv::wmcodec
