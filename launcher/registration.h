// The control's registry entries: the class, its ProgIDs, the interface and the type library
// under HKEY_CLASSES_ROOT of the registry store.
#pragma once
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/os/registry.h"

namespace qv::launcher {

struct RegistryEntry {
  std::string key;
  const char* name;  // null: the key's default value; the key alone when value is null too
  std::string value;
  bool keyOnly;
};

// Every entry registration writes, the library's path (UTF-8) converted to GBK where it appears.
std::vector<RegistryEntry> RegistrationEntries(const std::string& libraryPath);
// The keys registration owns (each removed with everything below it).
std::vector<std::string> RegistrationRoots();

// S_OK, or SELFREG_E_CLASS (0x80040201) when the store cannot be written.
HRESULT Register(qv::os::RegistryStore& store, const std::string& libraryPath);
HRESULT Unregister(qv::os::RegistryStore& store);

}  // namespace qv::launcher
