/*
 * Writes one named property into a property bag as a VARIANT holding a bool, a 32-bit integer or a
 * string, and reports success as a bool.
 */
#include "mediashare/codec/wm_property.h"

bool SetBoolProperty(IPropertyBag* bag, const char16_t* name, bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? 1 : 0;
  return SUCCEEDED(bag->Write(name, &v));
}

bool SetIntProperty(IPropertyBag* bag, const char16_t* name, int32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return SUCCEEDED(bag->Write(name, &v));
}

bool SetTextProperty(IPropertyBag* bag, const char16_t* name, const char16_t* value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // The string is copied into a BSTR; the copy is freed by VariantClear after the write, and if
  // the allocation fails nothing is written.
  v.bstrVal = SysAllocString(value);
  if (v.bstrVal == nullptr) return false;
  const bool ok = SUCCEEDED(bag->Write(name, &v));
  VariantClear(&v);
  return ok;
}
