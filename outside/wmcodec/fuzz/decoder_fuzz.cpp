// Opens the video and audio decoder objects with format bytes from the input and decodes the
// rest of the input as payloads. Layout: u8 selector, u8 format length, format bytes, then
// payloads each prefixed by a u16 length. Selector bit 0: video; bits 1-3: the output type
// taken; bit 4: the format bytes are XORed into a valid format block (WMV2 176 x 144 or WMA 2 at
// 16 kHz, with libavcodec's codec bytes), so that the decoders open and see the payloads.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/wmcodec/codec_classes.h"
#include "platform/com/unknown.h"
#include "outside/wmcodec/format_blocks.h"
#include "outside/wmcodec/media_object.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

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

std::vector<uint8_t> CodecBytes(AVCodecID id, bool video, int* blockAlign) {
  const AVCodec* codec = avcodec_find_encoder(id);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (video) {
    c->width = 176;
    c->height = 144;
    c->time_base = {1, 15};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
  } else {
    c->sample_rate = 16000;
    av_channel_layout_default(&c->ch_layout, 1);
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->bit_rate = 32000;
  }
  std::vector<uint8_t> bytes;
  if (avcodec_open2(c, codec, nullptr) == 0) {
    bytes.assign(c->extradata, c->extradata + c->extradata_size);
    if (blockAlign) *blockAlign = c->block_align;
  }
  avcodec_free_context(&c);
  return bytes;
}

const std::vector<uint8_t>& Template(bool video) {
  static const std::vector<uint8_t> videoBlock = [] {
    VIDEOINFOHEADER v{};
    v.rcSource = {0, 0, 176, 144};
    v.bmiHeader.biSize = 44;
    v.bmiHeader.biWidth = 176;
    v.bmiHeader.biHeight = 144;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = 24;
    v.bmiHeader.biCompression = MakeFourCC("WMV2");
    qv::ByteWriter w;
    WriteVideoInfo(w, v);
    const std::vector<uint8_t> extra = CodecBytes(AV_CODEC_ID_WMV2, true, nullptr);
    w.Bytes(extra.data(), extra.size());
    return w.Take();
  }();
  static const std::vector<uint8_t> audioBlock = [] {
    int align = 96;
    const std::vector<uint8_t> extra = CodecBytes(AV_CODEC_ID_WMAV2, false, &align);
    qv::ByteWriter w;
    WriteWaveFormat(w, WAVEFORMATEX{0x161, 1, 16000, 4000, uint16_t(align), 16, uint16_t(extra.size())});
    w.Bytes(extra.data(), extra.size());
    return w.Take();
  }();
  return video ? videoBlock : audioBlock;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);  // damaged streams are expected here
    return true;
  }();
  (void)quiet;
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
  if (data[0] & 0x10) {
    std::vector<uint8_t> block = Template(video);
    for (size_t i = 0; i < format.size(); ++i) {
      if (i < block.size()) {
        block[i] ^= format[i];
      } else {
        block.push_back(format[i]);
      }
    }
    format = std::move(block);
  }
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
        DWORD pictureSize = 0, align = 0;
        dmo->GetOutputSizeInfo(0, &pictureSize, &align);
        std::vector<uint8_t> picture(size_t(pictureSize) + 16);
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
