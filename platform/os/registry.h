// A registry store of our own: keys and string values kept in one ini-format file. A key is a
// section named by its full path with its root ("HKEY_LOCAL_MACHINE\Software\Lumora"); a value
// is an entry of the section, "@" standing for the key's default value. Key and value names are
// compared without case. Values are stored as given (GBK bytes, as every ini of the system).
#pragma once
#include <string>
#include <vector>

namespace qv::os {

// The store's file: QV_REGISTRY_FILE when it is set, else "registry.ini" in folder.
std::string RegistryFile(const std::string& folder);

class RegistryStore {
 public:
  explicit RegistryStore(std::string file) : file_(std::move(file)) {}

  const std::string& File() const { return file_; }
  bool KeyExists(const std::string& key) const;
  // Creates the key (an empty section) when missing; false when the file cannot be written.
  bool CreateKey(const std::string& key);
  // The value; name null or empty reads the default value. False when key or value is missing.
  bool QueryValue(const std::string& key, const char* name, std::string* value) const;
  // Sets the value, creating the key; false when the file cannot be written.
  bool SetValue(const std::string& key, const char* name, const std::string& value);
  bool DeleteValue(const std::string& key, const char* name);
  // Deletes the key and every key below it; false when it did not exist.
  bool DeleteKey(const std::string& key);
  // Every key path in file order.
  std::vector<std::string> Keys() const;
  // The value names of a key (the default value as "@").
  std::vector<std::string> ValueNames(const std::string& key) const;

 private:
  std::string file_;
};

}  // namespace qv::os
