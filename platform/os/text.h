// GBK (code page 936) <-> UTF-8 conversion at the edges where a text is shown or compared.
#pragma once
#include <string>
#include <string_view>

namespace qv::os {

// Converts; bytes that cannot be converted become '?'.
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);

}  // namespace qv::os
