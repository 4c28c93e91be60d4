/*
 * Two decoders share one open path. OpenWith copies the descriptor and its format bytes, makes the
 * two media buffers, and calls the subclass's OpenObject. OpenObject builds the input type from
 * the copied bytes, creates the decoder object, and settles the input and output types with it. A
 * failure is stored in last_ and undone by Close. The video Decode pulls one output chunk per
 * input frame, while the audio Decode keeps pulling chunks while the object reports more.
 * GetOutputType hands out a copy of the negotiated output type.
 */
#include "mediashare/codec/wm_decoders.h"

#include "mediashare/codec/colour_codes.h"
#include "mediashare/codec/dmo_process.h"
#include "mediashare/codec/wm_errors.h"
#include "outside/wmcodec/codec_classes.h"
#include "outside/wmcodec/format_blocks.h"
#include "platform/com/com.h"

int CWMDecoderBase::OpenWith(const CODEC_FORMAT_DESC* desc) {
  if (dmo_ != nullptr) return 0;
  // A null pFormat is accepted only with bLength 0; bLength is one byte, so a format holds at most
  // 255 bytes.
  if (desc == nullptr || (desc->bLength > 0 && desc->pFormat == nullptr)) {
    last_ = E_POINTER;
    return 0;
  }
  desc_ = *desc;
  // The format bytes are copied and desc_.pFormat is pointed at the copy, so the caller's buffer
  // need not outlive the call.
  format_.assign(desc->pFormat, desc->pFormat + desc->bLength);
  desc_.pFormat = format_.data();
  in_ = CDmoMediaBuffer::Create();
  out_ = CDmoMediaBuffer::Create();
  // OpenObject runs only when both buffers were made; otherwise the result is E_OUTOFMEMORY.
  last_ = in_ && out_ ? OpenObject() : E_OUTOFMEMORY;
  if (FAILED(last_)) {
    Close();
    return 0;
  }
  return 1;
}

HRESULT CWMDecoderBase::GetOutputType(DMO_MEDIA_TYPE* out) {
  if (out == nullptr) return E_POINTER;
  // Before a successful open, output_ has no format block and E_FAIL is returned; otherwise the
  // caller gets a copy it must free.
  if (output_.pbFormat == nullptr || output_.cbFormat == 0) return E_FAIL;
  return MoCopyMediaType(out, &output_);
}

void CWMDecoderBase::Close() {
  qv::com::SafeRelease(in_);
  qv::com::SafeRelease(out_);
  MoFreeMediaType(&input_);
  MoFreeMediaType(&output_);
  // The descriptor is zeroed together with the format copy it points into.
  format_.clear();
  desc_ = CODEC_FORMAT_DESC{};
  qv::com::SafeRelease(dmo_);
}

HRESULT CWMVideoDecoder::OpenObject() {
  MoInitMediaType(&input_);
  input_.majortype = MEDIATYPE_Video;
  input_.subtype = MEDIASUBTYPE_WMV3;
  input_.bFixedSizeSamples = 0;
  input_.bTemporalCompression = 0;
  // The stream header's bytes are used unchanged as the VIDEOINFOHEADER block of the WMV3 input
  // type.
  HRESULT hr = MoSetFormat(&input_, FORMAT_VideoInfo, format_.data(), uint32_t(format_.size()));
  if (FAILED(hr)) return hr;
  qv::wmcodec::EnsureDecoderClasses();
  hr = CoCreateInstance(CLSID_WMVDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject, reinterpret_cast<void**>(&dmo_));
  if (FAILED(hr)) return hr;
  hr = dmo_->SetInputType(0, &input_, 0);
  if (FAILED(hr)) return hr;
  // A colour code with no entry leaves colour null, so every offered type is passed over and the
  // open ends with WM_E_COLOUR_CODE.
  const ColourCode* colour = FindColourCode(desc_.bTag);
  bool found = false;
  // Any failing GetOutputType, including the end of the list, stops the search. A type that is not
  // a VideoInfo block ends the open at once.
  for (DWORD i = 0; !found; ++i) {
    DMO_MEDIA_TYPE mt;
    MoInitMediaType(&mt);
    hr = dmo_->GetOutputType(0, i, &mt);
    if (FAILED(hr)) break;
    if (!(mt.formattype == FORMAT_VideoInfo) || mt.pbFormat == nullptr || mt.cbFormat < kVideoInfoSize) {
      MoFreeMediaType(&mt);
      return WM_E_VIDEO_OUTPUT_FORMAT;
    }
    qv::ByteReader r(mt.pbFormat, mt.cbFormat);
    VIDEOINFOHEADER v;
    ReadVideoInfo(r, &v);
    if (colour != nullptr && v.bmiHeader.biCompression == colour->outCompression &&
        v.bmiHeader.biBitCount == colour->bits) {
      // output_ takes over the type and its format block, and Close frees them later.
      output_ = mt;  // taken over with its format block
      found = true;
    } else {
      MoFreeMediaType(&mt);
    }
  }
  if (!found) return WM_E_COLOUR_CODE;
  hr = dmo_->SetOutputType(0, &output_, 0);
  if (FAILED(hr)) return hr;
  DWORD size = 0, lookahead = 0, alignment = 0;
  hr = dmo_->GetInputSizeInfo(0, &size, &lookahead, &alignment);
  if (FAILED(hr)) return hr;
  hr = dmo_->GetOutputSizeInfo(0, &size, &alignment);
  if (FAILED(hr)) return hr;
  // S_FALSE passes the FAILED test above, so it is turned into WM_E_OUTPUT_SIZE_INFO here.
  return hr == S_FALSE ? WM_E_OUTPUT_SIZE_INFO : S_OK;
}

int CWMVideoDecoder::Decode(const BYTE* data, int length, BYTE* out, int* outLength) {
  if (dmo_ == nullptr || outLength == nullptr) return 0;
  // -1 for the start time and the duration passes the frame without times.
  if (FAILED(DmoProcessInput(dmo_, data, length, -1, -1, in_))) return 0;
  DWORD status = 0, produced = 0;
  // The incoming *outLength is the capacity of out, and only one chunk is pulled.
  if (FAILED(DmoProcessOutput(dmo_, out, *outLength, &status, nullptr, nullptr, out_))) return 0;
  if (FAILED(out_->GetLength(&produced))) return 0;
  *outLength = int(produced);
  return 1;
}

HRESULT CWMAudioDecoder::OpenObject() {
  MoInitMediaType(&input_);
  input_.majortype = MEDIATYPE_Audio;
  input_.subtype = MEDIASUBTYPE_WMAUDIO2;
  input_.bFixedSizeSamples = 1;
  HRESULT hr = MoSetFormat(&input_, FORMAT_WaveFormatEx, format_.data(), uint32_t(format_.size()));
  if (FAILED(hr)) return hr;
  // bTag 1 selects the speech decoder and 2 the WMA decoder; any other value fails before the
  // object is made.
  const GUID* clsid = desc_.bTag == 1 ? &CLSID_WMSpeechDecoder : desc_.bTag == 2 ? &CLSID_WMADecoder : nullptr;
  if (clsid == nullptr) return WM_E_AUDIO_CODEC;
  qv::wmcodec::EnsureDecoderClasses();
  hr = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject, reinterpret_cast<void**>(&dmo_));
  if (FAILED(hr)) return hr;
  hr = dmo_->SetInputType(0, &input_, 0);
  if (FAILED(hr)) return hr;
  // The first output type the object offers is taken without comparison, and it is written
  // straight into output_.
  hr = dmo_->GetOutputType(0, 0, &output_);
  if (FAILED(hr)) return WM_E_AUDIO_NO_OUTPUT;
  if (!(output_.formattype == FORMAT_WaveFormatEx) || output_.pbFormat == nullptr || output_.cbFormat < kWaveFormatSize)
    return WM_E_AUDIO_OUTPUT_FORMAT;
  hr = dmo_->SetOutputType(0, &output_, 0);
  if (FAILED(hr)) return hr;
  // S_FALSE passes the FAILED test, so it is reported as WM_E_AUDIO_SET_OUTPUT.
  if (hr == S_FALSE) return WM_E_AUDIO_SET_OUTPUT;
  DWORD size = 0, lookahead = 0, alignment = 0;
  hr = dmo_->GetInputSizeInfo(0, &size, &lookahead, &alignment);
  if (FAILED(hr)) return hr;
  hr = dmo_->GetOutputSizeInfo(0, &size, &alignment);
  return FAILED(hr) ? hr : S_OK;
}

int CWMAudioDecoder::Decode(const BYTE* data, int length, BYTE* out, int* outLength) {
  if (dmo_ == nullptr || data == nullptr || out == nullptr || outLength == nullptr || *outLength <= 0) return 0;
  const int capacity = *outLength;
  const HRESULT in = DmoProcessInput(dmo_, data, length, -1, -1, in_);
  // WM_E_NOT_ACCEPTING is let through so that output already held by the object is still drained.
  if (FAILED(in) && in != WM_E_NOT_ACCEPTING) {
    *outLength = 0;
    return 0;
  }
  int total = 0;
  for (;;) {
    DWORD status = 0, produced = 0;
    // Each chunk is written at out + total with the space left. For example, with a capacity of
    // 8192 and a first chunk of 4096 marked incomplete, the second call gets 4096 bytes.
    if (FAILED(DmoProcessOutput(dmo_, out + total, capacity - total, &status, nullptr, nullptr, out_)) ||
        FAILED(out_->GetLength(&produced)))
      break;
    total += int(produced);
    // An object that keeps saying "incomplete" without producing anything is not asked again.
    if (status != DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE || total >= capacity || produced == 0) break;
  }
  *outLength = total;
  return 1;
}
