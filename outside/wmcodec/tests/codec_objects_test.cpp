// The codec objects on their own: the types they take and refuse, every input colour format,
// the WMV3 and wmav1 decoders, and output that never passes the caller's capacity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "outside/wmcodec/codec_classes.h"
#include "outside/wmcodec/format_blocks.h"
#include "outside/wmcodec/picture_io.h"

namespace {

// An IMediaBuffer over caller-owned memory with no reference counting: AddRef and Release return 1
// and never free, so the buffer can live on the stack.
class Buffer final : public IMediaBuffer {
 public:
  Buffer(uint8_t* data, DWORD length, DWORD max) : data_(data), length_(length), max_(max) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // Lengths above the capacity are refused, so a codec object that tries to set more than max_
  // gets E_INVALIDARG and the length stays unchanged.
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
  // The length the codec object set, read back by the tests to learn how many bytes were produced.
  DWORD Length() const { return length_; }

 private:
  uint8_t* data_;
  DWORD length_, max_;
};

// Owns one codec object made by the given factory and releases it when the test scope ends; the
// creation result is checked as a test expectation.
struct Object {
  IMediaObject* p = nullptr;
  explicit Object(HRESULT (*create)(IUnknown*, REFIID, void**)) {
    EXPECT_EQ(S_OK, create(nullptr, IID_IMediaObject, reinterpret_cast<void**>(&p)));
  }
  ~Object() { p->Release(); }
  IMediaObject* operator->() const { return p; }
};

// Builds a type whose format block is a copy of bytes; the caller frees it with MoFreeMediaType.
DMO_MEDIA_TYPE Type(const GUID& major, const GUID& sub, const GUID& format, const std::vector<uint8_t>& bytes) {
  DMO_MEDIA_TYPE mt;
  MoInitMediaType(&mt);
  mt.majortype = major;
  mt.subtype = sub;
  MoSetFormat(&mt, format, bytes.data(), uint32_t(bytes.size()));
  return mt;
}

// Serialises an 88-byte VIDEOINFOHEADER followed by the extra codec bytes. biSize is a parameter
// so tests can make it disagree with the block. AvgTimePerFrame of 400000 in 100-ns units is 25
// frames per second.
std::vector<uint8_t> VideoBlock(int w, int h, uint32_t compression, uint16_t bits, uint32_t biSize = 40,
                                const std::vector<uint8_t>& extra = {}) {
  VIDEOINFOHEADER v{};
  v.rcSource = {0, 0, w, h};
  v.AvgTimePerFrame = 400000;
  v.bmiHeader.biSize = biSize;
  v.bmiHeader.biWidth = w;
  v.bmiHeader.biHeight = h;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = bits;
  v.bmiHeader.biCompression = compression;
  qv::ByteWriter out;
  WriteVideoInfo(out, v);
  out.Bytes(extra.data(), extra.size());
  return out.Take();
}

// cbSize is declared independently of the zero bytes written after the header, so a block can
// claim more codec bytes than it holds. Average bytes per second is fixed at 4000 and bits per
// sample at 16.
std::vector<uint8_t> WaveBlock(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t cbSize,
                               size_t extra) {
  WAVEFORMATEX f{tag, channels, rate, 4000, align, 16, cbSize};
  qv::ByteWriter out;
  WriteWaveFormat(out, f);
  out.Zeros(extra);
  return out.Take();
}

TEST(WmvDecoderObject, RefusesFormatBlocksThatDoNotHold) {
  const uint32_t wmv2 = MakeFourCC("WMV2");
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    bool taken;
  };
  // 87 bytes, one short of kVideoInfoSize.
  std::vector<uint8_t> cut = VideoBlock(176, 144, wmv2, 24);
  cut.resize(87);
  const Case cases[] = {
      {"plain WMV2", VideoBlock(176, 144, wmv2, 24), true},
      {"WMV1", VideoBlock(176, 144, MakeFourCC("WMV1"), 24), true},
      {"odd sides", VideoBlock(321, 241, wmv2, 24), true},
      {"largest picture", VideoBlock(4096, 2304, wmv2, 24), true},
      {"under 88 bytes", cut, false},
      {"biSize passing the end", VideoBlock(176, 144, wmv2, 24, 45, {1, 2, 3, 4}), false},
      {"biSize under 40", VideoBlock(176, 144, wmv2, 24, 39), false},
      {"width 0", VideoBlock(0, 144, wmv2, 24), false},
      {"negative height", VideoBlock(176, -144, wmv2, 24), false},
      {"too wide", VideoBlock(4097, 144, wmv2, 24), false},
      {"too high", VideoBlock(176, 2305, wmv2, 24), false},
      {"unknown code", VideoBlock(176, 144, MakeFourCC("H264"), 24), false},
  };
  // A fresh decoder for each case, so a type taken in one case cannot affect the next.
  for (const Case& c : cases) {
    Object dmo(qv::wmcodec::CreateWmvDecoder);
    DMO_MEDIA_TYPE mt = Type(MEDIATYPE_Video, MEDIASUBTYPE_WMV3, FORMAT_VideoInfo, c.block);
    EXPECT_EQ(c.taken, SUCCEEDED(dmo->SetInputType(0, &mt, 0))) << c.name;
    MoFreeMediaType(&mt);
  }
}

TEST(WmaDecoderObject, RefusesFormatBlocksThatDoNotHold) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    bool taken;
  };
  // 17 bytes, one short of the 18-byte WAVEFORMATEX header.
  std::vector<uint8_t> cut = WaveBlock(0x161, 1, 16000, 96, 0, 0);
  cut.resize(17);
  // cbSize 10 is taken with 10 following bytes and refused with 9.
  const Case cases[] = {
      {"wmav2", WaveBlock(0x161, 1, 16000, 96, 10, 10), true},
      {"wmav1", WaveBlock(0x160, 2, 44100, 139, 4, 4), true},
      {"under 18 bytes", cut, false},
      {"cbSize passing the end", WaveBlock(0x161, 1, 16000, 96, 10, 9), false},
      {"PCM tag", WaveBlock(1, 1, 16000, 2, 0, 0), false},
      {"no channels", WaveBlock(0x161, 0, 16000, 96, 0, 0), false},
      {"three channels", WaveBlock(0x161, 3, 16000, 96, 0, 0), false},
      {"rate 96 kHz", WaveBlock(0x161, 1, 96000, 96, 0, 0), false},
      {"block align 0", WaveBlock(0x161, 1, 16000, 0, 0, 0), false},
  };
  for (const Case& c : cases) {
    Object dmo(qv::wmcodec::CreateWmaDecoder);
    DMO_MEDIA_TYPE mt = Type(MEDIATYPE_Audio, MEDIASUBTYPE_WMAUDIO2, FORMAT_WaveFormatEx, c.block);
    EXPECT_EQ(c.taken, SUCCEEDED(dmo->SetInputType(0, &mt, 0))) << c.name;
    MoFreeMediaType(&mt);
  }
}

// Sets up an encoder for the input subtype and a decoder producing I420 of the same size.
struct Pipeline {
  Object encoder{qv::wmcodec::CreateWmvEncoder};
  Object decoder{qv::wmcodec::CreateWmvDecoder};
  size_t pictureBytes = 0;
  bool ok = false;

  // ok is left false only when the encoder refuses the input type. Later steps are checked with
  // EXPECT, so their failures are reported while ok still ends true.
  Pipeline(const GUID& subtype, uint32_t compression, uint16_t bits, int w, int h) {
    DMO_MEDIA_TYPE in = Type(MEDIATYPE_Video, subtype, FORMAT_VideoInfo, VideoBlock(w, h, compression, bits));
    if (FAILED(encoder->SetInputType(0, &in, 0))) {
      MoFreeMediaType(&in);
      return;
    }
    MoFreeMediaType(&in);
    DMO_MEDIA_TYPE out;
    EXPECT_EQ(S_OK, encoder->GetOutputType(0, 0, &out));  // WMV2
    IWMCodecPrivateData* priv = nullptr;
    EXPECT_EQ(S_OK, encoder->QueryInterface(IID_IWMCodecPrivateData, reinterpret_cast<void**>(&priv)));
    EXPECT_EQ(S_OK, priv->SetPartialOutputType(&out));
    DWORD size = 0;
    // The codec bytes are fetched after the partial output type is set, in two calls: one with
    // null data to learn the size, then one to fill a buffer of that size.
    priv->GetPrivateData(nullptr, &size);
    std::vector<uint8_t> extra(size);
    priv->GetPrivateData(extra.data(), &size);
    priv->Release();
    EXPECT_EQ(S_OK, encoder->SetOutputType(0, &out, 0));
    MoFreeMediaType(&out);
    DWORD lookahead, align, inSize;
    // The encoder's input size is taken as the byte count of one picture in the input format, and
    // the tests size their pictures from it.
    encoder->GetInputSizeInfo(0, &inSize, &lookahead, &align);
    pictureBytes = inSize;
    // The subtype stays WMV3 while biCompression says WMV2, the same pairing the refusal test
    // accepts.
    DMO_MEDIA_TYPE coded =
        Type(MEDIATYPE_Video, MEDIASUBTYPE_WMV3, FORMAT_VideoInfo, VideoBlock(w, h, MakeFourCC("WMV2"), 24, 40, extra));
    EXPECT_EQ(S_OK, decoder->SetInputType(0, &coded, 0));
    MoFreeMediaType(&coded);
    DMO_MEDIA_TYPE i420;
    EXPECT_EQ(S_OK, decoder->GetOutputType(0, 0, &i420));  // I420 is offered first
    EXPECT_EQ(S_OK, decoder->SetOutputType(0, &i420, 0));
    MoFreeMediaType(&i420);
    ok = true;
  }

  // Encodes a picture and decodes it into out (capacity bytes); the decoded length or -1.
  long RoundTrip(std::vector<uint8_t>& picture, uint8_t* out, DWORD capacity) {
    Buffer in(picture.data(), DWORD(picture.size()), DWORD(picture.size()));
    if (FAILED(encoder->ProcessInput(0, &in, 0, 0, 0))) return -1;
    // One mebibyte, ample for one 64 x 48 packet.
    std::vector<uint8_t> packet(1 << 20);
    Buffer coded(packet.data(), 0, DWORD(packet.size()));
    DMO_OUTPUT_DATA_BUFFER b{&coded, 0, 0, 0};
    DWORD status;
    if (encoder->ProcessOutput(0, 1, &b, &status) != S_OK) return -1;
    // Only the bytes the encoder wrote, read back through Length(), are passed to the decoder.
    Buffer payload(packet.data(), coded.Length(), coded.Length());
    if (FAILED(decoder->ProcessInput(0, &payload, 0, 0, 0))) return -1;
    // The decoded picture goes into the caller's memory with exactly capacity bytes of room.
    Buffer picture2(out, 0, capacity);
    DMO_OUTPUT_DATA_BUFFER d{&picture2, 0, 0, 0};
    if (decoder->ProcessOutput(0, 1, &d, &status) != S_OK) return -1;
    return long(picture2.Length());
  }
};

TEST(WmvEncoderObject, EveryInputColourFormatEncodes) {
  struct Input {
    const char* name;
    GUID subtype;
    uint32_t compression;
    uint16_t bits;
    uint8_t fill;  // every byte of the picture: mid grey in each of these formats
  };
  const Input inputs[] = {
      {"I420", FourCCSubtype(MakeFourCC("I420")), MakeFourCC("I420"), 12, 128},
      {"IYUV", FourCCSubtype(MakeFourCC("IYUV")), MakeFourCC("IYUV"), 12, 128},
      {"YV12", FourCCSubtype(MakeFourCC("YV12")), MakeFourCC("YV12"), 12, 128},
      {"YUY2", FourCCSubtype(MakeFourCC("YUY2")), MakeFourCC("YUY2"), 16, 128},
      {"YUYV", FourCCSubtype(MakeFourCC("YUYV")), MakeFourCC("YUYV"), 16, 128},
      {"UYVY", FourCCSubtype(MakeFourCC("UYVY")), MakeFourCC("UYVY"), 16, 128},
      {"RGB24", MEDIASUBTYPE_RGB24, BI_RGB, 24, 128},
      {"RGB32", MEDIASUBTYPE_RGB32, BI_RGB, 32, 128},
      {"RGB565", MEDIASUBTYPE_RGB565, BI_RGB, 16, 0},
      {"RGB555", MEDIASUBTYPE_RGB555, BI_RGB, 16, 0},
  };
  // 64 x 48 has even sides, so no padding enters the round trip, and the I420 output is 64 * 48 *
  // 3 / 2 = 4608 bytes.
  for (const Input& in : inputs) {
    Pipeline p(in.subtype, in.compression, in.bits, 64, 48);
    ASSERT_TRUE(p.ok) << in.name;
    std::vector<uint8_t> picture(p.pictureBytes, in.fill);
    std::vector<uint8_t> out(64 * 48 * 3 / 2);
    ASSERT_EQ(long(out.size()), p.RoundTrip(picture, out.data(), DWORD(out.size()))) << in.name;
    double luma = 0;
    // Only the Y plane is averaged: the first 64 * 48 = 3072 bytes of the I420 output.
    for (int i = 0; i < 64 * 48; ++i) luma += out[size_t(i)];
    luma /= 64 * 48;
    // Zero-filled 16-bit RGB is black, which limited-range luma puts near 16. The 128 fills are
    // grey, near 126. Each must fall within 8 of its target.
    EXPECT_NEAR(in.fill == 0 ? 16.0 : 126.0, luma, 8.0) << in.name;
  }
  // RGB8 (its palette does not fit) and YVU9 are refused.
  for (auto [subtype, bits] : {std::pair{MEDIASUBTYPE_RGB8, uint16_t(8)},
                               std::pair{FourCCSubtype(MakeFourCC("YVU9")), uint16_t(9)}}) {
    Object encoder(qv::wmcodec::CreateWmvEncoder);
    DMO_MEDIA_TYPE mt = Type(MEDIATYPE_Video, subtype, FORMAT_VideoInfo, VideoBlock(64, 48, 0, bits));
    EXPECT_EQ(DMO_E_TYPE_NOT_ACCEPTED, encoder->SetInputType(0, &mt, 0));
    MoFreeMediaType(&mt);
  }
}

TEST(WmvDecoderObject, OutputNeverPassesTheCapacity) {
  Pipeline p(MEDIASUBTYPE_RGB24, BI_RGB, 24, 64, 48);
  ASSERT_TRUE(p.ok);
  std::vector<uint8_t> picture(p.pictureBytes, 90);
  std::vector<uint8_t> out(64 * 48 * 3 / 2, 0xEE);
  // One byte short of the picture: refused, nothing written.
  EXPECT_EQ(-1, p.RoundTrip(picture, out.data(), DWORD(out.size() - 1)));
  // The 0xEE fill marks untouched bytes, so out[0] still holding it shows nothing was written.
  EXPECT_EQ(0xEE, out[0]);
  // With exactly 4608 bytes of room, a second round trip of the same picture succeeds, and the
  // decoded length equals the capacity.
  EXPECT_EQ(long(out.size()), p.RoundTrip(picture, out.data(), DWORD(out.size())));
}

TEST(WmvEncoderObject, PropertiesItCannotHonourAreRefused) {
  Object dmo(qv::wmcodec::CreateWmvEncoder);
  IPropertyBag* bag = nullptr;
  ASSERT_EQ(S_OK, dmo->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag)));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = 1;
  // Interlaced coding is refused outright. VBR is taken as a VT_BOOL but refused as a VT_I4 with
  // DISP_E_TYPEMISMATCH.
  EXPECT_EQ(E_INVALIDARG, bag->Write(u"_INTERLACEDCODINGENABLED", &v));
  EXPECT_EQ(S_OK, bag->Write(u"_VBRENABLED", &v));
  v.vt = VT_I4;
  v.lVal = 1;
  EXPECT_EQ(DISP_E_TYPEMISMATCH, bag->Write(u"_VBRENABLED", &v));
  v.lVal = 101;
  EXPECT_EQ(E_INVALIDARG, bag->Write(u"_VBRQUALITY", &v));
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"XP");
  EXPECT_EQ(E_INVALIDARG, bag->Write(u"_DECODERCOMPLEXITYREQUESTED", &v));
  // VariantClear frees the BSTR made by SysAllocString.
  VariantClear(&v);
  VARIANT back;
  VariantInit(&back);
  // Reading VBR back gives the VT_BOOL written earlier, so the refused VT_I4 write did not replace
  // it.
  EXPECT_EQ(S_OK, bag->Read(u"_VBRENABLED", &back, nullptr));
  EXPECT_EQ(VT_BOOL, back.vt);
  bag->Release();
  // No WMV3 encoder: a WMV3 output type is refused.
  DMO_MEDIA_TYPE in = Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, VideoBlock(64, 48, BI_RGB, 24));
  ASSERT_EQ(S_OK, dmo->SetInputType(0, &in, 0));
  MoFreeMediaType(&in);
  DMO_MEDIA_TYPE out = Type(MEDIATYPE_Video, MEDIASUBTYPE_WMV3, FORMAT_VideoInfo,
                            VideoBlock(64, 48, MakeFourCC("WMV3"), 24));
  EXPECT_EQ(DMO_E_TYPE_NOT_ACCEPTED, dmo->SetOutputType(0, &out, 0));
  MoFreeMediaType(&out);
}

TEST(WmvDecoderObject, Wmv3OpensFromItsSequenceHeaderAndSurvivesGarbage) {
  // Main profile sequence header: loop filter, fast transform, variable-size transform, RTM flag.
  const std::vector<uint8_t> header = {0x40, 0x09, 0x08, 0x01};
  Object dmo(qv::wmcodec::CreateWmvDecoder);
  DMO_MEDIA_TYPE mt = Type(MEDIATYPE_Video, MEDIASUBTYPE_WMV3, FORMAT_VideoInfo,
                           VideoBlock(176, 144, MakeFourCC("WMV3"), 24, 44, header));
  ASSERT_EQ(S_OK, dmo->SetInputType(0, &mt, 0));
  MoFreeMediaType(&mt);
  DMO_MEDIA_TYPE out;
  ASSERT_EQ(S_OK, dmo->GetOutputType(0, 7, &out));  // RGB24
  ASSERT_EQ(S_OK, dmo->SetOutputType(0, &out, 0));
  MoFreeMediaType(&out);
  std::vector<uint8_t> junk(300);
  // Deterministic junk: byte i is (i * 37 + 11) mod 256.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 37 + 11);
  // 176 * 144 * 3 bytes, one RGB24 picture at the announced size.
  std::vector<uint8_t> picture(176 * 144 * 3);
  for (int i = 0; i < 3; ++i) {
    Buffer in(junk.data(), DWORD(junk.size()), DWORD(junk.size()));
    dmo->ProcessInput(0, &in, 0, 0, 0);
    Buffer o(picture.data(), 0, DWORD(picture.size()));
    DMO_OUTPUT_DATA_BUFFER b{&o, 0, 0, 0};
    DWORD status;
    const HRESULT hr = dmo->ProcessOutput(0, 1, &b, &status);
    // Garbage may fail or produce nothing, but any output that appears must be a whole picture,
    // never a partial length.
    EXPECT_TRUE(FAILED(hr) || o.Length() == 0 || o.Length() == picture.size());
  }
}

TEST(WmaDecoderObject, DecodesWmav1ChosenByTheFormatTag) {
  // Packets from libavcodec's own wmav1 encoder: 0.5 s of 440 Hz at 22,050 Hz mono.
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV1);
  ASSERT_NE(nullptr, codec);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->sample_rate = 22050;
  av_channel_layout_default(&c->ch_layout, 1);
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->bit_rate = 32000;
  ASSERT_EQ(0, avcodec_open2(c, codec, nullptr));
  const std::vector<uint8_t> extra(c->extradata, c->extradata + c->extradata_size);
  std::vector<uint8_t> coded;
  AVFrame* f = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  int64_t n = 0;
  // n runs on across frames, so the sine stays continuous from one frame to the next.
  for (int k = 0; k < 11; ++k) {
    // The buffer is requested again each round because av_frame_unref below releases it after the
    // frame is sent.
    f->nb_samples = c->frame_size;
    f->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
    ASSERT_EQ(0, av_frame_get_buffer(f, 0));
    float* s = reinterpret_cast<float*>(f->data[0]);
    for (int i = 0; i < c->frame_size; ++i, ++n) s[i] = 0.4f * std::sin(2 * M_PI * 440.0 * double(n) / 22050);
    ASSERT_EQ(0, avcodec_send_frame(c, f));
    av_frame_unref(f);
    // Every packet the encoder has ready is drained before the next frame goes in.
    while (avcodec_receive_packet(c, pkt) == 0) {
      coded.insert(coded.end(), pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  }
  // block_align is read before the context is freed; the refusal test shows a block align of 0 is
  // not accepted.
  const int align = c->block_align;
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&c);

  Object dmo(qv::wmcodec::CreateWmaDecoder);
  qv::ByteWriter w;
  // The subtype is WMAUDIO2 (tag 0x161), while the block's own format tag is 0x160.
  WriteWaveFormat(w, WAVEFORMATEX{0x160, 1, 22050, 4000, uint16_t(align), 16, uint16_t(extra.size())});
  w.Bytes(extra.data(), extra.size());
  DMO_MEDIA_TYPE mt = Type(MEDIATYPE_Audio, MEDIASUBTYPE_WMAUDIO2, FORMAT_WaveFormatEx, w.Take());
  ASSERT_EQ(S_OK, dmo->SetInputType(0, &mt, 0));
  MoFreeMediaType(&mt);
  DMO_MEDIA_TYPE pcm;
  ASSERT_EQ(S_OK, dmo->GetOutputType(0, 0, &pcm));
  ASSERT_EQ(S_OK, dmo->SetOutputType(0, &pcm, 0));
  MoFreeMediaType(&pcm);
  Buffer in(coded.data(), DWORD(coded.size()), DWORD(coded.size()));
  // All coded packets go in as one input buffer.
  ASSERT_EQ(S_OK, dmo->ProcessInput(0, &in, 0, 0, 0));
  // Drained in small pieces: "incomplete" while more is held.
  std::vector<int16_t> samples;
  for (;;) {
    // 1000 bytes hold 500 16-bit samples, far fewer than the more than 8000 expected, so the
    // output arrives over many calls.
    uint8_t piece[1000];
    Buffer o(piece, 0, sizeof piece);
    DMO_OUTPUT_DATA_BUFFER b{&o, 0, 0, 0};
    DWORD status;
    if (dmo->ProcessOutput(0, 1, &b, &status) != S_OK) break;
    // Samples are read as little-endian 16-bit pairs, and an odd trailing byte is skipped.
    for (DWORD i = 0; i + 1 < o.Length(); i += 2) samples.push_back(int16_t(qv::LoadU16(piece + i)));
    if (b.dwStatus != DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE) break;
  }
  ASSERT_GT(samples.size(), 8000u);
  int crossings = 0;
  // The first 2048 samples are skipped, so the opening output stays out of the count.
  for (size_t i = 2048; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  // There are two sign changes per cycle. For example, 399 crossings over 10000 samples give 199.5
  // * 22050 / 10000 ≈ 440 Hz.
  const double hz = crossings / 2.0 * 22050 / double(samples.size() - 2048);
  EXPECT_NEAR(440.0, hz, 10.0);
}

}  // namespace
