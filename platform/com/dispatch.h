// Late-bound calls: IDispatch finds a member by name and calls it with VARIANT arguments.
#pragma once
#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

using DISPID = int32_t;
using LCID = uint32_t;
using UINT = uint32_t;
using WORD = uint16_t;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr DISPID DISPID_UNKNOWN = -1;

// Arguments of a call, last argument first in rgvarg.
struct DISPPARAMS {
  VARIANT* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};
struct EXCEPINFO;  // not filled here
class ITypeInfo;   // no type information objects exist here

// {00020400-0000-0000-C000-000000000046}
constexpr IID IID_IDispatch = GUID::Make(0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});

class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID locale, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception, UINT* argError) = 0;

 protected:
  ~IDispatch() = default;
};
