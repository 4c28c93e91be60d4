// CWMVideoEncoder: encodes one picture at a time through the video encoder object.
#pragma once
#include <cstddef>
#include <vector>

#include "mediashare/codec/dmo_media_buffer.h"
#include "mediashare/codec/wm_records.h"

class CWMVideoEncoder {
 public:
  CWMVideoEncoder() = default;
  virtual ~CWMVideoEncoder() { Close(); }
  CWMVideoEncoder(const CWMVideoEncoder&) = delete;
  CWMVideoEncoder& operator=(const CWMVideoEncoder&) = delete;

  // 1 when open; 0 when already open or on failure (LastResult tells which step failed).
  int Open(const WMV_ENCODE_SETUP* setup);
  // 0 failure, 1 key frame, 2 delta frame; *outLength in: capacity, out: bytes written.
  int EncodeFrame(const BYTE* data, int length, BYTE* out, int* outLength, int forceKey);
  // A copy of the output type with its own format block (the caller frees it).
  HRESULT GetOutputType(DMO_MEDIA_TYPE* out);
  // The codec private data read at open; null buffer: only the size.
  HRESULT GetPrivateData(BYTE* buffer, DWORD* size);
  void Close();

  // The result of the last Open's failing step (S_OK after a successful one).
  HRESULT LastResult() const { return last_; }
  size_t ScratchSize() const { return scratch_.size(); }

 private:
  HRESULT OpenSteps(const WMV_ENCODE_SETUP& setup);
  HRESULT SetProperties();

  WMV_ENCODE_SETUP setup_{};
  DMO_MEDIA_TYPE input_{};
  DMO_MEDIA_TYPE output_{};
  IMediaObject* dmo_ = nullptr;
  CDmoMediaBuffer* in_ = nullptr;
  CDmoMediaBuffer* out_ = nullptr;
  std::vector<BYTE> scratch_;
  std::vector<BYTE> private_;
  HRESULT last_ = S_OK;
};
