// Media types as the Windows Media codec objects take and offer them: a major type, a subtype,
// sample flags and a format block (VIDEOINFOHEADER or WAVEFORMATEX bytes, then codec bytes).
#pragma once
#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

using REFERENCE_TIME = int64_t;  // 100-ns units

struct DMO_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  int32_t bFixedSizeSamples;
  int32_t bTemporalCompression;
  uint32_t lSampleSize;
  GUID formattype;
  IUnknown* pUnk;        // unused here, always null
  uint32_t cbFormat;
  uint8_t* pbFormat;     // CoTaskMemAlloc block of cbFormat bytes, owned by the type
};

// {73646976-0000-0010-8000-00AA00389B71}, {73647561-0000-0010-8000-00AA00389B71}
constexpr GUID MEDIATYPE_Video = GUID::Make(0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
constexpr GUID MEDIATYPE_Audio = GUID::Make(0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
constexpr GUID FORMAT_VideoInfo = GUID::Make(0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A});
constexpr GUID FORMAT_WaveFormatEx = GUID::Make(0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A});
constexpr GUID MEDIASUBTYPE_RGB8 = GUID::Make(0xE436EB7A, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70});
constexpr GUID MEDIASUBTYPE_RGB565 = GUID::Make(0xE436EB7B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70});
constexpr GUID MEDIASUBTYPE_RGB555 = GUID::Make(0xE436EB7C, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70});
constexpr GUID MEDIASUBTYPE_RGB24 = GUID::Make(0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70});
constexpr GUID MEDIASUBTYPE_RGB32 = GUID::Make(0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70});

// A four-character code as its little-endian 32-bit value ("WMV2" -> 0x32564D57).
constexpr uint32_t MakeFourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}
// The subtype of a four-character code (or of a sound format tag):
// {code-0000-0010-8000-00AA00389B71}.
constexpr GUID FourCCSubtype(uint32_t code) {
  return GUID::Make(code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
}
constexpr GUID MEDIASUBTYPE_PCM = FourCCSubtype(1);
constexpr GUID MEDIASUBTYPE_WMV1 = FourCCSubtype(MakeFourCC("WMV1"));
constexpr GUID MEDIASUBTYPE_WMV2 = FourCCSubtype(MakeFourCC("WMV2"));
constexpr GUID MEDIASUBTYPE_WMV3 = FourCCSubtype(MakeFourCC("WMV3"));
constexpr GUID MEDIASUBTYPE_WMAUDIO2 = FourCCSubtype(0x161);
// True when g is a four-character-code subtype; its code is g.Data1().
constexpr bool IsFourCCSubtype(const GUID& g) {
  return g.Data2() == 0 && g.Data3() == 0x0010 && FourCCSubtype(g.Data1()) == g;
}

// Sets every field to zero (no format block).
void MoInitMediaType(DMO_MEDIA_TYPE* mt);
// Frees the format block and zeroes the size and pointer.
void MoFreeMediaType(DMO_MEDIA_TYPE* mt);
// A copy with its own format block: E_OUTOFMEMORY when it cannot be allocated (dst then empty).
HRESULT MoCopyMediaType(DMO_MEDIA_TYPE* dst, const DMO_MEDIA_TYPE* src);
// Gives the type a format block of the bytes (a copy); E_OUTOFMEMORY when it cannot be allocated.
HRESULT MoSetFormat(DMO_MEDIA_TYPE* mt, const GUID& formattype, const uint8_t* bytes, uint32_t size);
