/*
 * Each decoder wrapper sits behind an int open flag that holds the wrapper's Open answer. Decode
 * and format calls check that flag first. Close resets it, so the destructor's two Close calls are
 * harmless after an earlier explicit close.
 */
#include "mediashare/codec/media_decoder.h"

int CMediaDecoder::OpenAudio(const CODEC_FORMAT_DESC* desc) {
  audioOpen_ = audio_.Open(desc);
  return audioOpen_;
}

int CMediaDecoder::OpenVideo(const CODEC_FORMAT_DESC* desc) {
  videoOpen_ = video_.Open(desc);
  return videoOpen_;
}

int CMediaDecoder::DecodeAudio(const BYTE* data, int length, BYTE* out, int* outLength) {
  // When the audio decoder is not open, the answer is 0 and nothing is decoded.
  return audioOpen_ ? audio_.Decode(data, length, out, outLength) : 0;
}

int CMediaDecoder::DecodeVideo(const BYTE* data, int length, BYTE* out, int* outLength) {
  return videoOpen_ ? video_.Decode(data, length, out, outLength) : 0;
}

HRESULT CMediaDecoder::GetAudioFormat(WAVEFORMATEX* format) {
  if (!audioOpen_ || format == nullptr) return E_FAIL;
  DMO_MEDIA_TYPE mt;
  MoInitMediaType(&mt);
  HRESULT hr = audio_.GetOutputType(&mt);
  if (FAILED(hr)) return hr;
  qv::ByteReader r(mt.pbFormat, mt.cbFormat);
  const bool ok = ReadWaveFormat(r, format);
  // The media type's format block is freed whether or not it parsed; a failed GetOutputType
  // returns before anything was read.
  MoFreeMediaType(&mt);
  return ok ? 1 : E_FAIL;
}

HRESULT CMediaDecoder::GetVideoFormat(VIDEOINFOHEADER* format) {
  if (!videoOpen_ || format == nullptr) return E_FAIL;
  DMO_MEDIA_TYPE mt;
  MoInitMediaType(&mt);
  HRESULT hr = video_.GetOutputType(&mt);
  if (FAILED(hr)) return hr;
  qv::ByteReader r(mt.pbFormat, mt.cbFormat);
  const bool ok = ReadVideoInfo(r, format);
  MoFreeMediaType(&mt);
  return ok ? 1 : E_FAIL;
}

void CMediaDecoder::CloseAudio() {
  // The wrapper's Close runs only when the flag is set, so a repeated close calls it once.
  if (audioOpen_) audio_.Close();
  audioOpen_ = 0;
}

void CMediaDecoder::CloseVideo() {
  if (videoOpen_) video_.Close();
  videoOpen_ = 0;
}
