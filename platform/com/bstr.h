// Length-prefixed UTF-16 strings: a 32-bit byte count sits in front of the characters and a
// 16-bit terminator follows them. A null BSTR is an empty string.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// A new string holding text up to its terminator; null for a null text or no memory.
BSTR SysAllocString(const OLECHAR* text);
// A new string of len characters copied from text (zeros when text is null).
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t len);
void SysFreeString(BSTR s);
// Characters (not counting the terminator); 0 for null.
uint32_t SysStringLen(BSTR s);
uint32_t SysStringByteLen(BSTR s);

namespace qv::com {

// UTF-8 <-> UTF-16 at the edges; invalid input units become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// A BSTR of a UTF-8 text (caller frees it with SysFreeString).
BSTR AllocBstr(std::string_view utf8);

}  // namespace qv::com
