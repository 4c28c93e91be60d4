// CMediaEncoder: the media-sharing encoder records turned into the wrappers' setups.
#pragma once
#include "mediashare/codec/media_params.h"
#include "mediashare/codec/wm_audio_encoder.h"
#include "mediashare/codec/wm_video_encoder.h"

class CMediaEncoder {
 public:
  CMediaEncoder() = default;
  virtual ~CMediaEncoder() = default;

  // 0 when open; E_FAIL when the encoder did not open or the codec version is above 2.
  HRESULT OpenVideo(const MEDIA_VIDEO_ENC_PARAM* param);
  // 0 when open; E_FAIL when the encoder did not open or the codec kind is above 1.
  HRESULT OpenAudio(const MEDIA_AUDIO_ENC_PARAM* param);
  HRESULT EncodeVideo(const BYTE* data, int length, BYTE* out, int* outLength, int* key);
  HRESULT EncodeAudio(const BYTE* data, int length, BYTE* out, int* outLength, REFERENCE_TIME* start,
                      REFERENCE_TIME* duration);
  // Fill bLength and pFormat (a CoTaskMemAlloc copy the caller frees); 1 on success.
  HRESULT GetVideoFormat(CODEC_FORMAT_DESC* desc);
  HRESULT GetAudioFormat(CODEC_FORMAT_DESC* desc);
  HRESULT CloseVideo();
  HRESULT CloseAudio();

  // The setups built from the records (for tests and logs).
  static WMV_ENCODE_SETUP VideoSetup(const MEDIA_VIDEO_ENC_PARAM& p);
  static WMA_ENCODE_SETUP AudioSetup(const MEDIA_AUDIO_ENC_PARAM& p);
  // The colour code of a fed format (FOURCC, or RGB by bit count); 0 when none fits.
  static uint32_t ColourCodeOf(uint32_t fourcc, uint16_t bits);

  CWMVideoEncoder& Video() { return video_; }
  CWMAudioEncoder& Audio() { return audio_; }

 private:
  CWMVideoEncoder video_;
  CWMAudioEncoder audio_;
  MEDIA_VIDEO_ENC_PARAM videoParam_{};
  MEDIA_AUDIO_ENC_PARAM audioParam_{};
};
