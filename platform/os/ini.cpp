/*
 * Reads and rewrites ini files as lists of lines, re-reading the whole file on every call and
 * holding one process-wide mutex for each operation. A trimmed line is a section header when it
 * starts with '[' and contains ']'. Otherwise it is an entry when it contains '=' and does not
 * start with ';'. Writes rebuild the lines in memory and rewrite the whole file with CRLF endings.
 */
#include "platform/os/ini.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace qv::os {

namespace {

std::mutex g_iniMutex;  // serialises read-modify-write of ini files within the process

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  // A missing or unreadable file gives no lines, so reads fall back to their defaults and a write
  // creates the file.
  std::ifstream in(NativePath(path), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Section header name of a line, or false.
bool SectionOf(const std::string& line, std::string* name) {
  std::string t = Trim(line);
  // A lone "[" is no header, and text after the first ']' is ignored: "[A] x" names section "A",
  // and "[]" names an empty one.
  if (t.size() < 2 || t[0] != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

// Key and value of a line, or false for comments and lines without "=".
bool EntryOf(const std::string& line, std::string* key, std::string* value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';') return false;
  // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c".
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return true;
}

bool FindValue(const char* section, const char* key, const std::string& path, std::string* out) {
  if (!section || !key) return false;
  bool inSection = false;
  for (const std::string& line : ReadLines(path)) {
    std::string name, k, v;
    if (SectionOf(line, &name)) {
      // Every header decides afresh, so a section name that appears again is searched again; the
      // first matching key wins.
      inSection = SameName(name, section);
    } else if (inSection && EntryOf(line, &k, &v) && SameName(k, key)) {
      // Quotes are stripped only when both ends match: 'x' gives x, but "x' is kept as it stands.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      *out = v;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string NativePath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string IniReadString(const char* section, const char* key, const char* def, const std::string& path) {
  std::lock_guard<std::mutex> l(g_iniMutex);
  std::string v;
  if (FindValue(section, key, path, &v)) return v;
  // Only trailing ' ' characters of the default are removed, not other whitespace.
  std::string d = def ? def : "";
  while (!d.empty() && d.back() == ' ') d.pop_back();
  return d;
}

int IniReadInt(const char* section, const char* key, int def, const std::string& path) {
  std::string v;
  {
    std::lock_guard<std::mutex> l(g_iniMutex);
    // The lock covers only the file read; parsing works on the copied value.
    if (!FindValue(section, key, path, &v)) return def;
  }
  const char* p = v.c_str();
  bool neg = false;
  if (*p == '-' || *p == '+') neg = (*p++ == '-');
  long long n = 0;
  // A bare "0x" reads no hex digits and yields 0; parsing stops at the first non-digit, so "12ab"
  // gives 12.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    for (p += 2; std::isxdigit(static_cast<unsigned char>(*p)); ++p)
      n = (n * 16 + (std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::tolower(*p) - 'a' + 10))) & 0xFFFFFFFFLL;
  } else {
    // Every step is masked to 32 bits, so long digit runs wrap: "4294967295" becomes 0xFFFFFFFF,
    // which the cast below turns into -1.
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) n = (n * 10 + (*p - '0')) & 0xFFFFFFFFLL;
  }
  int r = int(uint32_t(n));
  return neg ? -r : r;
}

bool IniWriteString(const char* section, const char* key, const char* value, const std::string& path) {
  if (!section) return false;
  std::lock_guard<std::mutex> l(g_iniMutex);
  std::vector<std::string> lines = ReadLines(path);
  std::vector<std::string> out;
  bool inSection = false, sectionSeen = false, done = false;
  size_t sectionEnd = 0;  // index in out after the last entry of the section
  for (const std::string& line : lines) {
    std::string name, k, v;
    if (SectionOf(line, &name)) {
      inSection = SameName(name, section);
      if (inSection) {
        sectionSeen = true;
        // With no key, the section's header and every line up to the next header are dropped, in
        // every copy of the section.
        if (!key) continue;  // drop the section header
        out.push_back(line);
        sectionEnd = out.size();
        continue;
      }
    } else if (inSection) {
      if (!key) continue;  // drop the section's lines
      // The first matching entry is replaced in place; later duplicates are dropped, and with a
      // null value all copies go.
      if (EntryOf(line, &k, &v) && SameName(k, key)) {
        if (value && !done) out.push_back(k + "=" + value);
        done = true;
        sectionEnd = out.size();
        continue;
      }
      out.push_back(line);
      // sectionEnd moves only past non-blank lines, so a new key lands before the blank lines that
      // separate the next section.
      if (!Trim(line).empty()) sectionEnd = out.size();
      continue;
    }
    // Lines of other sections, and lines before any header, are copied unchanged.
    out.push_back(line);
  }
  if (key && value && !done) {
    if (sectionSeen) {
      // When the section appears more than once, sectionEnd points into its last copy, so the key
      // is added there.
      out.insert(out.begin() + long(sectionEnd), std::string(key) + "=" + value);
    } else {
      // A missing section is appended at the end of the file with its first key.
      out.push_back(std::string("[") + section + "]");
      out.push_back(std::string(key) + "=" + value);
    }
  }
  std::ofstream f(NativePath(path), std::ios::binary | std::ios::trunc);
  if (!f) return false;
  // Every line is written with CRLF, whatever ending it had when read.
  for (const std::string& line : out) f << line << "\r\n";
  return bool(f);
}

std::vector<std::string> IniSectionNames(const std::string& path) {
  std::lock_guard<std::mutex> l(g_iniMutex);
  std::vector<std::string> names;
  for (const std::string& line : ReadLines(path)) {
    std::string name;
    // Every header is listed, duplicates included.
    if (SectionOf(line, &name)) names.push_back(name);
  }
  return names;
}

std::vector<std::string> IniKeyNames(const char* section, const std::string& path) {
  std::lock_guard<std::mutex> l(g_iniMutex);
  std::vector<std::string> keys;
  bool inSection = false;
  for (const std::string& line : ReadLines(path)) {
    std::string name, k, v;
    if (SectionOf(line, &name))
      inSection = section && SameName(name, section);
    else if (inSection && EntryOf(line, &k, &v))
      keys.push_back(k);
  }
  return keys;
}

}  // namespace qv::os
