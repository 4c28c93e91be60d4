/*
 * Writes the ASF bytes a writer hands over into one file: OnHeader puts the header at offset 0,
 * OnDataUnit appends each unit after it, and OnEndWriting patches the file size into the header
 * and closes the file. Open must come first, and a header must arrive before any data unit. Each
 * call that touches the file holds lock_. FindFileSizeField locates the field to patch when the
 * first header arrives.
 */
#include "mediaconvert/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/byte_io.h"
#include "mediashare/sample/media_sample.h"
#include "platform/com/guid.h"

namespace qv::mscov {
namespace {

// {75B22630-668E-11CF-A6D9-00AA0062CE6C}, {8CABDCA1-A947-11CF-8EE4-00C00C205365}
constexpr GUID kHeaderObject = GUID::Make(0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
constexpr GUID kFileProperties = GUID::Make(0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});

constexpr HRESULT kWriteFault = MakeHresult(0x8007001Du);  // the file could not be written

// Writes all n bytes at offset at, looping over partial writes and retrying on EINTR; a write that
// returns 0 or fails in any other way ends with false, so the loop cannot spin forever.
bool WriteAll(int fd, const uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
    at += w;
  }
  return true;
}

class CWMFileSink final : public IWMWriterFileSink {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (!(iid == IID_IWMWriterSink) && !(iid == IID_IUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IWMWriterSink*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++ref_; }
  ULONG Release() override {
    const ULONG n = --ref_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT Open(const char* path) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (path == nullptr) return E_POINTER;
    CloseFile();
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return errno == ENOENT ? MakeHresult(0x80070003u) : E_FAIL;  // path not found
    headerLength_ = 0;
    size_ = 0;
    return S_OK;
  }

  HRESULT OnHeader(INSSBuffer* header) override {
    if (header == nullptr) return E_POINTER;
    uint8_t* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = header->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> hold(lock_);
    if (fd_ < 0) return E_UNEXPECTED;
    // A second header (the rewritten one) is taken only at the same length, because the data units
    // already start right after the first one.
    if (headerLength_ != 0 && length != headerLength_) return E_UNEXPECTED;  // would overwrite data
    if (!WriteAll(fd_, bytes, length, 0)) return kWriteFault;
    // Only the first header fixes where data begins and where the size field lies; a rewrite keeps
    // both.
    if (headerLength_ == 0) {
      headerLength_ = length;
      size_ = length;
      sizeField_ = FindFileSizeField(bytes, length);
    }
    return S_OK;
  }

  HRESULT IsRealTime(int* realTime) override {
    if (realTime == nullptr) return E_POINTER;
    *realTime = 0;
    return S_OK;
  }

  HRESULT AllocateDataUnit(DWORD size, INSSBuffer** unit) override {
    if (unit == nullptr) return E_POINTER;
    *unit = HeapBuffer::Create(size);
    return *unit != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT OnDataUnit(INSSBuffer* unit) override {
    if (unit == nullptr) return E_POINTER;
    uint8_t* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = unit->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> hold(lock_);
    if (fd_ < 0 || headerLength_ == 0) return E_UNEXPECTED;
    // Units go back to back at size_, which starts at the header length, so size_ tracks the
    // file's length in all.
    if (!WriteAll(fd_, bytes, length, off_t(size_))) return kWriteFault;
    size_ += length;
    return S_OK;
  }

  HRESULT OnEndWriting() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (fd_ < 0) return S_OK;
    HRESULT hr = S_OK;
    // A sizeField_ of 0 means the header had no File Properties Object; offset 0 holds the Header
    // Object itself, so it can never be the field.
    if (sizeField_ != 0) {
      uint8_t field[8];
      // Little-endian: a size_ of 0x1234 gives the bytes 34 12 00 00 00 00 00 00.
      for (int i = 0; i < 8; ++i) field[i] = uint8_t(size_ >> (8 * i));
      if (!WriteAll(fd_, field, 8, off_t(sizeField_))) hr = kWriteFault;
    }
    // A close failure is reported only when the size write went through; fd_ is cleared either way
    // so the destructor won't close it again.
    if (::close(fd_) != 0 && SUCCEEDED(hr)) hr = kWriteFault;
    fd_ = -1;
    return hr;
  }

 private:
  ~CWMFileSink() { CloseFile(); }
  void CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Starts at one, the reference WMCreateWriterFileSink hands to its caller.
  std::atomic<ULONG> ref_{1};
  std::mutex lock_;
  int fd_ = -1;
  DWORD headerLength_ = 0;
  uint64_t size_ = 0;
  size_t sizeField_ = 0;
};

}  // namespace

// Walks the Header Object's children: their count is at byte 24 and the first child starts at 30;
// each child's 64-bit size at +16 leads to the next, so a first child of 104 bytes puts the second
// at 134.
size_t FindFileSizeField(const uint8_t* header, size_t length) {
  if (header == nullptr || length < 30 || std::memcmp(header, kHeaderObject.bytes.data(), 16) != 0) return 0;
  qv::ByteReader r(header, length);
  r.Seek(24);
  const uint32_t count = r.U32();
  size_t offset = 30;
  // length - offset >= 24 keeps each child's GUID and size inside the buffer before they are read.
  for (uint32_t i = 0; i < count && length - offset >= 24; ++i) {
    r.Seek(offset + 16);
    const uint64_t size = r.U64();
    // A size below a bare object header or past the buffer's end leaves the layout unreadable, so
    // no field is reported.
    if (size < 24 || size > length - offset) return 0;
    // The field is 8 bytes at +40, so the object must be at least 48 bytes to hold it whole.
    if (std::memcmp(header + offset, kFileProperties.bytes.data(), 16) == 0) return size >= 48 ? offset + 40 : 0;
    offset += size_t(size);
  }
  return 0;
}

}  // namespace qv::mscov

HRESULT WMCreateWriterFileSink(IWMWriterFileSink** sink) {
  if (sink == nullptr) return E_POINTER;
  *sink = new (std::nothrow) qv::mscov::CWMFileSink;
  return *sink != nullptr ? S_OK : E_OUTOFMEMORY;
}
