// The base interface of every component object and a reference count for implementations.
#pragma once
#include <atomic>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

// {00000000-0000-0000-C000-000000000046}
constexpr IID IID_IUnknown = GUID::Make(0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
// {00000001-0000-0000-C000-000000000046}
constexpr IID IID_IClassFactory = GUID::Make(0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});

// Slot order: QueryInterface, AddRef, Release. An object lives while it has references.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Makes objects of one class: slots CreateInstance(outer, iid, out), LockServer(lock).
class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(int lock) = 0;

 protected:
  ~IClassFactory() = default;
};

namespace qv::com {

// The reference count of an implementation: starts at 1 (the creator's reference); the object
// deletes itself when the last reference is released. Safe from any thread.
class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  ULONG AddRefCount() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG ReleaseCount();
  ULONG RefCountForTest() const { return count_.load(); }

 protected:
  virtual ~RefCounted() = default;

 private:
  std::atomic<ULONG> count_{1};
};

// Drops a reference and clears the pointer; nothing for null.
template <class T>
void SafeRelease(T*& p) {
  if (p != nullptr) {
    T* q = p;
    p = nullptr;
    q->Release();
  }
}

}  // namespace qv::com
