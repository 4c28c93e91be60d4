// CWMAudioEncoder: encodes PCM blocks through the audio encoder object (WMA or speech).
#pragma once
#include "mediashare/codec/dmo_media_buffer.h"
#include "mediashare/codec/wm_records.h"

class CWMAudioEncoder {
 public:
  CWMAudioEncoder() = default;
  virtual ~CWMAudioEncoder() { Close(); }
  CWMAudioEncoder(const CWMAudioEncoder&) = delete;
  CWMAudioEncoder& operator=(const CWMAudioEncoder&) = delete;

  // 1 when open; 0 on failure (LastResult tells which step failed) or a non-PCM input.
  int Open(const WMA_ENCODE_SETUP* setup);
  // 1 with *outLength bytes, 0, or the negative result of the input step (*outLength then 0).
  // *start and *duration (100 ns) go in with the block and come back with the output's times.
  int Encode(const BYTE* data, int length, BYTE* out, int* outLength, REFERENCE_TIME* start, REFERENCE_TIME* duration);
  HRESULT GetOutputType(DMO_MEDIA_TYPE* out);
  void Close();

  HRESULT LastResult() const { return last_; }

 private:
  HRESULT OpenSteps();
  HRESULT ChooseOutputType(DMO_MEDIA_TYPE* chosen);

  WMA_ENCODE_SETUP setup_{};
  DMO_MEDIA_TYPE input_{};
  DMO_MEDIA_TYPE output_{};
  DMO_MEDIA_TYPE candidate_{};
  IMediaObject* dmo_ = nullptr;
  CDmoMediaBuffer* in_ = nullptr;
  CDmoMediaBuffer* out_ = nullptr;
  HRESULT last_ = S_OK;
};
