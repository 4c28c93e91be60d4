/*
 * Manages the small VARIANT. Init zeroes it, and clear frees a held BSTR and then zeroes it again.
 * Copy builds the new value fully before clearing the destination, so a failed copy leaves dst
 * untouched.
 */
#include "platform/com/variant.h"

#include <cstring>

void VariantInit(VARIANT* v) {
  if (v != nullptr) std::memset(v, 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
  if (dst == nullptr || src == nullptr) return E_INVALIDARG;
  // Copying onto itself returns early; otherwise clearing dst would free the very string being
  // duplicated.
  if (dst == src) return S_OK;
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  } else if (src->vt != VT_EMPTY && src->vt != VT_I4 && src->vt != VT_BOOL && src->vt != VT_BSTR) {
    return DISP_E_TYPEMISMATCH;
  }
  VariantClear(dst);
  *dst = copy;
  return S_OK;
}
