// The Windows Media Audio decoder object on libavcodec's wmav1 and wmav2 decoders (chosen from
// the format tag). The format block and the payloads come from a peer and are checked.
#include <cstring>
#include <vector>

#include "outside/wmcodec/codec_classes.h"
#include "outside/wmcodec/av_util.h"
#include "outside/wmcodec/codec_object.h"
#include "outside/wmcodec/format_blocks.h"

namespace qv::wmcodec {
namespace {

// Decoded bytes held for the caller at most; beyond them no input is taken.
constexpr size_t kMaxPending = 4u << 20;
// A single input buffer longer than this is refused with E_INVALIDARG before anything is decoded.
constexpr size_t kMaxPayload = 1u << 20;

// The input type opens a libavcodec context. ProcessInput decodes each payload block by block into
// 16-bit PCM appended to pending_, and ProcessOutput copies that PCM out, advancing taken_.
class WmaDecoder final : public CodecObject {
 public:
  HRESULT GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* mt) override;
  HRESULT GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) override;
  HRESULT GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) override;
  HRESULT Flush() override;
  HRESULT GetInputStatus(DWORD stream, DWORD* flags) override;
  HRESULT ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                       REFERENCE_TIME timeLength) override;
  HRESULT ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override;

 protected:
  // Every property is accepted; none changes decoding.
  HRESULT AcceptProperty(const std::u16string&, const VARIANT&) override { return S_OK; }
  HRESULT TakeInputType(const DMO_MEDIA_TYPE& mt, bool testOnly) override;
  HRESULT TakeOutputType(const DMO_MEDIA_TYPE& mt, bool testOnly) override;
  // Drops held PCM only; the codec context and both types stay as they were.
  void Reset() override {
    pending_.clear();
    taken_ = 0;
  }

 private:
  // The output format is derived entirely from the input's rate and channel count.
  WAVEFORMATEX PcmFormat() const { return MakePcmFormat(input_.nSamplesPerSec, input_.nChannels); }
  void TakeFrame();

  WAVEFORMATEX input_{};
  // Null until an input type is taken for real; a later input type replaces it whole.
  ContextPtr context_;
  FramePtr frame_{av_frame_alloc()};
  PacketPtr packet_{av_packet_alloc()};
  std::vector<uint8_t> pending_;  // decoded 16-bit PCM not yet handed out, from taken_ on
  // Count of bytes at the front of pending_ already handed out; it never exceeds pending_.size().
  size_t taken_ = 0;
};

// Validates the block and fully opens a decoder even when testOnly, so a type is accepted only if
// libavcodec opens it with this extradata. Object state changes only when testOnly is false.
HRESULT WmaDecoder::TakeInputType(const DMO_MEDIA_TYPE& mt, bool testOnly) {
  if (!IsWaveFormatType(mt)) return DMO_E_TYPE_NOT_ACCEPTED;
  qv::ByteReader r(mt.pbFormat, mt.cbFormat);
  WAVEFORMATEX w;
  // A successful read implies at least kWaveFormatSize bytes, so the subtraction cannot wrap. The
  // extradata must fit in the bytes after the header: with cbFormat 28, cbSize can be at most 10.
  if (!ReadWaveFormat(r, &w) || size_t(w.cbSize) > mt.cbFormat - kWaveFormatSize) return DMO_E_TYPE_NOT_ACCEPTED;
  AVCodecID id = AV_CODEC_ID_NONE;
  // Tag 0x160 selects wmav1 and 0x161 selects wmav2; any other tag leaves NONE and is rejected
  // below.
  if (w.wFormatTag == 0x160) id = AV_CODEC_ID_WMAV1;
  if (w.wFormatTag == 0x161) id = AV_CODEC_ID_WMAV2;
  // A zero nBlockAlign is refused, which also keeps ProcessInput's block loop from stepping by
  // zero.
  if (id == AV_CODEC_ID_NONE || w.nChannels < 1 || w.nChannels > 2 || w.nSamplesPerSec < 8000 ||
      w.nSamplesPerSec > 48000 || w.nBlockAlign == 0)
    return DMO_E_TYPE_NOT_ACCEPTED;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr) return DMO_E_TYPE_NOT_ACCEPTED;
  ContextPtr c(avcodec_alloc_context3(codec));
  if (!c) return E_OUTOFMEMORY;
  c->sample_rate = int(w.nSamplesPerSec);
  av_channel_layout_default(&c->ch_layout, w.nChannels);
  c->block_align = w.nBlockAlign;
  c->bit_rate = int64_t(w.nAvgBytesPerSec) * 8;
  c->thread_count = 1;
  if (w.cbSize > 0) {
    // The padding bytes that libavcodec expects after extradata are zeroed by av_mallocz.
    c->extradata = static_cast<uint8_t*>(av_mallocz(size_t(w.cbSize) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (c->extradata == nullptr) return E_OUTOFMEMORY;
    std::memcpy(c->extradata, mt.pbFormat + kWaveFormatSize, w.cbSize);
    c->extradata_size = w.cbSize;
  }
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return DMO_E_TYPE_NOT_ACCEPTED;
  if (testOnly) return S_OK;
  input_ = w;
  context_ = std::move(c);
  // PCM decoded under the previous context is discarded.
  Reset();
  return S_OK;
}

// Exactly one output type exists, at index 0; a null mt only reports that it exists.
HRESULT WmaDecoder::GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* mt) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!inputSet_) return DMO_E_TYPE_NOT_SET;
  if (index > 0) return DMO_E_NO_MORE_ITEMS;
  if (mt == nullptr) return S_OK;
  MoInitMediaType(mt);
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = MEDIASUBTYPE_PCM;
  mt->bFixedSizeSamples = 1;
  // One sample frame of 16-bit audio across all channels, e.g. 4 bytes for stereo.
  mt->lSampleSize = uint32_t(input_.nChannels) * 2;
  qv::ByteWriter w;
  WriteWaveFormat(w, PcmFormat());
  return MoSetFormat(mt, FORMAT_WaveFormatEx, w.Data(), uint32_t(w.Size()));
}

// testOnly is ignored because this method changes no state. Only the tag, channels, rate and bit
// depth are compared with the derived PCM format.
HRESULT WmaDecoder::TakeOutputType(const DMO_MEDIA_TYPE& mt, bool) {
  if (!IsWaveFormatType(mt) || mt.subtype != MEDIASUBTYPE_PCM) return DMO_E_TYPE_NOT_ACCEPTED;
  qv::ByteReader r(mt.pbFormat, mt.cbFormat);
  WAVEFORMATEX w;
  const WAVEFORMATEX want = PcmFormat();
  if (!ReadWaveFormat(r, &w) || w.wFormatTag != WAVE_FORMAT_PCM || w.nChannels != want.nChannels ||
      w.nSamplesPerSec != want.nSamplesPerSec || w.wBitsPerSample != 16)
    return DMO_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT WmaDecoder::GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (size == nullptr || lookahead == nullptr || alignment == nullptr) return E_POINTER;
  *size = inputSet_ ? input_.nBlockAlign : 0;
  *lookahead = 0;
  *alignment = 1;
  return S_OK;
}

HRESULT WmaDecoder::GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!outputSet_) return DMO_E_TYPE_NOT_SET;
  if (size == nullptr || alignment == nullptr) return E_POINTER;
  *size = DWORD(2048u * input_.nChannels * 2u);  // one coded frame's samples at most
  *alignment = input_.nChannels * 2u;
  return S_OK;
}

// Clears libavcodec's internal state and any held PCM; both types stay set.
HRESULT WmaDecoder::Flush() {
  if (context_) avcodec_flush_buffers(context_.get());
  Reset();
  return S_OK;
}

HRESULT WmaDecoder::GetInputStatus(DWORD stream, DWORD* flags) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (flags == nullptr) return E_POINTER;
  *flags = outputSet_ && pending_.size() - taken_ < kMaxPending ? DMO_INPUT_STATUSF_ACCEPT_DATA : 0;
  return S_OK;
}

// Appends frame_ to pending_ as interleaved 16-bit samples, n × channels × 2 bytes. Frames with an
// unexpected channel count, no samples, or a format other than packed or planar float are skipped.
void WmaDecoder::TakeFrame() {
  const int channels = context_->ch_layout.nb_channels;
  const int n = frame_->nb_samples;
  if (channels != input_.nChannels || n <= 0) return;
  const bool planar = frame_->format == AV_SAMPLE_FMT_FLTP;
  if (!planar && frame_->format != AV_SAMPLE_FMT_FLT) return;
  const size_t old = pending_.size();
  pending_.resize(old + size_t(n) * channels * 2);
  uint8_t* out = pending_.data() + old;
  for (int i = 0; i < n; ++i) {
    for (int ch = 0; ch < channels; ++ch) {
      const float v = planar ? reinterpret_cast<const float*>(frame_->extended_data[ch])[i]
                             : reinterpret_cast<const float*>(frame_->data[0])[size_t(i) * channels + ch];
      const float s = v * 32768.0f;
      // Clamps before converting: 1.0 scales to 32768 and becomes 32767, -1.0 becomes -32768, and
      // values in between are rounded by lrintf.
      const int16_t q = s >= 32767.0f ? int16_t(32767) : s <= -32768.0f ? int16_t(-32768) : int16_t(lrintf(s));
      StoreU16(out, uint16_t(q));
      out += 2;
    }
  }
}

HRESULT WmaDecoder::ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD, REFERENCE_TIME, REFERENCE_TIME) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (buffer == nullptr) return E_POINTER;
  if (!outputSet_ || !context_) return DMO_E_TYPE_NOT_SET;
  if (pending_.size() - taken_ >= kMaxPending) return DMO_E_NOTACCEPTING;
  BYTE* data = nullptr;
  DWORD length = 0;
  const HRESULT hr = buffer->GetBufferAndLength(&data, &length);
  if (FAILED(hr)) return hr;
  if (data == nullptr || length == 0 || length > kMaxPayload) return E_INVALIDARG;
  // Handed-out bytes are removed before new PCM is appended, so taken_ is 0 while decoding.
  if (taken_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(taken_));
    taken_ = 0;
  }
  // The payload holds whole coded blocks of nBlockAlign bytes, each decoded on its own.
  bool decoded = false;
  // For example, length 1000 with nBlockAlign 400 gives pieces of 400, 400 and 200; the short last
  // piece is still sent.
  for (DWORD at = 0; at < length; at += input_.nBlockAlign) {
    const DWORD piece = std::min<DWORD>(input_.nBlockAlign, length - at);
    // The piece is copied into a fresh packet so libavcodec never reads the caller's buffer
    // directly.
    if (av_new_packet(packet_.get(), int(piece)) < 0) return E_OUTOFMEMORY;
    std::memcpy(packet_->data, data + at, piece);
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    av_packet_unref(packet_.get());
    // A rejected block is skipped and the rest of the payload is still tried.
    if (sent < 0) continue;
    decoded = true;
    // Drains every frame that is ready after each block before sending the next one.
    while (avcodec_receive_frame(context_.get(), frame_.get()) == 0) {
      TakeFrame();
      av_frame_unref(frame_.get());
    }
  }
  // E_FAIL only when every block was rejected; an accepted block counts even if it produced no
  // frame.
  return decoded ? S_OK : E_FAIL;
}

HRESULT WmaDecoder::ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
  if (status != nullptr) *status = 0;
  OutputSpace space;
  HRESULT hr = GetOutputSpace(buffers, count, &space);
  if (FAILED(hr)) return hr;
  buffers[0].dwStatus = 0;
  const size_t left = pending_.size() - taken_;
  // S_FALSE signals that nothing is held.
  if (left == 0) return S_FALSE;
  // The PCM is a byte stream: as much as fits, the rest at the next call.
  const size_t n = std::min<size_t>(left, space.room);
  if (n > 0) std::memcpy(space.at, pending_.data() + taken_, n);
  taken_ += n;
  hr = CommitOutput(buffers, space, DWORD(n));
  // Exactly the incomplete flag while more is held, so that the caller asks again.
  buffers[0].dwStatus = taken_ < pending_.size() ? DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE : DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT;
  // Once everything has been handed out, the buffer is emptied so taken_ can return to 0.
  if (taken_ == pending_.size()) {
    pending_.clear();
    taken_ = 0;
  }
  return hr;
}

}  // namespace

HRESULT CreateWmaDecoder(IUnknown* outer, REFIID iid, void** out) {
  // Aggregation is refused; otherwise the result is whatever QueryInterface returns for iid.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  WmaDecoder* object = new (std::nothrow) WmaDecoder;
  if (object == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace qv::wmcodec
