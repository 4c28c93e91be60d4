// CMediaDecoder: one video and one audio decoder wrapper with an open flag each.
#pragma once
#include "foundation/wave_format.h"
#include "mediashare/codec/wm_decoders.h"
#include "outside/wmcodec/format_blocks.h"

class CMediaDecoder {
 public:
  CMediaDecoder() = default;
  virtual ~CMediaDecoder() {
    CloseAudio();
    CloseVideo();
  }

  int OpenAudio(const CODEC_FORMAT_DESC* desc);
  int OpenVideo(const CODEC_FORMAT_DESC* desc);
  int DecodeAudio(const BYTE* data, int length, BYTE* out, int* outLength);
  int DecodeVideo(const BYTE* data, int length, BYTE* out, int* outLength);
  // The decoder's output format: E_FAIL while not open, 1 on success.
  HRESULT GetAudioFormat(WAVEFORMATEX* format);
  HRESULT GetVideoFormat(VIDEOINFOHEADER* format);
  void CloseAudio();
  void CloseVideo();

  CWMVideoDecoder& Video() { return video_; }
  CWMAudioDecoder& Audio() { return audio_; }

 private:
  CWMVideoDecoder video_;
  CWMAudioDecoder audio_;
  int videoOpen_ = 0;
  int audioOpen_ = 0;
};
