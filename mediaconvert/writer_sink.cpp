/*
 * Patches the writer's header so that the video stream's properties carry extra bytes, and
 * implements CWriterSink, which passes headers and data units on to callback_. Once
 * SetHeaderExtraData has stored bytes, each OnHeader copies the header through PatchAsfHeader into
 * a larger buffer from allocator_ and forwards that copy. Without stored bytes, the header goes on
 * unchanged. Data units come from the same allocator and are forwarded as they are.
 */
#include "mediaconvert/writer_sink.h"

#include <cstring>
#include <new>

#include "foundation/byte_io.h"

namespace qv::mscov {
namespace {

// {75B22630-668E-11CF-A6D9-00AA0062CE6C}
constexpr GUID kHeaderObject = GUID::Make(0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
// {B7DC0791-A9B7-11CF-8EE6-00C00C205365}
constexpr GUID kStreamProperties = GUID::Make(0xB7DC0791, 0xA9B7, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
// {BC19EFC0-5B4D-11CF-A8FD-00805F5C442B}
constexpr GUID kVideoMedia = GUID::Make(0xBC19EFC0, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});

bool GuidAt(const uint8_t* p, const GUID& g) { return std::memcmp(p, g.bytes.data(), 16) == 0; }

template <typename T>
void Grow(uint8_t* p, size_t bytes, T by) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
  v += uint64_t(by);
  for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// out must hold length + extraLength bytes. The extra bytes go right after the first video stream
// properties object, and the size fields covering them grow by extraLength.
HRESULT PatchAsfHeader(const uint8_t* header, size_t length, const uint8_t* extra, size_t extraLength, uint8_t* out) {
  if (header == nullptr || length < 30) return E_INVALIDARG;
  if (!GuidAt(header, kHeaderObject)) return E_UNEXPECTED;
  qv::ByteReader r(header, length);
  r.Seek(24);
  const uint32_t count = r.U32();
  size_t offset = 30, target = 0, targetSize = 0;
  for (uint32_t i = 0; i < count && offset < length; ++i) {
    if (length - offset < 24) return E_UNEXPECTED;
    r.Seek(offset + 16);
    // Sizes are read as 64 bits and kept as 32. Each size must cover at least its identifier and
    // size fields and fit in what is left of the buffer.
    const uint32_t size = uint32_t(r.U64());
    if (size < 24 || size > length - offset) return E_UNEXPECTED;
    if (GuidAt(header + offset, kStreamProperties)) {
      // The stream type, and the fields the patch grows, must lie inside the object.
      if (size < 40) return E_UNEXPECTED;
      if (GuidAt(header + offset + 24, kVideoMedia)) {
        // The last field grown is 4 bytes at offset 89, so the object must be at least 93 bytes.
        if (size < 93) return E_UNEXPECTED;
        target = offset;
        targetSize = size;
        break;
      }
    }
    offset += size;
  }
  if (targetSize == 0) return E_FAIL;
  const size_t end = target + targetSize;
  std::memcpy(out, header, end);
  if (extraLength != 0) std::memcpy(out + end, extra, extraLength);
  // Example: a 1000-byte header with the video object at 500, size 150, and 10 extra bytes. Bytes
  // 0..650 are copied, the extra goes to 650..660, and 650..1000 goes to 660..1010.
  std::memcpy(out + end + extraLength, header + end, length - end);
  Grow(out + 16, 8, extraLength);
  Grow(out + target + 16, 8, extraLength);
  Grow(out + target + 64, 4, extraLength);
  Grow(out + target + 87, 2, extraLength);
  Grow(out + target + 89, 4, extraLength);
  return S_OK;
}

}  // namespace qv::mscov

CWriterSink::CWriterSink() = default;
CWriterSink::~CWriterSink() = default;

HRESULT CWriterSink::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (!(iid == IID_IWMWriterSink)) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = static_cast<IWMWriterSink*>(this);
  AddRef();
  return S_OK;
}

ULONG CWriterSink::AddRef() { return ++ref_; }

ULONG CWriterSink::Release() {
  const ULONG n = --ref_;
  if (n == 0) delete this;
  return n;
}

HRESULT CWriterSink::SetHeaderExtraData(const uint8_t* bytes, DWORD length) {
  extra_.clear();
  extra_.shrink_to_fit();
  // Clearing first means a call with null or zero length turns patching off.
  if (bytes == nullptr || length == 0) return S_OK;
  try {
    extra_.assign(bytes, bytes + length);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CWriterSink::OnHeader(INSSBuffer* header) {
  // Without extra bytes, the header goes to the callback as is, and S_OK is returned whatever the
  // callback returns.
  if (extra_.empty()) return callback_ != nullptr ? (callback_->OnHeader(header), S_OK) : S_OK;
  if (header == nullptr) return E_POINTER;
  uint8_t* bytes = nullptr;
  DWORD length = 0;
  HRESULT hr = header->GetBufferAndLength(&bytes, &length);
  if (FAILED(hr)) return hr;
  if (length < 30) return E_INVALIDARG;
  INSSBuffer* unit = nullptr;
  // Both the first header and the rewritten one of the same length grow by extra_.size(), so the
  // rewritten header still matches the first in length.
  hr = AllocateDataUnit(DWORD(length + extra_.size()), &unit);
  if (FAILED(hr)) return hr;
  uint8_t* out = nullptr;
  unit->GetBuffer(&out);
  hr = qv::mscov::PatchAsfHeader(bytes, length, extra_.data(), extra_.size(), out);
  if (SUCCEEDED(hr)) {
    unit->SetLength(DWORD(length + extra_.size()));
    if (callback_ != nullptr) callback_->OnHeader(unit);
    hr = S_OK;
  }
  // On a failed patch nothing is forwarded and the patch's error is returned; in both cases this
  // reference from AllocateDataUnit is dropped.
  unit->Release();
  return hr;
}

HRESULT CWriterSink::IsRealTime(int* realTime) {
  if (realTime == nullptr) return E_POINTER;
  *realTime = 0;
  return S_OK;
}

HRESULT CWriterSink::AllocateDataUnit(DWORD size, INSSBuffer** unit) {
  if (unit == nullptr) return E_POINTER;
  CMediaSample* sample = nullptr;
  const HRESULT hr = allocator_.GetBuffer(size, &sample);
  *unit = sample;
  return FAILED(hr) || sample == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT CWriterSink::OnDataUnit(INSSBuffer* unit) {
  if (callback_ != nullptr) callback_->OnDataUnit(unit);
  return S_OK;
}

HRESULT CWriterSink::OnEndWriting() { return S_OK; }
