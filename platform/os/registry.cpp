/*
 * Stores registry keys and values as sections and entries of one ini file, going through the ini
 * functions, so each call re-reads the file. Finding a key is a case-insensitive scan of all
 * section names. Subkeys are sections whose names continue the parent path after a backslash.
 */
#include "platform/os/registry.h"

#include <strings.h>

#include <cstdlib>

#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace qv::os {
namespace {

// A null or empty value name means the default value, stored under "@".
const char* ValueKey(const char* name) { return name == nullptr || *name == 0 ? "@" : name; }
// A name no value can have: written and removed at once to leave an empty section behind.
constexpr const char* kPlaceholder = "\x01";

bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// True when key is below parent ("parent\...").
bool Below(const std::string& key, const std::string& parent) {
  // At least one character must follow the backslash: "A\B" is below "A", while "A\" and "AB" are
  // not.
  return key.size() > parent.size() + 1 && key[parent.size()] == '\\' &&
         strncasecmp(key.c_str(), parent.c_str(), parent.size()) == 0;
}

}  // namespace

std::string RegistryFile(const std::string& folder) {
  const char* env = std::getenv("QV_REGISTRY_FILE");
  // A non-empty QV_REGISTRY_FILE replaces the folder-based path entirely.
  if (env != nullptr && *env != 0) return env;
  return JoinPath(folder, "registry.ini");
}

bool RegistryStore::KeyExists(const std::string& key) const {
  for (const std::string& k : Keys())
    if (Same(k, key)) return true;
  return false;
}

bool RegistryStore::CreateKey(const std::string& key) {
  if (KeyExists(key)) return true;
  // Writing the placeholder creates the section header, and deleting it removes only the entry,
  // leaving the header as an empty key.
  return IniWriteString(key.c_str(), kPlaceholder, "", file_) && IniWriteString(key.c_str(), kPlaceholder, nullptr, file_);
}

bool RegistryStore::QueryValue(const std::string& key, const char* name, std::string* value) const {
  const char* v = ValueKey(name);
  // The name is looked up first because IniReadString returns "" both for a missing value and for
  // an empty one.
  for (const std::string& n : ValueNames(key)) {
    if (strcasecmp(n.c_str(), v) == 0) {
      *value = IniReadString(key.c_str(), v, "", file_);
      return true;
    }
  }
  return false;
}

bool RegistryStore::SetValue(const std::string& key, const char* name, const std::string& value) {
  return IniWriteString(key.c_str(), ValueKey(name), value.c_str(), file_);
}

bool RegistryStore::DeleteValue(const std::string& key, const char* name) {
  std::string old;
  // Existence is checked first, so deleting a missing value returns false without rewriting the
  // file.
  if (!QueryValue(key, name, &old)) return false;
  return IniWriteString(key.c_str(), ValueKey(name), nullptr, file_);
}

bool RegistryStore::DeleteKey(const std::string& key) {
  bool found = false;
  for (const std::string& k : Keys()) {
    // The key list is read once before any deletion. Failures of single writes are ignored, so the
    // result only says whether something matched.
    if (Same(k, key) || Below(k, key)) {
      found = true;
      IniWriteString(k.c_str(), nullptr, nullptr, file_);
    }
  }
  return found;
}

std::vector<std::string> RegistryStore::Keys() const { return IniSectionNames(file_); }

std::vector<std::string> RegistryStore::ValueNames(const std::string& key) const {
  return IniKeyNames(key.c_str(), file_);
}

}  // namespace qv::os
