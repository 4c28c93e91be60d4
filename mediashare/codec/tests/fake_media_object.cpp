/*
 * A scriptable codec object for tests, exposing media-object, property-bag and private-data
 * interfaces. FakeCodecClass registers a factory under a class id; each object it makes reads one
 * shared FakeScript for its answers and writes one shared FakeRecord. Type, size and processing
 * calls append their names to record calls. Property writes are logged as text, and ProcessOutput
 * drains scripted chunks one per call. The helpers build media types with a padded or truncated
 * format block for the script's offered types.
 */
#include "mediashare/codec/tests/fake_media_object.h"

#include <cstring>

#include "outside/wmcodec/format_blocks.h"
#include "platform/com/bstr.h"

namespace qv::testing {
namespace {

class FakeObject final : public IMediaObject, public IPropertyBag, public IWMCodecPrivateData, public qv::com::RefCounted {
 public:
  // The live-object count rises here and falls in the destructor, so a test can check that every
  // object was released.
  FakeObject(FakeScript* s, FakeRecord* r) : s_(s), r_(r) { ++r_->objects; }
  ~FakeObject() override { --r_->objects; }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IMediaObject) {
      *out = static_cast<IMediaObject*>(this);
    } else if (iid == IID_IPropertyBag) {
      *out = static_cast<IPropertyBag*>(this);
    } else if (iid == IID_IWMCodecPrivateData && s_->privateDataInterface) {
      *out = static_cast<IWMCodecPrivateData*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRefCount();
    return S_OK;
  }
  ULONG AddRef() override { return AddRefCount(); }
  ULONG Release() override { return ReleaseCount(); }

  HRESULT Read(const OLECHAR*, VARIANT*, void*) override { return E_NOTIMPL; }
  // Each write is logged as name=vt:value and answered from failProperty, or S_OK when the name is
  // not listed. A BSTR is converted using its stored length; VARIANT_TRUE is logged as -1, and
  // other types log lVal.
  HRESULT Write(const OLECHAR* name, VARIANT* v) override {
    const std::string n = qv::com::Utf16ToUtf8(name);
    std::string value;
    if (v->vt == VT_BSTR) value = qv::com::Utf16ToUtf8(std::u16string_view(v->bstrVal, SysStringLen(v->bstrVal)));
    else if (v->vt == VT_BOOL) value = std::to_string(v->boolVal);
    else value = std::to_string(v->lVal);
    r_->properties.push_back(n + "=" + std::to_string(v->vt) + ":" + value);
    auto it = s_->failProperty.find(n);
    return it == s_->failProperty.end() ? S_OK : it->second;
  }

  HRESULT GetOutputType(DWORD, DWORD index, DMO_MEDIA_TYPE* mt) override {
    // Types are offered by index, past the end answering DMO_E_NO_MORE_ITEMS; MoCopyMediaType
    // gives the caller its own copy of the format block.
    if (index >= s_->outputTypes.size()) return DMO_E_NO_MORE_ITEMS;
    return MoCopyMediaType(mt, &s_->outputTypes[index]);
  }
  HRESULT SetInputType(DWORD, const DMO_MEDIA_TYPE* mt, DWORD) override {
    r_->calls.push_back("SetInputType");
    r_->inputFormat.assign(mt->pbFormat, mt->pbFormat + mt->cbFormat);
    return s_->setInput;
  }
  HRESULT SetOutputType(DWORD, const DMO_MEDIA_TYPE* mt, DWORD) override {
    r_->calls.push_back("SetOutputType");
    r_->outputFormat.assign(mt->pbFormat, mt->pbFormat + mt->cbFormat);
    // The format is recorded first, so even a rejected empty format shows in the record.
    if (mt->cbFormat == 0) return DMO_E_TYPE_NOT_ACCEPTED;
    return s_->setOutput;
  }
  HRESULT GetInputSizeInfo(DWORD, DWORD* size, DWORD*, DWORD*) override {
    // Both size queries report 0 bytes; only the output query's answer is scripted.
    r_->calls.push_back("GetInputSizeInfo");
    *size = 0;
    return S_OK;
  }
  HRESULT GetOutputSizeInfo(DWORD, DWORD* size, DWORD*) override {
    r_->calls.push_back("GetOutputSizeInfo");
    *size = 0;
    return s_->outputSizeInfo;
  }
  HRESULT Flush() override { return S_OK; }
  HRESULT Discontinuity(DWORD) override {
    r_->calls.push_back("Discontinuity");
    return S_OK;
  }
  HRESULT GetInputStatus(DWORD, DWORD* flags) override {
    *flags = s_->inputStatus;
    return S_OK;
  }
  // Only the flags and start time are kept; the data itself is ignored.
  HRESULT ProcessInput(DWORD, IMediaBuffer*, DWORD flags, REFERENCE_TIME time, REFERENCE_TIME) override {
    r_->calls.push_back("ProcessInput");
    r_->lastInputFlags = flags;
    r_->lastInputTime = time;
    return S_OK;
  }
  HRESULT ProcessOutput(DWORD, DWORD, DMO_OUTPUT_DATA_BUFFER* b, DWORD*) override {
    r_->calls.push_back("ProcessOutput");
    // With no chunks left, S_FALSE is returned and the buffer and status are left untouched.
    if (s_->chunks.empty()) return S_FALSE;
    FakeOutputChunk c = s_->chunks.front();
    s_->chunks.pop_front();
    BYTE* data = nullptr;
    DWORD length = 0, max = 0;
    b->pBuffer->GetBufferAndLength(&data, &length);
    b->pBuffer->GetMaxLength(&max);
    // The chunk is appended after the buffer's current length and cut to the space left: a 10-byte
    // chunk with max 8 and length 0 writes 8 bytes.
    const DWORD n = std::min<DWORD>(DWORD(c.bytes.size()), max - length);
    std::memcpy(data + length, c.bytes.data(), n);
    b->pBuffer->SetLength(length + n);
    b->dwStatus = c.status;
    return S_OK;
  }

  HRESULT SetPartialOutputType(DMO_MEDIA_TYPE*) override { return s_->partialOutput; }
  HRESULT GetPrivateData(BYTE* data, DWORD* size) override {
    // A null data pointer is a size query answered with privateSize; the second call copies unless
    // privateData is a failure.
    if (data == nullptr) {
      *size = DWORD(s_->privateBytes.size());
      return s_->privateSize;
    }
    if (FAILED(s_->privateData)) return s_->privateData;
    std::memcpy(data, s_->privateBytes.data(), s_->privateBytes.size());
    *size = DWORD(s_->privateBytes.size());
    return S_OK;
  }

 private:
  FakeScript* s_;
  FakeRecord* r_;
};

}  // namespace

// The factory's new object starts with one reference, the query adds one on success, and Release
// drops the creator's, so a failed query destroys the object.
FakeCodecClass::FakeCodecClass(const CLSID& clsid, FakeScript* script, FakeRecord* record)
    : cookie_(qv::com::RegisterClass(clsid, [script, record](IUnknown*, REFIID iid, void** out) {
        FakeObject* o = new FakeObject(script, record);
        const HRESULT hr = o->QueryInterface(iid, out);
        o->Release();
        return hr;
      })) {}

// Revoking on destruction limits the registration to the test's scope.
FakeCodecClass::~FakeCodecClass() { qv::com::RevokeClass(cookie_); }

// The 176x144 header is serialised, then resized to `size`: zero-padded when larger, cut when
// smaller, so tests can offer odd format lengths.
DMO_MEDIA_TYPE VideoType(uint32_t compression, uint16_t bits, const GUID& formattype, uint32_t size) {
  VIDEOINFOHEADER v{};
  v.bmiHeader.biSize = 40;
  v.bmiHeader.biWidth = 176;
  v.bmiHeader.biHeight = 144;
  v.bmiHeader.biBitCount = bits;
  v.bmiHeader.biCompression = compression;
  qv::ByteWriter w;
  WriteVideoInfo(w, v);
  DMO_MEDIA_TYPE mt;
  MoInitMediaType(&mt);
  mt.majortype = MEDIATYPE_Video;
  std::vector<uint8_t> bytes = w.Take();
  bytes.resize(size);
  MoSetFormat(&mt, formattype, bytes.data(), size);
  return mt;
}

// Serialised like VideoType, with the block resized to `size`.
DMO_MEDIA_TYPE AudioType(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t avgBytes, uint16_t blockAlign,
                         const GUID& formattype, uint32_t size) {
  WAVEFORMATEX f{};
  f.wFormatTag = 0x161;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.nAvgBytesPerSec = avgBytes;
  f.nBlockAlign = blockAlign;
  f.wBitsPerSample = bits;
  qv::ByteWriter w;
  WriteWaveFormat(w, f);
  std::vector<uint8_t> bytes = w.Take();
  bytes.resize(size);
  DMO_MEDIA_TYPE mt;
  MoInitMediaType(&mt);
  mt.majortype = MEDIATYPE_Audio;
  MoSetFormat(&mt, formattype, bytes.data(), size);
  return mt;
}

void FreeTypes(std::vector<DMO_MEDIA_TYPE>* types) {
  // Each format block is freed, then the vector is cleared so the same types cannot be freed
  // twice.
  for (DMO_MEDIA_TYPE& t : *types) MoFreeMediaType(&t);
  types->clear();
}

}  // namespace qv::testing
