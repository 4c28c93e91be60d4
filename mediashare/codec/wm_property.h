// Property writes of the codec wrappers: each value is a VARIANT (VT_BOOL holds 0 or 1, not -1).
#pragma once
#include "outside/wmcodec/media_object.h"

bool SetBoolProperty(IPropertyBag* bag, const char16_t* name, bool value);
bool SetIntProperty(IPropertyBag* bag, const char16_t* name, int32_t value);
bool SetTextProperty(IPropertyBag* bag, const char16_t* name, const char16_t* value);
