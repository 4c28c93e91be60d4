// CWMVideoDecoder and CWMAudioDecoder: decode one frame or block at a time through the decoder
// objects, opened from a CODEC_FORMAT_DESC (format bytes from the media stream header).
#pragma once
#include <vector>

#include "mediashare/codec/dmo_media_buffer.h"
#include "mediashare/codec/wm_records.h"

// What the two decoders share: the descriptor copy, the types, the object and its buffers.
class CWMDecoderBase {
 public:
  virtual ~CWMDecoderBase() { Close(); }
  CWMDecoderBase(const CWMDecoderBase&) = delete;
  CWMDecoderBase& operator=(const CWMDecoderBase&) = delete;

  HRESULT GetOutputType(DMO_MEDIA_TYPE* out);
  void Close();
  bool IsOpen() const { return dmo_ != nullptr; }
  HRESULT LastResult() const { return last_; }

 protected:
  CWMDecoderBase() = default;
  // Copies the descriptor, makes the buffers and the input type; then OpenObject.
  int OpenWith(const CODEC_FORMAT_DESC* desc);
  virtual HRESULT OpenObject() = 0;

  CODEC_FORMAT_DESC desc_{};
  std::vector<uint8_t> format_;
  DMO_MEDIA_TYPE input_{};
  DMO_MEDIA_TYPE output_{};
  IMediaObject* dmo_ = nullptr;
  CDmoMediaBuffer* in_ = nullptr;
  CDmoMediaBuffer* out_ = nullptr;
  HRESULT last_ = S_OK;
};

class CWMVideoDecoder : public CWMDecoderBase {
 public:
  // 1 when open; 0 when already open or on failure. desc->bTag is the colour code to produce.
  int Open(const CODEC_FORMAT_DESC* desc) { return OpenWith(desc); }
  // 1 with *outLength bytes (0 when the object held the frame back), 0 on failure.
  int Decode(const BYTE* data, int length, BYTE* out, int* outLength);

 protected:
  HRESULT OpenObject() override;
};

class CWMAudioDecoder : public CWMDecoderBase {
 public:
  // desc->bTag: 1 speech, 2 WMA.
  int Open(const CODEC_FORMAT_DESC* desc) { return OpenWith(desc); }
  // Drains the object's output chunks into out until the capacity is full; 1 with the total.
  int Decode(const BYTE* data, int length, BYTE* out, int* outLength);

 protected:
  HRESULT OpenObject() override;
};
