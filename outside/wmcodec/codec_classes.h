// The codec objects' classes. A library registers them (as built-in classes of the component
// layer) before its first CoCreateInstance; the registration is revoked when the library is
// unloaded. The speech encoder and decoder classes are not registered: creating them answers
// REGDB_E_CLASSNOTREG.
#pragma once
#include "outside/wmcodec/media_object.h"

namespace qv::wmcodec {

// Registers the video and audio encoder classes once per library.
void EnsureEncoderClasses();
// Registers the video and audio decoder classes once per library.
void EnsureDecoderClasses();

HRESULT CreateWmvEncoder(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateWmvDecoder(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateWmaEncoder(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateWmaDecoder(IUnknown* outer, REFIID iid, void** out);

}  // namespace qv::wmcodec
