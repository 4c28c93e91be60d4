// A small VARIANT: empty, 32-bit integer, boolean and BSTR values.
#pragma once
#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1, wReserved2, wReserved3;
  union {
    int32_t lVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
  };
};

void VariantInit(VARIANT* v);
// Frees what the variant owns (its BSTR) and makes it empty.
HRESULT VariantClear(VARIANT* v);
// Copies src into dst (a BSTR is duplicated); dst is cleared first.
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);
