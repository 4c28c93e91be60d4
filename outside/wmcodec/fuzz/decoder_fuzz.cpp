// Opens the video and audio decoder objects with format bytes from the input and decodes the
// rest of the input as payloads. Layout: u8 selector, u8 format length, format bytes, then
// payloads each prefixed by a u16 length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/wmcodec/codec_classes.h"
#include "platform/com/unknown.h"
#include "outside/wmcodec/media_object.h"

namespace {

class Buffer final : public IMediaBuffer {
 public:
  Buffer(uint8_t* data, DWORD length, DWORD max) : data_(data), length_(length), max_(max) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT SetLength(DWORD n) override {
    if (n > max_) return E_INVALIDARG;
    length_ = n;
    return S_OK;
  }
  HRESULT GetMaxLength(DWORD* m) override {
    *m = max_;
    return S_OK;
  }
  HRESULT GetBufferAndLength(BYTE** b, DWORD* l) override {
    if (b) *b = data_;
    if (l) *l = length_;
    return S_OK;
  }

 private:
  uint8_t* data_;
  DWORD length_, max_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool video = data[0] & 1;
  const size_t formatLength = data[1];
  if (size < 2 + formatLength) return 0;
  IMediaObject* dmo = nullptr;
  const HRESULT created = video ? qv::wmcodec::CreateWmvDecoder(nullptr, IID_IMediaObject, reinterpret_cast<void**>(&dmo))
                                : qv::wmcodec::CreateWmaDecoder(nullptr, IID_IMediaObject, reinterpret_cast<void**>(&dmo));
  if (FAILED(created)) return 0;
  // The format block in a buffer of its own size, so a read past it is caught.
  std::vector<uint8_t> format(data + 2, data + 2 + formatLength);
  DMO_MEDIA_TYPE in;
  MoInitMediaType(&in);
  in.majortype = video ? MEDIATYPE_Video : MEDIATYPE_Audio;
  in.subtype = video ? MEDIASUBTYPE_WMV3 : MEDIASUBTYPE_WMAUDIO2;
  in.formattype = video ? FORMAT_VideoInfo : FORMAT_WaveFormatEx;
  in.cbFormat = uint32_t(format.size());
  in.pbFormat = format.empty() ? nullptr : format.data();
  if (SUCCEEDED(dmo->SetInputType(0, &in, 0))) {
    DMO_MEDIA_TYPE out;
    if (dmo->GetOutputType(0, data[0] >> 1 & 7, &out) == S_OK) {
      if (SUCCEEDED(dmo->SetOutputType(0, &out, 0))) {
        DWORD size = 0, align = 0;
        dmo->GetOutputSizeInfo(0, &size, &align);
        std::vector<uint8_t> picture(size_t(size) + 16);
        size_t at = 2 + formatLength;
        while (at + 2 <= size) {
          size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
          at += 2;
          if (n > size - at) n = size - at;
          std::vector<uint8_t> payload(data + at, data + at + n);
          at += n;
          if (payload.empty()) continue;
          Buffer input(payload.data(), DWORD(payload.size()), DWORD(payload.size()));
          dmo->ProcessInput(0, &input, 0, 0, 0);
          for (int i = 0; i < 4; ++i) {
            // The capacity varies, to cover buffers smaller than a picture.
            Buffer output(picture.data(), 0, DWORD(i == 3 ? picture.size() / 2 : picture.size()));
            DMO_OUTPUT_DATA_BUFFER b{&output, 0, 0, 0};
            DWORD status = 0;
            if (dmo->ProcessOutput(0, 1, &b, &status) != S_OK) break;
          }
        }
      }
      MoFreeMediaType(&out);
    }
  }
  dmo->Release();
  return 0;
}
