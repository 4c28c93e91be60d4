// Creating component objects by class id. Classes are registered in this process (there is no
// system registry of classes): a library registers its built-in classes, and a registration made
// later (a test's fake) hides them until it is revoked.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

// Context flags, accepted and not read: every object here lives in the caller's process.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// Initialising the component layer has nothing to do here; these answer S_OK.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();

// Creates an object of the class and asks it for iid. REGDB_E_CLASSNOTREG when no class is
// registered under the id; otherwise the creator's answer. *out is null on failure.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

namespace qv::com {

// Makes one object and asks it for iid (the creator answers as IClassFactory::CreateInstance).
using ClassCreator = std::function<HRESULT(IUnknown* outer, REFIID iid, void** out)>;

// Registers a class that hides earlier registrations of the same id; returns a cookie (never 0).
uint32_t RegisterClass(REFCLSID clsid, ClassCreator creator);
// Removes a registration made by RegisterClass; false for an unknown cookie.
bool RevokeClass(uint32_t cookie);
// A library's built-in class: used when no RegisterClass registration of the id exists (the newest
// built-in registration of an id wins). Returns a cookie (never 0) for RevokeBuiltinClass, which a
// library calls as it is unloaded.
uint32_t RegisterBuiltinClass(REFCLSID clsid, ClassCreator creator);
bool RevokeBuiltinClass(uint32_t cookie);

// A registration that lasts for the scope (tests).
class ScopedClass {
 public:
  ScopedClass(REFCLSID clsid, ClassCreator creator) : cookie_(RegisterClass(clsid, std::move(creator))) {}
  ~ScopedClass() { RevokeClass(cookie_); }
  ScopedClass(const ScopedClass&) = delete;
  ScopedClass& operator=(const ScopedClass&) = delete;

 private:
  uint32_t cookie_;
};

}  // namespace qv::com
