/*
 * Builds the control's registration as a table of key, value-name and value entries from the
 * library path and the class, type library and interface GUIDs, and applies it to a registry
 * store. Register writes the table entry by entry. Unregister deletes five root keys, which covers
 * everything only while every key in the table lies under one of them.
 */
#include "launcher/registration.h"

#include "launcher/tvload.h"
#include "platform/com/guid.h"
#include "platform/os/text.h"

namespace qv::launcher {
namespace {
// What Register returns as soon as any entry cannot be written.
constexpr HRESULT SELFREG_E_CLASS = MakeHresult(0x80040201u);
const std::string kRoot = "HKEY_CLASSES_ROOT\\";
std::string Clsid() { return qv::com::GuidToString(CLSID_TVLoadA); }
std::string Libid() { return qv::com::GuidToString(LIBID_TVLOADLib); }
std::string Iid() { return qv::com::GuidToString(IID_ITVLoadA); }
// The dispatch proxy of dual interfaces.
constexpr GUID kDispatchProxy = GUID::Make(0x00020424, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
}  // namespace

std::vector<RegistryEntry> RegistrationEntries(const std::string& libraryPath) {
  const std::string path = qv::os::Utf8ToGbk(libraryPath);
  // Takes the GBK path up to its last '/' and uses it as HELPDIR. For example, "/opt/q/lib.so"
  // gives "/opt/q", and a bare file name gives "".
  std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  const std::string progId = kRoot + "TVLoad.TVLoadA.1";
  const std::string viProgId = kRoot + "TVLoad.TVLoadA";
  const std::string cls = kRoot + "CLSID\\" + Clsid();
  const std::string lib = kRoot + "TypeLib\\" + Libid() + "\\1.0";
  const std::string itf = kRoot + "Interface\\" + Iid();
  // Keys come before their subkeys. Register stops at the first failure and leaves earlier entries
  // in the store. keyOnly entries create an empty key, and the two named entries add a value
  // beside a key's default.
  return {
      {progId, nullptr, "TVLoadA Class", false},
      {progId + "\\CLSID", nullptr, Clsid(), false},
      {viProgId, nullptr, "TVLoadA Class", false},
      {viProgId + "\\CLSID", nullptr, Clsid(), false},
      {viProgId + "\\CurVer", nullptr, "TVLoad.TVLoadA.1", false},
      {cls, nullptr, "TVLoadA Class", false},
      {cls + "\\ProgID", nullptr, "TVLoad.TVLoadA.1", false},
      {cls + "\\VersionIndependentProgID", nullptr, "TVLoad.TVLoadA", false},
      {cls + "\\Programmable", nullptr, "", true},
      {cls + "\\Control", nullptr, "", true},
      {cls + "\\Insertable", nullptr, "", true},
      {cls + "\\InprocServer32", nullptr, path, false},
      {cls + "\\InprocServer32", "ThreadingModel", "Apartment", false},
      {cls + "\\ToolboxBitmap32", nullptr, path + ", 101", false},
      {cls + "\\MiscStatus", nullptr, "0", false},
      {cls + "\\MiscStatus\\1", nullptr, "131473", false},
      {cls + "\\TypeLib", nullptr, Libid(), false},
      {cls + "\\Version", nullptr, "1.0", false},
      {lib, nullptr, "TVLoad 1.0 Type Library", false},
      {lib + "\\0\\win32", nullptr, path, false},
      {lib + "\\FLAGS", nullptr, "0", false},
      {lib + "\\HELPDIR", nullptr, folder, false},
      {itf, nullptr, "ITVLoadA", false},
      {itf + "\\ProxyStubClsid", nullptr, qv::com::GuidToString(kDispatchProxy), false},
      {itf + "\\ProxyStubClsid32", nullptr, qv::com::GuidToString(kDispatchProxy), false},
      {itf + "\\TypeLib", nullptr, Libid(), false},
      {itf + "\\TypeLib", "Version", "1.0", false},
  };
}

// Every key of RegistrationEntries begins with one of these five, so deleting them together with
// their subkeys removes all that registration wrote.
std::vector<std::string> RegistrationRoots() {
  return {kRoot + "TVLoad.TVLoadA.1", kRoot + "TVLoad.TVLoadA", kRoot + "CLSID\\" + Clsid(),
          kRoot + "TypeLib\\" + Libid(), kRoot + "Interface\\" + Iid()};
}

HRESULT Register(qv::os::RegistryStore& store, const std::string& libraryPath) {
  for (const RegistryEntry& e : RegistrationEntries(libraryPath)) {
    const bool ok = e.keyOnly ? store.CreateKey(e.key) : store.SetValue(e.key, e.name, e.value);
    if (!ok) return SELFREG_E_CLASS;
  }
  return S_OK;
}

// DeleteKey results are ignored, so an absent key still gives S_OK.
HRESULT Unregister(qv::os::RegistryStore& store) {
  for (const std::string& root : RegistrationRoots()) store.DeleteKey(root);
  return S_OK;
}

}  // namespace qv::launcher
