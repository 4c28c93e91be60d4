/*
 * Keeps a process-wide registry from class ids to creator functions and serves CoCreateInstance
 * from it; CoInitialize and its kin do nothing. Registrations sit in two lists, overrides searched
 * before built-ins and each newest first, and each gets a cookie that later removes it. One mutex
 * guards every access to the lists.
 */
#include "platform/com/com.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

struct Registration {
  uint32_t cookie;
  GUID clsid;
  qv::com::ClassCreator creator;
};

struct Registry {
  std::mutex lock;
  uint32_t nextCookie = 1;
  std::vector<Registration> overrides;  // newest last
  std::vector<Registration> builtins;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives every library's static teardown
  return *registry;
}

// The creator for a class id: the newest override, else the built-in class.
qv::com::ClassCreator Find(REFCLSID clsid) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (auto it = r.overrides.rbegin(); it != r.overrides.rend(); ++it)
    if (it->clsid == clsid) return it->creator;
  for (auto it = r.builtins.rbegin(); it != r.builtins.rend(); ++it)
    if (it->clsid == clsid) return it->creator;
  return {};
}

}  // namespace

HRESULT CoInitialize(void*) { return S_OK; }
HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }
void CoUninitialize() {}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Copied out of the registry so that a creator may itself create objects.
  qv::com::ClassCreator creator = Find(clsid);
  if (!creator) return REGDB_E_CLASSNOTREG;
  const HRESULT hr = creator(outer, iid, out);
  // Clears *out on failure, whatever the creator left there.
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

namespace qv::com {

ULONG RefCounted::ReleaseCount() {
  // fetch_sub returns the old count, so n is the count after this release; the object deletes
  // itself at zero.
  const ULONG n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) delete this;
  return n;
}

uint32_t RegisterClass(REFCLSID clsid, ClassCreator creator) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  const uint32_t cookie = r.nextCookie++;
  // Both lists share one cookie counter, which skips 0 when it wraps, so 0 is never issued.
  if (r.nextCookie == 0) r.nextCookie = 1;
  r.overrides.push_back({cookie, clsid, std::move(creator)});
  return cookie;
}

// Searches only the overrides; a built-in's cookie returns false here.
bool RevokeClass(uint32_t cookie) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (auto it = r.overrides.begin(); it != r.overrides.end(); ++it) {
    if (it->cookie == cookie) {
      r.overrides.erase(it);
      return true;
    }
  }
  return false;
}

uint32_t RegisterBuiltinClass(REFCLSID clsid, ClassCreator creator) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  const uint32_t cookie = r.nextCookie++;
  if (r.nextCookie == 0) r.nextCookie = 1;
  r.builtins.push_back({cookie, clsid, std::move(creator)});
  return cookie;
}

bool RevokeBuiltinClass(uint32_t cookie) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (auto it = r.builtins.begin(); it != r.builtins.end(); ++it) {
    if (it->cookie == cookie) {
      r.builtins.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace qv::com
