// Private-profile ini files with the Windows rules: case-insensitive section and key names,
// defaults for missing keys, values trimmed and unquoted, integers read from their leading
// digits, the file created on the first write. A "\" in a path stands for "/".
#pragma once
#include <string>
#include <vector>

namespace qv::os {

// The value of key in section, or def when the file, section or key is missing.
std::string IniReadString(const char* section, const char* key, const char* def, const std::string& path);
// The integer value of key (decimal, optional sign, "0x" for hex; text without digits gives 0),
// or def when the key is missing.
int IniReadInt(const char* section, const char* key, int def, const std::string& path);
// Sets key=value in section, creating file and section as needed. value == nullptr deletes the
// key; key == nullptr deletes the whole section. Returns false when the file cannot be written.
bool IniWriteString(const char* section, const char* key, const char* value, const std::string& path);
// Names of all sections, and of all keys of one section, in file order.
std::vector<std::string> IniSectionNames(const std::string& path);
std::vector<std::string> IniKeyNames(const char* section, const std::string& path);

// Turns a path written with "\" separators into one with "/".
std::string NativePath(std::string path);

}  // namespace qv::os
