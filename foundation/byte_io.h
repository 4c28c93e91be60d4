// Little-endian byte reader and writer for wire and file records. Every read checks the
// length first: a short input sets the reader's failed state and yields zeros, never reads past.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class ByteReader {
 public:
  ByteReader(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

  size_t Size() const { return size_; }
  size_t Offset() const { return pos_; }
  size_t Remaining() const { return size_ - pos_; }
  // False once any read ran short; later reads then fail too.
  bool Ok() const { return ok_; }
  const uint8_t* Current() const { return p_ + pos_; }

  bool Has(size_t n) const { return ok_ && n <= size_ - pos_; }
  uint8_t U8() { return uint8_t(Take(1)); }
  uint16_t U16() { return uint16_t(Take(2)); }
  uint32_t U32() { return uint32_t(Take(4)); }
  uint64_t U64() { return Take(8); }
  int8_t I8() { return int8_t(U8()); }
  int16_t I16() { return int16_t(U16()); }
  int32_t I32() { return int32_t(U32()); }
  // Copies n bytes to out (zero-filled when short).
  bool Bytes(void* out, size_t n) {
    if (!Has(n)) {
      ok_ = false;
      if (out && n) std::memset(out, 0, n);
      return false;
    }
    if (n) std::memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
  }
  // A fixed text field of n bytes: the text up to its first NUL (bounded by n).
  std::string Text(size_t n) {
    if (!Has(n)) {
      ok_ = false;
      return {};
    }
    const char* s = reinterpret_cast<const char*>(p_ + pos_);
    size_t len = strnlen(s, n);
    pos_ += n;
    return std::string(s, len);
  }
  bool Skip(size_t n) {
    if (!Has(n)) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  // Moves to an absolute offset within the input.
  bool Seek(size_t offset) {
    if (!ok_ || offset > size_) {
      ok_ = false;
      return false;
    }
    pos_ = offset;
    return true;
  }

 private:
  uint64_t Take(size_t n) {
    if (!Has(n)) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(p_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }
  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(size_t reserve) { buf_.reserve(reserve); }

  ByteWriter& U8(uint8_t v) { return Put(v, 1); }
  ByteWriter& U16(uint16_t v) { return Put(v, 2); }
  ByteWriter& U32(uint32_t v) { return Put(v, 4); }
  ByteWriter& U64(uint64_t v) { return Put(v, 8); }
  ByteWriter& I16(int16_t v) { return Put(uint16_t(v), 2); }
  ByteWriter& I32(int32_t v) { return Put(uint32_t(v), 4); }
  ByteWriter& Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    if (n) buf_.insert(buf_.end(), b, b + n);
    return *this;
  }
  ByteWriter& Zeros(size_t n) {
    buf_.insert(buf_.end(), n, 0);
    return *this;
  }
  // A fixed text field of n bytes: the text cut to n - 1 bytes, then NUL padding.
  ByteWriter& Text(std::string_view s, size_t n) {
    if (n == 0) return *this;
    size_t len = s.size() < n - 1 ? s.size() : n - 1;
    Bytes(s.data(), len);
    return Zeros(n - len);
  }
  // Overwrites a little-endian value at an earlier offset (for lengths known at the end).
  void PatchU16(size_t offset, uint16_t v) { Patch(offset, v, 2); }
  void PatchU32(size_t offset, uint32_t v) { Patch(offset, v, 4); }

  size_t Size() const { return buf_.size(); }
  const uint8_t* Data() const { return buf_.data(); }
  const std::vector<uint8_t>& Buffer() const { return buf_; }
  std::vector<uint8_t> Take() { return std::move(buf_); }

 private:
  ByteWriter& Put(uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) buf_.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  void Patch(size_t offset, uint64_t v, size_t n) {
    if (offset + n > buf_.size()) return;
    for (size_t i = 0; i < n; ++i) buf_[offset + i] = uint8_t(v >> (8 * i));
  }
  std::vector<uint8_t> buf_;
};

// Little-endian stores and loads at a known-good position of a fixed buffer.
inline void StoreU16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace qv
