/*
 * Manages the format block a DMO_MEDIA_TYPE owns. Init zeroes the whole type, free releases the
 * block with CoTaskMemFree, and set replaces the block with a new copy. Copying gives the
 * destination its own block, so freeing either type leaves the other intact.
 */
#include "outside/wmcodec/media_types.h"

#include <cstring>

#include "platform/com/task_mem.h"

void MoInitMediaType(DMO_MEDIA_TYPE* mt) {
  if (mt != nullptr) std::memset(static_cast<void*>(mt), 0, sizeof *mt);
}

void MoFreeMediaType(DMO_MEDIA_TYPE* mt) {
  if (mt == nullptr) return;
  CoTaskMemFree(mt->pbFormat);
  mt->pbFormat = nullptr;
  mt->cbFormat = 0;
}

HRESULT MoSetFormat(DMO_MEDIA_TYPE* mt, const GUID& formattype, const uint8_t* bytes, uint32_t size) {
  MoFreeMediaType(mt);
  mt->formattype = formattype;
  // Size zero leaves the type with the new format type and no block.
  if (size == 0) return S_OK;
  mt->pbFormat = static_cast<uint8_t*>(CoTaskMemAlloc(size));
  if (mt->pbFormat == nullptr) return E_OUTOFMEMORY;
  if (bytes != nullptr) {
    std::memcpy(mt->pbFormat, bytes, size);
  } else {
    std::memset(mt->pbFormat, 0, size);
  }
  mt->cbFormat = size;
  return S_OK;
}

HRESULT MoCopyMediaType(DMO_MEDIA_TYPE* dst, const DMO_MEDIA_TYPE* src) {
  if (dst == nullptr || src == nullptr) return E_POINTER;
  *dst = *src;
  dst->pUnk = nullptr;
  dst->pbFormat = nullptr;
  dst->cbFormat = 0;
  // A null source block copies as none, whatever the source's cbFormat says.
  const HRESULT hr = MoSetFormat(dst, src->formattype, src->pbFormat, src->pbFormat ? src->cbFormat : 0);
  if (FAILED(hr)) MoInitMediaType(dst);
  return hr;
}
