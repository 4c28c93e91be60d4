/*
 * Turns the media-sharing parameter records into setups for the video and audio encoder wrappers
 * and forwards encode and format calls to them. Open stores the record, rejects versions or kinds
 * with no encoder, builds the setup and opens the wrapper. Encode answers are mapped to
 * S_OK/E_FAIL. The format getters copy the wrapper's output format block into a CoTaskMemAlloc
 * buffer whose length must fit in one byte.
 */
#include "mediashare/codec/media_encoder.h"

#include "outside/wmcodec/media_types.h"
#include "platform/com/task_mem.h"

// RGB is chosen by bit count when the FOURCC is 0: 16 gives 10, 24 gives 12 and 32 gives 13, while
// any other count, 8 included, gives 0.
uint32_t CMediaEncoder::ColourCodeOf(uint32_t fourcc, uint16_t bits) {
  switch (fourcc) {
    case MakeFourCC("I420"): return 2;
    case MakeFourCC("YV12"): return 3;
    case MakeFourCC("YUY2"): return 4;
    case MakeFourCC("YVYU"): return 7;
    case MakeFourCC("IYUV"): return 1;
    case MakeFourCC("YUYV"): return 5;
    case MakeFourCC("UYVY"): return 6;
    case 0: return bits == 16 ? 10 : bits == 24 ? 12 : bits == 32 ? 13 : 0;
    default: return 0;
  }
}

WMV_ENCODE_SETUP CMediaEncoder::VideoSetup(const MEDIA_VIDEO_ENC_PARAM& p) {
  static const GUID kSubtypes[] = {MEDIASUBTYPE_WMV1, MEDIASUBTYPE_WMV2, MEDIASUBTYPE_WMV3};
  WMV_ENCODE_SETUP s{};
  // Versions above 2 index WMV1 here, but OpenVideo rejects them before this is reached.
  s.guidOutput = kSubtypes[p.wCodecVersion <= 2 ? p.wCodecVersion : 0];
  s.dwRateControlMode = 0;
  s.dwDecoderComplexity = 0;
  s.dwComplexity = 0;
  s.dwColourCode = ColourCodeOf(p.dwFourCC, p.wBitCount);
  s.nWidth = p.wWidth;
  s.nHeight = p.wHeight;
  s.dFrameRate = p.wFrameRate;
  s.nBitrate = int32_t(p.dwBitrate);
  // The key distance comes from the interval in frames and the frame rate; 10 frames at 15 fps
  // gives 10*1000/15 = 666. A zero rate gives 0, which avoids dividing by zero.
  s.nKeyDistance = p.wFrameRate ? int32_t(uint32_t(p.wKeyInterval) * 1000u / p.wFrameRate) : 0;
  s.nCrispness = p.wQuality;
  s.nVBRQuality = p.wQuality;
  // The peak bitrate is 1.2 times the target, so 300000 bit/s gives 360000.
  s.nPeakBitrate = int32_t(double(p.dwBitrate) * 1.2);
  return s;
}

WMA_ENCODE_SETUP CMediaEncoder::AudioSetup(const MEDIA_AUDIO_ENC_PARAM& p) {
  WMA_ENCODE_SETUP s{};
  s.wfxInput = p.wfx;
  s.dwBitrate = p.dwBitrate;
  s.dwPeakBitrate = p.dwBitrate;
  s.dwVBRQuality = p.dwVBRQuality;
  s.dwVBR = p.dwVBR;
  s.dwPeakBufferWindow = 5000;
  s.dwPasses = 1;
  // Kind 1 maps to codec 1, and every other kind maps to 2; OpenAudio has already turned away
  // kinds above 1.
  s.dwCodec = p.wCodecKind == 1 ? 1 : 2;
  return s;
}

HRESULT CMediaEncoder::OpenVideo(const MEDIA_VIDEO_ENC_PARAM* param) {
  if (param == nullptr) return E_POINTER;
  // The record is stored before the version check, so it holds the last request even when that
  // request is refused.
  videoParam_ = *param;
  // A version without an encoder opens nothing and says so (every frame would fail).
  if (param->wCodecVersion > 2) return E_FAIL;
  const WMV_ENCODE_SETUP setup = VideoSetup(*param);
  if (video_.Open(&setup)) return S_OK;
  video_.Close();
  return E_FAIL;
}

HRESULT CMediaEncoder::OpenAudio(const MEDIA_AUDIO_ENC_PARAM* param) {
  if (param == nullptr) return E_POINTER;
  audioParam_ = *param;
  if (param->wCodecKind > 1) return E_FAIL;
  const WMA_ENCODE_SETUP setup = AudioSetup(*param);
  if (audio_.Open(&setup)) return S_OK;
  audio_.Close();
  return E_FAIL;
}

HRESULT CMediaEncoder::EncodeVideo(const BYTE* data, int length, BYTE* out, int* outLength, int* key) {
  const int answer = video_.EncodeFrame(data, length, out, outLength, 0);
  // An answer of 1 marks a key frame, and any positive answer counts as success.
  if (key != nullptr) *key = answer == 1;
  return answer > 0 ? S_OK : E_FAIL;
}

HRESULT CMediaEncoder::EncodeAudio(const BYTE* data, int length, BYTE* out, int* outLength, REFERENCE_TIME* start,
                                   REFERENCE_TIME* duration) {
  const int answer = audio_.Encode(data, length, out, outLength, start, duration);
  // A call that produced no bytes also counts as failure; a caller feeding audio in blocks sees
  // E_FAIL while the encoder gathers a frame.
  return answer == 1 && outLength != nullptr && *outLength != 0 ? S_OK : E_FAIL;
}

namespace {
HRESULT CopyFormat(const DMO_MEDIA_TYPE& mt, CODEC_FORMAT_DESC* desc) {
  // For example, a 92-byte video format fits, but 256 bytes would not.
  if (mt.cbFormat > 255) return E_FAIL;  // the descriptor's length is one byte
  desc->bLength = uint8_t(mt.cbFormat);
  desc->pFormat = static_cast<uint8_t*>(CoTaskMemAlloc(mt.cbFormat));
  if (desc->pFormat == nullptr) return E_OUTOFMEMORY;
  std::copy(mt.pbFormat, mt.pbFormat + mt.cbFormat, desc->pFormat);
  // Success is 1, the value callers and tests compare against, not S_OK.
  return 1;
}
}  // namespace

HRESULT CMediaEncoder::GetVideoFormat(CODEC_FORMAT_DESC* desc) {
  if (desc == nullptr) return E_POINTER;
  DMO_MEDIA_TYPE mt;
  MoInitMediaType(&mt);
  HRESULT hr = video_.GetOutputType(&mt);
  if (FAILED(hr)) return hr;
  // The media type is freed after the copy whatever CopyFormat answered.
  hr = CopyFormat(mt, desc);
  MoFreeMediaType(&mt);
  return hr;
}

HRESULT CMediaEncoder::GetAudioFormat(CODEC_FORMAT_DESC* desc) {
  if (desc == nullptr) return E_POINTER;
  DMO_MEDIA_TYPE mt;
  MoInitMediaType(&mt);
  HRESULT hr = audio_.GetOutputType(&mt);
  if (FAILED(hr)) return hr;
  hr = CopyFormat(mt, desc);
  MoFreeMediaType(&mt);
  return hr;
}

HRESULT CMediaEncoder::CloseVideo() {
  video_.Close();
  return S_OK;
}

HRESULT CMediaEncoder::CloseAudio() {
  audio_.Close();
  return S_OK;
}
