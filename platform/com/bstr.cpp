/*
 * Allocates length-prefixed UTF-16 strings in one malloc block, with the byte count just before
 * the pointer handed out and a zero character after the text. The other Sys functions step back to
 * that count to read or free it. Also converts between UTF-8 and UTF-16, turning each malformed
 * unit into U+FFFD, and AllocBstr chains that conversion into an allocation.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

namespace {
// Holds a string to 0x3FFFFFFF characters, so the byte count 0x7FFFFFFE still fits the 32-bit
// prefix.
constexpr uint32_t kMaxChars = 0x3FFFFFFF;

// Valid only for pointers made by SysAllocStringLen.
uint32_t* Prefix(BSTR s) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - sizeof(uint32_t)); }
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t len) {
  if (len > kMaxChars) return nullptr;
  const size_t bytes = size_t(len) * sizeof(OLECHAR);
  // For example, len 3 needs 4 prefix + 6 text + 2 terminator = 12 bytes, and the prefix stores 6.
  char* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const uint32_t byteLen = uint32_t(bytes);
  std::memcpy(block, &byteLen, sizeof byteLen);
  BSTR s = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
  if (text != nullptr) {
    std::memcpy(s, text, bytes);
  } else {
    std::memset(s, 0, bytes);
  }
  s[len] = 0;
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  // An overlong text stops the count at kMaxChars + 1, which SysAllocStringLen then refuses with
  // null.
  uint32_t len = 0;
  while (text[len] != 0 && len <= kMaxChars) ++len;
  return SysAllocStringLen(text, len);
}

void SysFreeString(BSTR s) {
  if (s != nullptr) std::free(Prefix(s));
}

uint32_t SysStringByteLen(BSTR s) {
  if (s == nullptr) return 0;
  uint32_t n;
  std::memcpy(&n, Prefix(s), sizeof n);
  return n;
}

// Derived from the byte count, so a null string gives 0.
uint32_t SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(OLECHAR); }

namespace qv::com {

std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t c = uint8_t(in[i]);
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4;
    }
    if (n > 1) {
      bool ok = i + n <= in.size();
      // Keeps the lead byte's payload bits, 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes; for example,
      // E2 82 AC builds 0x2, then 0x82, then 0x20AC.
      uint32_t v = c & (0x7F >> n);
      for (size_t k = 1; ok && k < n; ++k) {
        const uint8_t t = uint8_t(in[i + k]);
        if ((t & 0xC0) != 0x80) ok = false;
        v = v << 6 | (t & 0x3F);
      }
      // The lower limits reject overlong forms. A failed sequence consumes only its lead byte,
      // emitting U+FFFD and resuming at the next byte.
      static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= kMin[n] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
      } else {
        n = 1;
      }
    }
    // For example, U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 | (cp >> 10)));
      out.push_back(char16_t(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += n;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size() * 3);
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t cp = in[i];
    // A high surrogate pairs only with a following low one; any other surrogate becomes U+FFFD,
    // three bytes in UTF-8.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

BSTR AllocBstr(std::string_view utf8) {
  const std::u16string w = Utf8ToUtf16(utf8);
  return SysAllocStringLen(w.data(), uint32_t(w.size()));
}

}  // namespace qv::com
