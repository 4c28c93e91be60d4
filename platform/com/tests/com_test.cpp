/*
 * Tests GUID layout and text, BSTR and UTF-8/UTF-16 conversion, VARIANT copying, class
 * registration with fakes hiding built-ins, the reference count and task memory. Thing counts its
 * live instances through a shared int, so a test can check that every object it made was deleted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/com.h"
#include "platform/com/task_mem.h"
#include "platform/com/variant.h"

namespace {

constexpr GUID kSample = GUID::Make(0x96B57CDD, 0x8966, 0x410C, {0xBB, 0x1F, 0xC9, 0x7E, 0xEA, 0x76, 0x5C, 0x04});

TEST(Guid, BytesAreMemoryLayoutAndTextRoundTrips) {
  const uint8_t expected[16] = {0xDD, 0x7C, 0xB5, 0x96, 0x66, 0x89, 0x0C, 0x41,
                                0xBB, 0x1F, 0xC9, 0x7E, 0xEA, 0x76, 0x5C, 0x04};
  // Make writes Data1, Data2 and Data3 low byte first, so 0x96B57CDD appears as DD 7C B5 96, while
  // Data4 keeps its order.
  EXPECT_EQ(0, std::memcmp(kSample.bytes.data(), expected, 16));
  EXPECT_EQ(0x96B57CDDu, kSample.Data1());
  EXPECT_EQ(GUID::FromBytes(expected), kSample);
  EXPECT_EQ("{96B57CDD-8966-410C-BB1F-C97EEA765C04}", qv::com::GuidToString(kSample));
  GUID back;
  // Lower-case input parses to the same GUID. The bad list covers empty text, missing braces, a
  // non-hex digit, a wrong separator and an extra character.
  ASSERT_TRUE(qv::com::GuidFromString("{96b57cdd-8966-410c-bb1f-c97eea765c04}", &back));
  EXPECT_EQ(kSample, back);
  for (const char* bad : {"", "96B57CDD-8966-410C-BB1F-C97EEA765C04", "{96B57CDD-8966-410C-BB1F-C97EEA765C0G}",
                          "{96B57CDD+8966-410C-BB1F-C97EEA765C04}", "{96B57CDD-8966-410C-BB1F-C97EEA765C04}x"})
    EXPECT_FALSE(qv::com::GuidFromString(bad, &back)) << bad;
}

TEST(Bstr, PrefixTerminatorAndUtf16) {
  BSTR s = qv::com::AllocBstr("a\xE4\xBC\x9A\xF0\x9F\x98\x80");  // a, U+4F1A, U+1F600
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(4u, SysStringLen(s));  // one pair of surrogates
  // The byte length is 4 units times 2. The prefix stored before the pointer holds this byte
  // count, not the unit count.
  EXPECT_EQ(8u, SysStringByteLen(s));
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
  EXPECT_EQ(8u, prefix);
  EXPECT_EQ(0, s[4]);
  EXPECT_EQ(u'\x4F1A', s[1]);
  EXPECT_EQ("a\xE4\xBC\x9A\xF0\x9F\x98\x80", qv::com::Utf16ToUtf8(std::u16string_view(s, SysStringLen(s))));
  SysFreeString(s);
  EXPECT_EQ(0u, SysStringLen(nullptr));
  EXPECT_EQ(nullptr, SysAllocString(nullptr));
  // Broken input becomes U+FFFD, never read past the end.
  EXPECT_EQ(u"\xFFFD" u"b", qv::com::Utf8ToUtf16("\xC3" "b"));
  EXPECT_EQ(u"\xFFFD\xFFFD", qv::com::Utf8ToUtf16("\xF0\x9F"));  // one per byte of a cut sequence
  // A lone high surrogate becomes U+FFFD, written as its three UTF-8 bytes.
  EXPECT_EQ("\xEF\xBF\xBD", qv::com::Utf16ToUtf8(u"\xD800"));
}

TEST(Variant, CopyDuplicatesStringsAndClearFreesThem) {
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BSTR;
  a.bstrVal = qv::com::AllocBstr("MP");
  ASSERT_EQ(S_OK, VariantCopy(&b, &a));
  // A different pointer shows the string was duplicated rather than shared, so clearing a leaves b
  // valid.
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(2u, SysStringLen(b.bstrVal));
  EXPECT_EQ(S_OK, VariantClear(&a));
  EXPECT_EQ(VT_EMPTY, a.vt);
  VARIANT i;
  VariantInit(&i);
  i.vt = VT_I4;
  i.lVal = -7;
  ASSERT_EQ(S_OK, VariantCopy(&b, &i));  // the old string in b is freed
  EXPECT_EQ(-7, b.lVal);
  VariantClear(&b);
}

class Thing : public IUnknown, public qv::com::RefCounted {
 public:
  explicit Thing(int* alive) : alive_(alive) { ++*alive_; }
  ~Thing() override { --*alive_; }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return AddRefCount(); }
  ULONG Release() override { return ReleaseCount(); }

 private:
  int* alive_;
};

// The new Thing starts with one reference, and a successful QueryInterface adds the caller's.
// Release then drops the creator's, so on failure the object is deleted at once, and on success
// the caller holds the only reference.
HRESULT MakeThing(int* alive, REFIID iid, void** out) {
  Thing* t = new Thing(alive);
  const HRESULT hr = t->QueryInterface(iid, out);
  t->Release();
  return hr;
}

constexpr GUID kClass = GUID::Make(1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11});

TEST(ClassRegistry, OverridesHideBuiltinsUntilRevoked) {
  // out starts non-null, so the check below shows that CoCreateInstance cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
  EXPECT_EQ(nullptr, out);
  int builtins = 0, fakes = 0, made = 0;
  const uint32_t builtin = qv::com::RegisterBuiltinClass(kClass, [&](IUnknown*, REFIID iid, void** o) { ++builtins; return MakeThing(&made, iid, o); });
  {
    qv::com::ScopedClass fake(kClass, [&](IUnknown*, REFIID iid, void** o) { ++fakes; return MakeThing(&made, iid, o); });
    ASSERT_EQ(S_OK, CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
    EXPECT_EQ(1, made);
    // made falling back to 0 shows that the caller's Release was the last reference.
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(0, made);
    // An interface the object does not have: failure and a null pointer.
    const IID other = GUID::Make(9, 9, 9, {});
    EXPECT_EQ(E_NOINTERFACE, CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, other, &out));
    EXPECT_EQ(nullptr, out);
  }
  // Once the fake's scope has ended, the built-in class is used again.
  ASSERT_EQ(S_OK, CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
  static_cast<IUnknown*>(out)->Release();
  // Two calls reached the fake, including the one refused with E_NOINTERFACE, and one reached the
  // built-in.
  EXPECT_EQ(2, fakes);
  EXPECT_EQ(1, builtins);
  EXPECT_EQ(0, made);
  EXPECT_TRUE(qv::com::RevokeBuiltinClass(builtin));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
  EXPECT_FALSE(qv::com::RevokeClass(0xFFFFFFF0u));
}

TEST(RefCounted, CountsFromTwoThreadsAndDeletesOnce) {
  int alive = 0;
  Thing* t = new Thing(&alive);
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k)
    threads.emplace_back([t] {
      for (int i = 0; i < 100000; ++i) {
        t->AddRef();
        t->Release();
      }
    });
  for (auto& th : threads) th.join();
  // Every AddRef was matched by a Release, so only the creator's reference remains; a lost update
  // between the threads would show here.
  EXPECT_EQ(1u, t->RefCountForTest());
  EXPECT_EQ(0u, t->Release());
  EXPECT_EQ(0, alive);
}

TEST(TaskMem, ZeroSizeIsAValidBlock) {
  void* p = CoTaskMemAlloc(0);
  EXPECT_NE(nullptr, p);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
}

}  // namespace
