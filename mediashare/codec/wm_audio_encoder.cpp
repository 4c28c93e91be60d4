/*
 * Wraps an audio encoder object so that PCM blocks go in and encoded chunks come out. Open copies
 * the setup, makes two media buffers, creates the speech or WMA encoder, writes its properties,
 * picks one of the output types the object lists, and only then sets the PCM input type. Encode
 * pushes one block and pulls one chunk together with its times. Any failing open step is kept in
 * last_ and undone by Close, which frees the three media types and releases the buffers and the
 * object. A non-null dmo_ is what marks the encoder as open, so after Close it can be opened
 * again.
 */
#include "mediashare/codec/wm_audio_encoder.h"

#include <cstdlib>
#include <cstring>

#include "mediashare/codec/dmo_process.h"
#include "mediashare/codec/wm_errors.h"
#include "mediashare/codec/wm_property.h"
#include "outside/wmcodec/codec_classes.h"
#include "outside/wmcodec/format_blocks.h"
#include "platform/com/com.h"

int CWMAudioEncoder::Open(const WMA_ENCODE_SETUP* setup) {
  // A second Open on an open encoder returns 0 and leaves last_ and the running setup untouched.
  if (dmo_ != nullptr) return 0;
  if (setup == nullptr || setup->wfxInput.wFormatTag != WAVE_FORMAT_PCM) {
    last_ = E_INVALIDARG;
    return 0;
  }
#ifdef QV_WM_AUDIO_COINITIALIZE
  // The conversion library's copy initialises the component layer itself.
  CoInitialize(nullptr);
#endif
  // The setup is copied so that OpenSteps and ChooseOutputType read it from setup_; the Close on
  // failure resets it to zeros.
  setup_ = *setup;
  last_ = OpenSteps();
  if (FAILED(last_)) {
    Close();
    return 0;
  }
  return 1;
}

// Walks the object's output types in order and takes the first one whose rate, channels and sample
// size equal the input's and that passes the mode's test. Outside one-pass VBR it also keeps a
// copy of the cheapest type with that layout in candidate_, which is returned when nothing
// matched. The caller owns whatever is put in *chosen.
HRESULT CWMAudioEncoder::ChooseOutputType(DMO_MEDIA_TYPE* chosen) {
  const WAVEFORMATEX& in = setup_.wfxInput;
  const bool vbrOnePass = setup_.dwVBR && setup_.dwPasses <= 1;
  const int64_t wanted = setup_.dwBitrate;
  bool remembered = false;
  uint32_t rememberedRate = 0;
  for (DWORD i = 0;; ++i) {
    DMO_MEDIA_TYPE mt;
    MoInitMediaType(&mt);
    const HRESULT hr = dmo_->GetOutputType(0, i, &mt);
    if (hr == DMO_E_NO_MORE_ITEMS) break;
    if (FAILED(hr)) return hr;
    if (!(mt.formattype == FORMAT_WaveFormatEx) || mt.pbFormat == nullptr || mt.cbFormat < kWaveFormatSize) {
      MoFreeMediaType(&mt);
      return WM_E_AUDIO_OUTPUT_FORMAT;
    }
    qv::ByteReader r(mt.pbFormat, mt.cbFormat);
    WAVEFORMATEX w;
    ReadWaveFormat(r, &w);
    bool match = false;
    if (w.nSamplesPerSec == in.nSamplesPerSec && w.nChannels == in.nChannels && w.wBitsPerSample == in.wBitsPerSample) {
      if (vbrOnePass) {
        // In one-pass VBR the type must have every bit of 0x7FFFFF00 set in its average-bytes
        // field and a low byte equal to dwVBRQuality; no fallback is remembered in this mode.
        match = (w.nAvgBytesPerSec & 0x7FFFFF00u) == 0x7FFFFF00u && (w.nAvgBytesPerSec & 0xFF) == setup_.dwVBRQuality;
      } else {
        // The lowest-rate type with a matching layout is remembered even when it misses the
        // bitrate test below.
        if (!remembered || w.nAvgBytesPerSec < rememberedRate) {
          MoFreeMediaType(&candidate_);
          if (FAILED(MoCopyMediaType(&candidate_, &mt))) {
            MoFreeMediaType(&mt);
            return E_OUTOFMEMORY;
          }
          remembered = true;
          rememberedRate = w.nAvgBytesPerSec;
        }
        const uint32_t blocks = w.nBlockAlign ? w.nAvgBytesPerSec / w.nBlockAlign : 0;
        // With dwLowDelay, a type needs at least 3 blocks per second at 4000 bytes/s or less, and
        // 5 above that. For example, 4000 bytes/s in 1500-byte blocks gives 2 blocks and is
        // refused.
        const bool fewBlocks = setup_.dwLowDelay && blocks < (w.nAvgBytesPerSec <= 4000 ? 3u : 5u);
        // A type is accepted when its bit rate is strictly within a fifth of dwBitrate. For a
        // wanted 64000 the limit is 12800, so 8000 bytes/s (64000 bit/s) matches, while 9600
        // bytes/s (76800, off by exactly 12800) does not.
        match = !fewBlocks && std::llabs(int64_t(w.nAvgBytesPerSec) * 8 - wanted) < wanted / 5;
      }
    }
    if (match) {
      *chosen = mt;  // taken over with its format block
      return S_OK;
    }
    MoFreeMediaType(&mt);
  }
  // The copy leaves candidate_ itself owned by the encoder until Close frees it.
  if (remembered) return MoCopyMediaType(chosen, &candidate_);
  MoInitMediaType(chosen);  // no type: the next step fails
  return S_OK;
}

HRESULT CWMAudioEncoder::OpenSteps() {
  // 1. Buffers and the codec object.
  in_ = CDmoMediaBuffer::Create();
  out_ = CDmoMediaBuffer::Create();
  if (in_ == nullptr || out_ == nullptr) return E_OUTOFMEMORY;
  // dwCodec 1 selects the speech encoder and 2 the WMA encoder; any other value ends the open
  // before an object is made.
  const GUID* clsid = setup_.dwCodec == 1 ? &CLSID_WMSpeechEncoder : setup_.dwCodec == 2 ? &CLSID_WMAEncoder : nullptr;
  if (clsid == nullptr) return WM_E_AUDIO_CODEC;
  qv::wmcodec::EnsureEncoderClasses();
  HRESULT hr = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject, reinterpret_cast<void**>(&dmo_));
  if (FAILED(hr)) return hr;
  // 2. Properties.
  IPropertyBag* bag = nullptr;
  hr = dmo_->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag));
  if (FAILED(hr)) return hr;
  // Each later write runs only while hr still succeeds, so the code of the first failing property
  // is the one returned; the bag is released before any of those returns.
  if (setup_.dwVBR && !SetBoolProperty(bag, u"_VBRENABLED", true)) hr = WM_E_AUDIO_VBRENABLED;
  if (SUCCEEDED(hr) && setup_.dwPasses > 1 && !SetIntProperty(bag, u"_PASSESUSED", int32_t(setup_.dwPasses)))
    hr = WM_E_AUDIO_PASSESUSED;
  if (SUCCEEDED(hr) && setup_.dwVBR && setup_.dwPeakConstrained) {
    if (!SetIntProperty(bag, u"_RMAX", int32_t(setup_.dwPeakBitrate))) {
      hr = WM_E_AUDIO_RMAX;
    } else if (!SetIntProperty(bag, u"_BMAX", int32_t(setup_.dwPeakBufferWindow))) {
      hr = WM_E_AUDIO_BMAX;
    }
  }
  // MusicSpeechClassMode is written only for the speech codec, and only when dwMusicContent is 0.
  if (SUCCEEDED(hr) && setup_.dwMusicContent == 0 && setup_.dwCodec == 1 &&
      !SetIntProperty(bag, u"MusicSpeechClassMode", 2))
    hr = WM_E_AUDIO_MUSICSPEECH;
  bag->Release();
  if (FAILED(hr)) return hr;
  // 3. The output type.
  hr = ChooseOutputType(&output_);
  if (FAILED(hr)) return hr;
  // 4.
  hr = dmo_->SetOutputType(0, &output_, 0);
  if (FAILED(hr)) return hr;
  // The input is a fixed-size PCM type whose sample size is one block, built from the setup's
  // WAVEFORMATEX after the output type has been set.
  MoInitMediaType(&input_);
  input_.majortype = MEDIATYPE_Audio;
  input_.subtype = MEDIASUBTYPE_PCM;
  input_.bFixedSizeSamples = 1;
  input_.lSampleSize = setup_.wfxInput.nBlockAlign;
  qv::ByteWriter w;
  WriteWaveFormat(w, setup_.wfxInput);
  hr = MoSetFormat(&input_, FORMAT_WaveFormatEx, w.Data(), uint32_t(w.Size()));
  if (FAILED(hr)) return hr;
  hr = dmo_->SetInputType(0, &input_, 0);
  if (FAILED(hr)) return hr;
  // 5.
  DWORD size = 0, lookahead = 0, alignment = 0;
  hr = dmo_->GetInputSizeInfo(0, &size, &lookahead, &alignment);
  if (FAILED(hr)) return hr;
  hr = dmo_->GetOutputSizeInfo(0, &size, &alignment);
  return FAILED(hr) ? hr : S_OK;
}

int CWMAudioEncoder::Encode(const BYTE* data, int length, BYTE* out, int* outLength, REFERENCE_TIME* start,
                            REFERENCE_TIME* duration) {
  // A length of 0 or a capacity at or below 0 is refused with 0, and *outLength is left as given.
  if (dmo_ == nullptr || data == nullptr || length == 0 || out == nullptr || outLength == nullptr || *outLength <= 0 ||
      start == nullptr || duration == nullptr)
    return 0;
  const int capacity = *outLength;
  const HRESULT in = DmoProcessInput(dmo_, data, length, *start, *duration, in_);
  if (FAILED(in)) {
    *outLength = 0;
    // The input step's failing HRESULT is returned as the int result, so callers see a negative
    // value here rather than 0.
    return in;
  }
  DWORD status = 0, produced = 0;
  // Only one output chunk is pulled per call, and *start and *duration are overwritten with that
  // chunk's times.
  if (SUCCEEDED(DmoProcessOutput(dmo_, out, capacity, &status, start, duration, out_)) &&
      SUCCEEDED(out_->GetLength(&produced))) {
    *outLength = int(produced);
    return 1;
  }
  *outLength = 0;
  return 0;
}

HRESULT CWMAudioEncoder::GetOutputType(DMO_MEDIA_TYPE* out) {
  if (out == nullptr) return E_POINTER;
  // Before a successful open, output_ holds no format block and E_FAIL is returned; otherwise the
  // caller gets its own copy to free.
  if (output_.pbFormat == nullptr || output_.cbFormat == 0) return E_FAIL;
  return MoCopyMediaType(out, &output_);
}

void CWMAudioEncoder::Close() {
  qv::com::SafeRelease(in_);
  qv::com::SafeRelease(out_);
  MoFreeMediaType(&input_);
  MoFreeMediaType(&output_);
  MoFreeMediaType(&candidate_);
  setup_ = WMA_ENCODE_SETUP{};
  // The object is released after the buffers and types. The destructor also calls Close, including
  // on an encoder that was never opened.
  qv::com::SafeRelease(dmo_);
}
